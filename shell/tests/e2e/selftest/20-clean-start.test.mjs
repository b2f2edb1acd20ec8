// The runner's own check: the file after a failed one starts clean, and a
// program that stops answering is ended by its process id.
import fs from 'node:fs';
import path from 'node:path';
import { storageDir } from '../fake-ai.mjs';
import { assert, test } from '../harness.mjs';

test('the case given up in the file before does nothing more', async (app) => {
  const probes = () => fs.readFileSync(path.join(app.work, 'hung-probes.txt'), 'utf8').length;
  const before = probes();
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(probes(), before);
});

test('nothing of the failed file is left', async (app) => {
  assert.equal(await app.execute("return document.querySelectorAll('dialog[open]').length;"), 0);
  assert.equal(await app.execute("return document.querySelectorAll('.mv-dataset-tab').length;"), 0);
  assert.equal(await app.execute("return !!document.querySelector('.mv-empty');"), true);
  assert.equal(await app.execute("return localStorage.getItem('murvanto.ui.v1');"), '{"language":"es","theme":"system"}');
  assert.equal(await app.execute('return document.documentElement.lang;'), 'es');
  assert.deepEqual(await app.invoke('has_provider_key', { provider: 'gemini' }), { ok: true, value: false });
  assert.equal(fs.existsSync(path.join(storageDir(), 'settings.json')), false);
  const url = fs.readFileSync(path.join(app.work, 'left-ai.txt'), 'utf8');
  await assert.rejects(fetch(`${url}/v1/models`), 'the failed file\'s AI stand-in is closed');
});

test('a program that stops answering', { timeout: 3000 }, async (app) => {
  fs.writeFileSync(path.join(app.work, 'stopped-program.txt'), `${app.program.pid}`);
  process.kill(app.program.pid, 'SIGSTOP');
  await app.execute('return 1;');
});
