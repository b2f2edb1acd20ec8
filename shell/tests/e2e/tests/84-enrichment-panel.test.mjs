// The enrichment panel in the real window against the loopback AI services:
// a key saved in the settings dialog, a column designed with the assistant and
// saved, planned at once with its estimated calls, a run started, paused and
// resumed while the cells fill, the result column in the table and the
// variable panel, a cell's history, and a provider failure in its own words.
// Leaves no key, definition, setting or tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { failure, geminiText, startFakeAi, useFakeAi } from '../fake-ai.mjs';
import { assert, clickButton, closeAllTabs, eventually, openFile, setField, test } from '../harness.mjs';

const text = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
const texts = (app, selector) =>
  app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);
const columnCells = (app, column) => texts(app, `.mv-table tbody td[data-column-id="${column}"]`);

const runState = (app) => text(app, '.enrichment-progress strong');

let ai;
let gate;
let output;
let datasetId;

// What the column assistant answers: a text column read from the company name.
const ASSISTANT = {
  name: 'Sector IA',
  prompt: 'Sector de {{empresa}}.',
  inputColumns: ['empresa'],
  outputKind: 'text',
  task: 'generate',
  choices: [],
  levels: [],
  explanation: 'Gemini lee el nombre de cada empresa.',
  expression: '',
};

const promptOf = (request) => request.json?.contents?.[0]?.parts?.map((part) => part.text ?? '').join('') ?? '';

test('a key saved in the settings dialog, a column designed and saved, its plan with the estimated calls', async (app) => {
  ai = await startFakeAi();
  gate = null;
  ai.onGemini(async (request) => {
    const prompt = promptOf(request);
    if (prompt.includes('You design ONE executable new column')) return geminiText(JSON.stringify(ASSISTANT));
    // Once the run starts, its first answer waits, so the run can be seen and paused mid-way.
    if (gate && !gate.taken) {
      gate.taken = true;
      await gate.wait;
    }
    if (prompt.includes('Error SA')) return failure(400, 'solicitud rechazada');
    return geminiText(JSON.stringify({ value: 'Banca' }));
  });
  await useFakeAi(ai);

  const file = path.join(app.work, 'empresas.csv');
  // A project kept beside the file by an earlier run of this walk would be set aside with a notice.
  for (const name of fs.readdirSync(app.work)) {
    if (name.startsWith('empresas.csv.murvanto')) fs.rmSync(path.join(app.work, name), { force: true });
  }
  fs.writeFileSync(file, 'empresa,ciudad\nBanco Uno,Madrid\nError SA,Lugo\nCaja Tres,Soria\n');
  await openFile(app, file);
  await eventually(async () => (await columnCells(app, 'empresa')).length === 3, { timeout: 20000 });
  const rowId = await app.execute("return document.querySelector('.mv-table tbody td[data-row-id]').dataset.rowId;");
  datasetId = rowId.slice(0, rowId.lastIndexOf(':'));

  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(async () => (await app.session.findAll('dialog.mv-settings-dialog[open]')).length === 1);
  await app.session.type(await app.session.find('.mv-settings-form input[type="password"]'), 'e2e-gemini-key');
  await app.session.click(await app.session.find('.mv-settings-form button[type="submit"]'));
  await eventually(async () => (await texts(app, '.mv-settings-state'))[0] === 'Configurado', { timeout: 10000 });
  await app.session.click(await app.session.find('.mv-settings-footer button'));

  const enrich = await app.execute(
    "return [...document.querySelectorAll('button.mv-primary')].findIndex((b) => b.textContent.includes('Enriquecer'));",
  );
  await app.session.click((await app.session.findAll('button.mv-primary'))[enrich]);
  await eventually(async () => (await text(app, '.ec-input-status'))?.startsWith('Gemini'), { timeout: 10000 });
  await app.session.type(await app.session.find('#ec-request'), 'El sector de cada empresa');
  await app.session.click(await app.session.find('.ec-submit'));
  await eventually(async () => (await app.session.findAll('.ec-preview-button')).length === 1, { timeout: 20000 });
  await app.session.click(await app.session.find('.ec-preview-button'));
  await eventually(async () => (await app.session.findAll('.ec-sample-row')).length === 3, { timeout: 30000 });
  await app.session.click(await app.session.find('.ec-use-button'));

  // Saved with no selection and no filter: the panel plans it over all rows at once.
  await eventually(async () => (await texts(app, '.enrichment-definition strong')).includes('Sector IA'), { timeout: 20000 });
  await eventually(async () => (await text(app, '.enrichment-plan strong')) === '3 celdas · 3 llamadas previstas', {
    timeout: 20000,
  });
  assert.equal(await app.execute("return document.querySelector('.enrichment-run select').value;"), 'all');
  assert.match(await text(app, '.enrichment-plan'), /Máximo autorizado: 100 llamadas\./);
  const listed = await app.invoke('list_enrichments', { datasetId });
  assert.equal(listed.ok, true, listed.error);
  output = listed.value[0].outputColumn;

  // Run one call at a time, so the pause lands between two calls.
  await setField(app, '.enrichment-two input[max="8"]', '1');
  await clickButton(app, '.enrichment-run', 'Calcular alcance');
  await eventually(async () => (await text(app, '.enrichment-plan strong')) === '3 celdas · 3 llamadas previstas', {
    timeout: 10000,
  });
  gate = ai.gate();
});

