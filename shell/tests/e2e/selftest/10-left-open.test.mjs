// The runner's own check (check.mjs runs it): a failed case that leaves
// everything open, and a case that never ends.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startFakeAi, useFakeAi } from '../fake-ai.mjs';
import { assert, eventually, openFile, PAGE_CALL, test } from '../harness.mjs';

test('a failed case leaves a tab, the settings dialog, a server, a timer and a process', async (app) => {
  const ai = await startFakeAi();
  await useFakeAi(ai);
  fs.writeFileSync(path.join(app.work, 'left-ai.txt'), ai.url);
  setInterval(() => {}, 1000);
  const child = spawn('sleep', ['600'], { stdio: 'ignore' });
  fs.writeFileSync(path.join(app.work, 'left-child.txt'), `${child.pid}`);
  assert.deepEqual(await app.invoke('save_provider_key', { provider: 'gemini', key: 'left-behind' }), { ok: true, value: null });
  const file = path.join(app.work, 'left-open.csv');
  fs.writeFileSync(file, 'a,b\n1,2\n');
  await openFile(app, file);
  await app.execute("localStorage.setItem('murvanto.ui.v1', JSON.stringify({ language: 'en', theme: 'dark' }));");
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(async () => (await app.session.findAll('dialog.mv-settings-dialog[open]')).length === 1);
  assert.fail('failed on purpose');
});

test('the next case finds no dialog open', async (app) => {
  assert.deepEqual(await app.execute("return [...document.querySelectorAll('dialog[open]')].length;"), 0);
});

test('a case that never ends is given up', { timeout: 3000 }, async (app) => {
  fs.writeFileSync(path.join(app.work, 'hung-program.txt'), `${app.program.pid}`);
  // A call the shell holds for ten minutes, then a wait on the page that never comes true.
  void app.execute(`${PAGE_CALL}('shell:test_answer_later', { afterMs: 600000, value: null });`);
  await eventually(async () => {
    fs.appendFileSync(path.join(app.work, 'hung-probes.txt'), '.');
    return app.execute('return false;');
  }, { timeout: 3600000 });
});

test('a case after the one given up is not run', async () => {
  throw new Error('ran after a case was given up');
});
