// What the table and the panel show around a run whose file is edited while
// it runs, in the real window against the loopback AI service: the pause is
// said once, by the run, while the table keeps its rows and the cards raise
// no alarm; the file opened again is read without one and keeps the scope
// chosen; a cancelled run asks for nothing it cannot do; and a call that
// fails shows as failed in the table while the run goes on. Leaves no key,
// definition, setting or tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { failure, geminiText, startFakeAi, useFakeAi } from '../fake-ai.mjs';
import { assert, clickButton, eventually, openFile, PAGE_CHANNEL, test } from '../harness.mjs';
import { buttons, CARRIED, planSectorRun, promptOf, removeSectorRun, runState, SECTOR_ROWS, text, texts } from '../sector-run.mjs';

const SOURCE_CHANGED = 'El archivo de origen cambió. Vuelve a abrirlo para crear una nueva revisión del dataset.';

let ai;
// The call held until released: the first one asked, then the one of `heldRow`.
let gate;
let heldRow = null;
let file;
const datasets = [];

const sentences = (app) => texts(app, '.enrichment-panel .enrichment-error');
const alarms = (app) => texts(app, '.mv-banner.mv-error');
const tableRows = (app) => app.execute("return document.querySelectorAll('.mv-table tbody tr td[data-row-id]').length;");
const datasetOfTable = async (app) => {
  const rowId = await app.execute("const e = document.querySelector('.mv-table tbody td[data-row-id]'); return e ? e.dataset.rowId : null;");
  return rowId ? rowId.slice(0, rowId.lastIndexOf(':')) : null;
};
const resultCell = (app, row) => text(app, `.mv-table tbody td[data-row-id="${datasets.at(-1)}:${row}"][data-column-id="sector"]`);

// Records the commands the page sends from now on, each with whether the
// page has its answer (or its refusal) in hand, and for a run status the
// state it answered.
const recordCommands = (app) =>
  app.execute(`
    const ipc = ${PAGE_CHANNEL};
    window.__e2eCommands = [];
    if (window.__e2eRecording) return true;
    window.__e2eRecording = true;
    const byAnswer = new Map();
    const send = ipc.postMessage.bind(ipc);
    ipc.postMessage = (message) => {
      const parsed = JSON.parse(message);
      const call = { cmd: parsed.cmd, settled: false, state: null };
      window.__e2eCommands.push(call);
      byAnswer.set(parsed.answer, call);
      return send(message).catch((reason) => {
        call.settled = true;
        throw reason;
      });
    };
    const fetchOnce = window.fetch.bind(window);
    window.fetch = (address, ...rest) =>
      fetchOnce(address, ...rest).then((response) => {
        const call = byAnswer.get(String(address).split('/ipc/answer/')[1]);
        if (!call) return response;
        const read = response.text.bind(response);
        response.text = () =>
          read().then((text) => {
            if (call.cmd === 'get_run_status') {
              const status = JSON.parse(text);
              call.state = status.state ?? null;
              call.succeeded = status.succeeded ?? null;
            }
            call.settled = true;
            return text;
          });
        return response;
      });
    return true;`);

// The page's handling of the paused run is over: the status that said it
// paused with the answer in is answered, the table's cells read their states
// again after it (the definitions, then the cells shown, if any), and every
// command since has its answer. The run's status, followed while it is
// paused, is asked on and on; a poll still out changes nothing shown.
const pauseHandled = (app) =>
  app.execute(`
    const calls = window.__e2eCommands || [];
    const paused = calls.findIndex((call) => call.cmd === 'get_run_status' && call.state === 'paused' && call.succeeded >= 1);
    if (paused < 0) return false;
    const after = calls.slice(paused + 1).filter((call) => call.cmd !== 'get_run_status');
    return after.some((call) => call.cmd === 'list_enrichments') && after.every((call) => call.settled);`);

function clearProjects(app) {
  for (const name of fs.readdirSync(app.work)) {
    if (name.startsWith('estados.csv.murvanto')) fs.rmSync(path.join(app.work, name), { force: true });
  }
}

