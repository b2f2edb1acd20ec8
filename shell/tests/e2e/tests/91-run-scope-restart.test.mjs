// The run options of the enrichment panel after a restart of the program:
// they are kept for the window's life only, so the defaults come back, over
// a scope that can run (no rows are selected after a restart), and the scope
// plans at once. Leaves no key, definition, tab or file behind.
import fs from 'node:fs';
import path from 'node:path';
import { assert, clickText, closeAllTabs, eventually, openFile, setField, test } from '../harness.mjs';
import { SECTOR_ROWS, saveSectorDefinition, text, texts } from '../sector-run.mjs';

let file;
let datasetId;

const datasetOfTable = async (app) => {
  const rowId = await app.execute("const e = document.querySelector('.mv-table tbody td[data-row-id]'); return e ? e.dataset.rowId : null;");
  return rowId ? rowId.slice(0, rowId.lastIndexOf(':')) : null;
};
const numberFields = (app) => app.execute("return [...document.querySelectorAll('.enrichment-run input[type=\"number\"]')].map((e) => e.value);");
const scope = (app) => app.execute("const e = document.querySelector('.enrichment-run select'); return e ? e.value : null;");

async function openPanel(app) {
  await eventually(
    () =>
      app.execute(
        "const b = [...document.querySelectorAll('button.mv-primary')].find((e) => e.textContent.includes('Enriquecer')); if (!b) return false; b.click(); return true;",
      ),
    { timeout: 10000 },
  );
  await eventually(async () => (await app.execute("return document.querySelectorAll('.enrichment-definition').length;")) === 1, {
    timeout: 10000,
  });
}

test('options chosen before a restart give way to the defaults over a scope that can run', async (app) => {
  file = path.join(app.work, 'alcance.csv');
  for (const name of fs.readdirSync(app.work)) {
    if (name.startsWith('alcance.csv.murvanto')) fs.rmSync(path.join(app.work, name), { force: true });
  }
  fs.writeFileSync(file, SECTOR_ROWS);
  await openFile(app, file);
  datasetId = await eventually(() => datasetOfTable(app), { timeout: 20000 });
  await saveSectorDefinition(app, datasetId);
  await openPanel(app);
  await setField(app, '.enrichment-run select', 'all');
  await setField(app, '.enrichment-run input[min="1"]:not([max])', '40');
  await setField(app, '.enrichment-two input[max="8"]', '3');
  assert.deepEqual(await numberFields(app), ['40', '3']);

  await app.restart();
  await eventually(async () => (await datasetOfTable(app)) === datasetId, { timeout: 30000 });
  await openPanel(app);
  assert.equal(await scope(app), 'all');
  assert.deepEqual(await numberFields(app), ['100', '2']);
  await clickText(app, '.enrichment-run button', 'Calcular alcance');
  await eventually(async () => (await text(app, '.enrichment-plan strong')) === '4 celdas · 4 llamadas previstas', { timeout: 10000 }).catch(
    async () => assert.fail(`plan: ${await text(app, '.enrichment-plan strong')}; sentences: ${JSON.stringify(await texts(app, '.enrichment-panel .enrichment-error'))}`),
  );
  assert.deepEqual(await texts(app, '.enrichment-panel .enrichment-error'), []);
});

test('leaves no key, definition, tab or file behind', async (app) => {
  try {
    assert.deepEqual(await app.invoke('delete_enrichment', { datasetId, enrichmentId: 'sector' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('remove_provider_key', { provider: 'gemini' }), { ok: true, value: null });
    await closeAllTabs(app);
  } finally {
    for (const name of fs.readdirSync(app.work)) {
      if (name.startsWith('alcance.csv')) fs.rmSync(path.join(app.work, name), { force: true });
    }
  }
});
