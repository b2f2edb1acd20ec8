// A run whose file is edited while it runs, in the real window against the
// loopback AI service: the paused run offers to open the file again, a
// resume there says why it cannot go on, the file opened again shows the
// panel at once with the run carried over, and once resumed the run no longer
// reads as waiting to be resumed, also after it has ended with errors.
// Leaves no key, definition, setting or tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { failure, geminiText, startFakeAi, useFakeAi } from '../fake-ai.mjs';
import { assert, clickButton, eventually, openFile, test } from '../harness.mjs';
import { buttons, CARRIED, planSectorRun, promptOf, removeSectorRun, REFUSED, runState, SECTOR_ROWS, text } from '../sector-run.mjs';

// The panel is drawn with its content: shown, with its header and its runs.
const panelShown = (app) =>
  app.execute(`const slot = document.querySelector('.mv-enrichment-slot');
    if (!slot || slot.hidden) return false;
    const box = slot.getBoundingClientRect();
    const header = slot.querySelector('.enrichment-header');
    return box.width > 0 && box.height > 0 && Boolean(header) && header.getBoundingClientRect().height > 0;`);

let ai;
let gate;
let file;
const datasets = [];

function clearProjects(app) {
  for (const name of fs.readdirSync(app.work)) {
    if (/^(editadas|otra-con-panel)\.csv\.murvanto/.test(name)) fs.rmSync(path.join(app.work, name), { force: true });
  }
}

test('a run over a file edited while it runs pauses and offers to open the file again', async (app) => {
  ai = await startFakeAi();
  gate = null;
  ai.onGemini(async (request) => {
    const prompt = promptOf(request);
    if (gate && !gate.taken) {
      gate.taken = true;
      await gate.wait;
    }
    if (prompt.includes('Error SA')) return failure(400, 'solicitud rechazada');
    return geminiText(JSON.stringify({ value: 'Banca' }));
  });
  await useFakeAi(ai);
  clearProjects(app);
  file = path.join(app.work, 'editadas.csv');
  fs.writeFileSync(file, SECTOR_ROWS);
  await openFile(app, file);
  await eventually(async () => (await app.session.findAll('.mv-table tbody td[data-row-id]')).length > 0, { timeout: 20000 });
  const rowId = await app.execute("return document.querySelector('.mv-table tbody td[data-row-id]').dataset.rowId;");
  datasets.push(rowId.slice(0, rowId.lastIndexOf(':')));
  await planSectorRun(app, datasets[0]);
  gate = ai.gate();
  await clickButton(app, '.enrichment-plan', 'Ejecutar enriquecimiento');
  await eventually(async () => gate.taken, { timeout: 10000 });

  // The last row is edited while the first call is under way.
  fs.writeFileSync(file, 'empresa,ciudad\nBanco Uno,Madrid\nError SA,Lugo\nCaja Tres,Soria\nCuarta SA,Vigo\n');
  gate.release();
  await eventually(async () => (await runState(app)) === 'Pausada', { timeout: 20000 });
  assert.match(await text(app, '.enrichment-progress .enrichment-error'), /El archivo de origen cambió\. Vuelve a abrirlo/);
  assert.deepEqual(await buttons(app, '.enrichment-progress'), ['Volver a abrir el archivo', 'Reanudar', 'Cancelar']);
  await app.screenshot('enrichment-edit-paused');
});

test('resuming in the changed file says in one sentence why it cannot and what to do', async (app) => {
  const asked = ai.seen('gemini').length;
  await clickButton(app, '.enrichment-progress', 'Reanudar');
  // Beside the run, in place of the pause's own sentence, still offering the reopening.
  await eventually(async () => (await text(app, '.enrichment-progress .enrichment-error')) === REFUSED, { timeout: 10000 });
  assert.deepEqual(await app.execute("return [...document.querySelectorAll('.enrichment-error')].map((e) => e.textContent);"), [REFUSED]);
  assert.deepEqual(await buttons(app, '.enrichment-progress'), ['Volver a abrir el archivo', 'Reanudar', 'Cancelar']);
  assert.equal(await runState(app), 'Pausada');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(await runState(app), 'Pausada');
  assert.equal(ai.seen('gemini').length, asked);
});

test('opening the file again shows the panel at once with the run carried over', async (app) => {
  await clickButton(app, '.enrichment-progress', 'Volver a abrir el archivo');
  await eventually(
    async () => {
      const rowId = await app.execute(
        "const e = document.querySelector('.mv-table tbody td[data-row-id]'); return e ? e.dataset.rowId : null;",
      );
      return rowId && !rowId.startsWith(`${datasets[0]}:`);
    },
    { timeout: 30000 },
  );
  const rowId = await app.execute("return document.querySelector('.mv-table tbody td[data-row-id]').dataset.rowId;");
  datasets.push(rowId.slice(0, rowId.lastIndexOf(':')));
  // Shown with its content without pressing "Enriquecer" again.
  await eventually(async () => (await panelShown(app)) && (await runState(app)) === 'Pausada', { timeout: 10000 });
  assert.equal(await text(app, '.enrichment-progress .enrichment-error'), CARRIED);
  await app.screenshot('enrichment-edit-reopened');
});

test('once resumed the run no longer asks to be resumed, also after it ended with errors', async (app) => {
  await clickButton(app, '.enrichment-progress', 'Reanudar');
  const seen = new Set();
  await eventually(
    async () => {
      const [state, progress] = [await runState(app), await text(app, '.enrichment-progress')];
      seen.add(state);
      assert.ok(!progress.includes(CARRIED), `"${state}" still reads: ${progress}`);
      return state === 'Terminada con errores';
    },
    { timeout: 30000 },
  );
  assert.ok(!(await text(app, '.enrichment-progress')).includes(CARRIED));
  assert.equal(await text(app, '.enrichment-panel > .enrichment-error'), null);
});

test('another file opened while the panel is shown shows the panel too', async (app) => {
  const other = path.join(app.work, 'otra-con-panel.csv');
  fs.writeFileSync(other, 'pais\nPerú\nChile\n');
  app.setDialogAnswers([other]);
  await app.session.click(await app.session.find('.mv-add-dataset'));
  await eventually(async () => (await app.session.findAll('.mv-add-options')).length === 1);
  await app.session.click((await app.session.findAll('.mv-add-options button'))[0]);
  await eventually(async () => (await app.execute('return document.querySelector(".mv-table thead")?.textContent ?? "";')).includes('pais'), {
    timeout: 20000,
  });
  await eventually(async () => panelShown(app), { timeout: 10000 });
  const pressed = await app.execute(
    "return [...document.querySelectorAll('button.mv-primary')].find((b) => b.textContent.includes('Enriquecer'))?.getAttribute('aria-pressed');",
  );
  assert.equal(pressed, 'true');
  await app.screenshot('enrichment-panel-another-file');
});

test('leaves no key, definition, setting or tab behind', async (app) => {
  try {
    // The first dataset's file changed: only the dataset opened again can
    // update its project, and the first one's definitions go with its store.
    await removeSectorRun(app, datasets.at(-1));
  } finally {
    await ai.close();
    clearProjects(app);
  }
});