test('the run starts, pauses and resumes while the cells fill', async (app) => {
  await clickButton(app, '.enrichment-plan', 'Ejecutar enriquecimiento');
  await eventually(async () => (await runState(app)) === 'En curso', { timeout: 10000 });
  await eventually(async () => gate.taken, { timeout: 10000 });
  await app.screenshot('enrichment-panel-mid-run');

  await clickButton(app, '.enrichment-progress', 'Pausar');
  await eventually(async () => (await runState(app)) === 'Pausada', { timeout: 10000 });
  assert.match(await text(app, '.enrichment-progress'), /Las llamadas ya enviadas pueden terminar\./);
  gate.release();
  // The call already sent finishes; nothing more is asked while paused.
  await eventually(async () => /^1 lista · /.test(await text(app, '.enrichment-progress span')), { timeout: 10000 });
  const asked = ai.seen('gemini').length;
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(ai.seen('gemini').length, asked);

  await clickButton(app, '.enrichment-progress', 'Reanudar');
  await eventually(async () => (await runState(app)) === 'Terminada con errores', { timeout: 20000 });
  assert.equal(await text(app, '.enrichment-progress span'), '2 listas · 1 error · 0 pendientes');
  assert.equal(ai.seen('gemini').length, asked + 2);
});

test('the result column appears in the table and the variable panel', async (app) => {
  await eventually(async () => (await columnCells(app, output)).length === 3, { timeout: 20000 });
  // The failed call reads as such, not as an empty value.
  await eventually(async () => JSON.stringify(await columnCells(app, output)) === JSON.stringify(['Banca', 'Error', 'Banca']), {
    timeout: 20000,
  }).catch(async () => assert.fail(`result cells: ${JSON.stringify(await columnCells(app, output))}`));
  await eventually(async () => (await texts(app, '.mv-variable-name')).includes('Sector IA'), { timeout: 20000 });
});

test("a selected result cell shows its state, its history and a provider's failure", async (app) => {
  const cells = await app.session.findAll(`.mv-table tbody td[data-column-id="${output}"]`);
  await app.session.click(cells[0]);
  await eventually(async () => (await texts(app, '.enrichment-cell-row strong')).includes('Sector IA'), { timeout: 10000 });
  assert.equal(await text(app, '.enrichment-cell-state'), 'Completada · intento 1');
  await clickButton(app, '.enrichment-cell-row', 'Historial');
  await eventually(async () => (await texts(app, '.enrichment-history li')).length === 1, { timeout: 10000 });
  assert.match(await text(app, '.enrichment-history li'), /Versión 1 · Completada/);
  assert.equal(await text(app, '.enrichment-history pre'), '"Banca"');

  await app.session.click((await app.session.findAll(`.mv-table tbody td[data-column-id="${output}"]`))[1]);
  await eventually(async () => (await text(app, '.enrichment-cell-state')) === 'Error · intento 1', { timeout: 10000 });
  assert.equal(await text(app, '.enrichment-cell-row .enrichment-error'), 'Gemini HTTP 400');
  assert.equal(await app.execute("return document.querySelector('.enrichment-history') === null;"), true);
  await app.screenshot('enrichment-panel-cell-failure');
});

// Language and appearance through the settings dialog, as a person would.
async function setLookAndLanguage(app, language, theme) {
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(async () => (await app.session.findAll('dialog.mv-settings-dialog[open]')).length === 1);
  const choose = async (row, value) => {
    const select = `.mv-settings-row:nth-of-type(${row}) select`;
    await eventually(async () => {
      await setField(app, select, value);
      return (await app.execute('return document.querySelector(arguments[0]).value;', select)) === value;
    });
  };
  await choose(1, language);
  await eventually(async () => (await text(app, '.mv-settings-footer button')) === (language === 'en' ? 'Close' : 'Cerrar'));
  await choose(2, theme);
  await app.session.click(await app.session.find('.mv-settings-footer button'));
}

test('the panel reads in English on the dark theme', async (app) => {
  await setLookAndLanguage(app, 'en', 'dark');
  await eventually(async () => (await runState(app)) === 'Completed with errors', { timeout: 10000 });
  assert.equal(await text(app, '.enrichment-progress span'), '2 ready · 1 error · 0 pending');
  assert.equal(await text(app, '.enrichment-run h3'), 'Apply to more rows');
  assert.equal(await text(app, '.enrichment-cell-state'), 'Error · attempt 1');
  assert.equal(await app.execute('return document.documentElement.dataset.theme;'), 'dark');
  await app.screenshot('enrichment-panel-english-dark');
  await setLookAndLanguage(app, 'es', 'system');
  await eventually(async () => (await runState(app)) === 'Terminada con errores', { timeout: 10000 });
});

test('leaves no key, definition, setting or tab behind', async (app) => {
  const listed = await app.invoke('list_enrichments', { datasetId });
  for (const definition of listed.value ?? []) {
    assert.deepEqual(await app.invoke('delete_enrichment', { datasetId, enrichmentId: definition.id }), { ok: true, value: null });
  }
  assert.deepEqual(await app.invoke('remove_provider_key', { provider: 'gemini' }), { ok: true, value: null });
  await closeAllTabs(app);
  await ai.close();
});
