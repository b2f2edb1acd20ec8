// A run the user paused, whose file is then edited, in the real window
// against the loopback AI service: its refused resume is one sentence beside
// the run with the way on (opening the file again), the file opened again
// shows the carried run with its own sentence only, and once the run ends
// the saved-runs list reads it as it ended. Leaves no key, definition or tab
// behind.
import fs from 'node:fs';
import path from 'node:path';
import { failure, geminiText, startFakeAi, useFakeAi } from '../fake-ai.mjs';
import { assert, clickButton, eventually, openFile, test } from '../harness.mjs';
import { buttons, CARRIED, planSectorRun, promptOf, removeSectorRun, REFUSED, runState, SECTOR_ROWS, text, texts } from '../sector-run.mjs';

const sentences = (app) => texts(app, '.enrichment-panel .enrichment-error');

let ai;
let gate;
let file;
const datasets = [];

const datasetOfTable = async (app) => {
  const rowId = await app.execute("const e = document.querySelector('.mv-table tbody td[data-row-id]'); return e ? e.dataset.rowId : null;");
  return rowId ? rowId.slice(0, rowId.lastIndexOf(':')) : null;
};

function clearProjects(app) {
  for (const name of fs.readdirSync(app.work)) {
    if (name.startsWith('pausadas.csv.murvanto')) fs.rmSync(path.join(app.work, name), { force: true });
  }
}

test('a run paused by the user, whose file is then edited, says once beside it that the file must be opened again, and offers it', async (app) => {
  ai = await startFakeAi();
  gate = null;
  ai.onGemini(async (request) => {
    if (gate && !gate.taken) {
      gate.taken = true;
      await gate.wait;
    }
    if (promptOf(request).includes('Error SA')) return failure(400, 'solicitud rechazada');
    return geminiText(JSON.stringify({ value: 'Banca' }));
  });
  await useFakeAi(ai);
  clearProjects(app);
  file = path.join(app.work, 'pausadas.csv');
  fs.writeFileSync(file, SECTOR_ROWS);
  await openFile(app, file);
  datasets.push(await eventually(() => datasetOfTable(app), { timeout: 20000 }));
  await planSectorRun(app, datasets[0]);
  gate = ai.gate();
  await clickButton(app, '.enrichment-plan', 'Ejecutar enriquecimiento');
  await eventually(async () => gate.taken, { timeout: 10000 });
  await eventually(async () => (await runState(app)) === 'En curso', { timeout: 10000 });

  // The user pauses while the first call is under way; it finishes, then the file is edited.
  await clickButton(app, '.enrichment-progress', 'Pausar');
  await eventually(async () => (await runState(app)) === 'Pausada', { timeout: 10000 });
  gate.release();
  await eventually(async () => /^1 lista · /.test(await text(app, '.enrichment-progress span')), { timeout: 10000 });
  assert.deepEqual(await buttons(app, '.enrichment-progress'), ['Reanudar', 'Cancelar']);
  fs.writeFileSync(file, 'empresa,ciudad\nBanco Uno,Madrid\nError SA,Lugo\nCaja Tres,Soria\nCuarta SA,Vigo\n');

  const asked = ai.seen('gemini').length;
  await clickButton(app, '.enrichment-progress', 'Reanudar');
  await eventually(async () => JSON.stringify(await sentences(app)) === JSON.stringify([REFUSED]), { timeout: 10000 }).catch(async () =>
    assert.fail(`sentences: ${JSON.stringify(await sentences(app))}`),
  );
  assert.equal(await text(app, '.enrichment-progress .enrichment-error'), REFUSED);
  assert.deepEqual(await buttons(app, '.enrichment-progress'), ['Volver a abrir el archivo', 'Reanudar', 'Cancelar']);
  assert.equal(await runState(app), 'Pausada');
  assert.equal(ai.seen('gemini').length, asked);
  await app.screenshot('enrichment-user-paused-refused');
});

test('the file opened from the run shows the carried run with its own sentence only', async (app) => {
  await clickButton(app, '.enrichment-progress', 'Volver a abrir el archivo');
  await eventually(async () => {
    const shown = await datasetOfTable(app);
    return shown && shown !== datasets[0];
  }, { timeout: 30000 });
  datasets.push(await datasetOfTable(app));
  await eventually(async () => (await runState(app)) === 'Pausada', { timeout: 10000 });
  await eventually(async () => JSON.stringify(await sentences(app)) === JSON.stringify([CARRIED]), { timeout: 10000 }).catch(async () =>
    assert.fail(`sentences: ${JSON.stringify(await sentences(app))}`),
  );
  assert.deepEqual(await buttons(app, '.enrichment-progress'), ['Reanudar', 'Cancelar']);
  await app.screenshot('enrichment-user-paused-reopened');
});

test('once resumed and ended, the saved-runs list reads the run as it ended', async (app) => {
  const entry = () => text(app, '.enrichment-saved-runs option:checked');
  assert.match(await entry(), /^Ejecución 1 · Pausada · 1 lista$/);
  await clickButton(app, '.enrichment-progress', 'Reanudar');
  await eventually(async () => (await runState(app)) === 'Terminada con errores', { timeout: 30000 });
  const progress = await text(app, '.enrichment-progress span');
  const ready = progress.split(' ')[0];
  assert.ok(Number(ready) > 1, progress);
  assert.equal(await entry(), `Ejecución 1 · Terminada con errores · ${ready} listas`);
});

test('leaves no key, definition or tab behind', async (app) => {
  try {
    await removeSectorRun(app, datasets.at(-1));
  } finally {
    await ai.close();
    clearProjects(app);
  }
});
