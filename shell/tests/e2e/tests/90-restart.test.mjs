// What the page keeps in its local storage survives a restart of the program.
import { assert, test } from '../harness.mjs';

test('local storage persists across a restart', async (app) => {
  await app.execute("localStorage.setItem('murvanto.e2e-check.v1', JSON.stringify({ kept: 'sí' }));");
  await app.restart();
  assert.equal(await app.execute("return localStorage.getItem('murvanto.e2e-check.v1');"), '{"kept":"sí"}');
  await app.execute("localStorage.removeItem('murvanto.e2e-check.v1');");
});