test('an edit during a run pauses it with its own sentence, while the table keeps its rows and the cards raise no alarm', async (app) => {
  ai = await startFakeAi();
  gate = null;
  ai.onGemini(async (request) => {
    const prompt = promptOf(request);
    if (gate && !gate.taken && (heldRow === null || prompt.includes(heldRow))) {
      gate.taken = true;
      await gate.wait;
    }
    if (prompt.includes('Error SA')) return failure(400, 'solicitud rechazada');
    return geminiText(JSON.stringify({ value: 'Banca' }));
  });
  await useFakeAi(ai);
  clearProjects(app);
  file = path.join(app.work, 'estados.csv');
  fs.writeFileSync(file, SECTOR_ROWS);
  await openFile(app, file);
  datasets.push(await eventually(() => datasetOfTable(app), { timeout: 20000 }));
  await planSectorRun(app, datasets[0]);
  gate = ai.gate();
  await clickButton(app, '.enrichment-plan', 'Ejecutar enriquecimiento');
  await eventually(async () => gate.taken, { timeout: 10000 });

  // The last row is edited while the first call is under way; its answer is
  // stored once the run has paused, and reaches no dataset.
  await recordCommands(app);
  fs.writeFileSync(file, 'empresa,ciudad\nBanco Uno,Madrid\nError SA,Lugo\nCaja Tres,Soria\nCuarta SA,Vigo\n');
  gate.release();
  await eventually(async () => (await runState(app)) === 'Pausada', { timeout: 20000 });
  await eventually(async () => /^1 lista · /.test(await text(app, '.enrichment-progress span')), { timeout: 10000 });
  // Every read the answer set off has answered.
  await eventually(() => pauseHandled(app), { timeout: 10000 }).catch(async () =>
    assert.fail(`commands: ${JSON.stringify(await app.execute('return window.__e2eCommands;'))}`),
  );
  assert.deepEqual(await sentences(app), [SOURCE_CHANGED]);
  assert.deepEqual(await alarms(app), []);
  assert.equal(await text(app, '.mv-table-empty'), null);
  assert.ok((await tableRows(app)) > 0);
  assert.deepEqual(await buttons(app, '.enrichment-progress'), ['Volver a abrir el archivo', 'Reanudar', 'Cancelar']);
  await app.screenshot('enrichment-states-paused');
});

test('the file opened again is read without an alarm and keeps the scope chosen over it', async (app) => {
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
  assert.deepEqual(await alarms(app), []);
  assert.equal(await resultCell(app, 0), 'Banca');
  // The run was planned over all rows; the opening emptied the selection.
  assert.equal(await app.execute("return document.querySelector('.enrichment-run select').value;"), 'all');
});

test('a cancelled run asks for nothing it cannot do, and the scope kept plans at once', async (app) => {
  await clickButton(app, '.enrichment-progress', 'Cancelar');
  await eventually(async () => (await runState(app)) === 'Cancelada', { timeout: 10000 });
  assert.deepEqual(await buttons(app, '.enrichment-progress'), []);
  assert.ok(!(await text(app, '.enrichment-progress')).includes('reanuda'), await text(app, '.enrichment-progress'));
  assert.deepEqual(await sentences(app), []);
  await clickButton(app, '.enrichment-run', 'Calcular alcance');
  await eventually(async () => (await text(app, '.enrichment-plan strong')) === '4 celdas · 3 llamadas previstas', { timeout: 10000 }).catch(
    async () => assert.fail(`plan: ${await text(app, '.enrichment-plan strong')}; sentences: ${JSON.stringify(await sentences(app))}`),
  );
  assert.deepEqual(await sentences(app), []);
});

test('a call that fails shows as failed in the table while the run goes on', async (app) => {
  // The call of the row after the failing one is held: no answer lands meanwhile.
  heldRow = 'Caja Tres';
  gate = ai.gate();
  await clickButton(app, '.enrichment-plan', 'Ejecutar enriquecimiento');
  await eventually(async () => gate.taken, { timeout: 20000 });
  await eventually(async () => /· 1 error · /.test(await text(app, '.enrichment-progress span')), { timeout: 10000 });
  await eventually(async () => (await resultCell(app, 1)) === 'Error', { timeout: 10000 }).catch(async () =>
    assert.fail(`row 2 reads ${JSON.stringify(await resultCell(app, 1))} beside ${await text(app, '.enrichment-progress span')}`),
  );
  assert.equal(await runState(app), 'En curso', 'the held call keeps the run going');
  await app.screenshot('enrichment-states-failed-cell');
  gate.release();
  await eventually(async () => (await runState(app)) === 'Terminada con errores', { timeout: 30000 });
  // The answers written into the dataset have the page read again.
  await eventually(async () => (await resultCell(app, 2)) === 'Banca' && (await resultCell(app, 1)) === 'Error', {
    timeout: 10000,
  }).catch(async () => assert.fail(`rows 2 and 3 read ${await resultCell(app, 1)}, ${await resultCell(app, 2)}`));
});

test('leaves no key, definition, setting or tab behind', async (app) => {
  try {
    await removeSectorRun(app, datasets.at(-1));
  } finally {
    await ai.close();
    clearProjects(app);
  }
});
