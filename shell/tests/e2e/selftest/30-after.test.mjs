// The runner's own check: the suite goes on after a program was ended.
import { assert, test } from '../harness.mjs';

test('the next file runs', async (app) => {
  assert.equal(await app.execute('return 1 + 1;'), 2);
});
