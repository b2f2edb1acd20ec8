// Formula columns and type changes in the real window: a formula column is
// written as an "SQL:" request in the column composer, previewed in the
// calculated-column composer, created, shown in the
// table and the variable panel, and still there after a restart; a column's
// type is changed through the cast preview and apply commands themselves
// (85-analysis drives them through the dialog), refused for an older
// preview, and converted back to its source values. Leaves no tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { activeLabel, assert, closeAllTabs, eventually, openFile, test } from '../harness.mjs';

const cells = (app, column) =>
  app.execute(
    `return [...document.querySelectorAll('.mv-table tbody td[data-column-id="' + arguments[0] + '"]')].map((e) => e.textContent);`,
    column,
  );
const names = (app) => app.execute("return [...document.querySelectorAll('.mv-variable-name')].map((e) => e.textContent);");

let file;
let datasetId;
let formulaId;

test('a formula column is composed, previewed and created, and shows in the table and the panel', async (app) => {
  file = path.join(app.work, 'ventas.csv');
  fs.writeFileSync(file, 'producto,precio,cantidad,codigo\nlápiz,1.5,2,3\ntaza,4,3,4\ngorro,12,0,x\n');
  await openFile(app, file);
  const enrich = await app.execute(
    "return [...document.querySelectorAll('button.mv-primary')].findIndex((b) => b.textContent.includes('Enriquecer'));",
  );
  assert.ok(enrich >= 0, 'the toolbar offers the enrichment panel');
  await app.session.click((await app.session.findAll('button.mv-primary'))[enrich]);
  await eventually(async () => (await app.session.findAll('.ec-sql-button')).length === 1, { timeout: 10000 });
  await app.session.click(await app.session.find('.ec-sql-button'));
  const request = await app.session.find('#ec-request');
  assert.equal(await app.execute("return document.querySelector('#ec-request').value;"), 'SQL: ');
  await app.session.type(request, 'precio * cantidad');
  await app.session.click(await app.session.find('.ec-submit'));
  await eventually(async () => (await app.session.findAll('.ec-derived-name')).length === 1, { timeout: 10000 });
  const name = await app.session.find('.ec-derived-name');
  await app.session.call('POST', `/element/${name}/clear`, {});
  await app.session.type(name, 'Total');
  assert.equal(await app.execute("return document.querySelector('.ec-sql').value;"), 'precio * cantidad');
  await eventually(() => app.execute("return !document.querySelector('.ec-use-button').disabled;"), { timeout: 10000 });
  const sample = await app.execute("return document.querySelector('.ec-local-sample').textContent;");
  assert.match(sample, /3 ejemplos/);
  assert.match(sample, /↳ 3/);
  await app.session.click(await app.session.find('.ec-use-button'));
  await eventually(async () => (await app.session.findAll('.ec-derived-created')).length === 1, { timeout: 10000 });
  formulaId = await eventually(
    () => app.execute("const e = document.querySelector('.mv-table tbody td[data-column-id^=\"formula_\"]'); return e ? e.dataset.columnId : null;"),
    { timeout: 20000 },
  );
  await eventually(async () => (await cells(app, formulaId)).length === 3, { timeout: 20000 });
  assert.deepEqual(await cells(app, formulaId), ['3', '12', '0']);
  await eventually(async () => (await names(app)).includes('Total'), { timeout: 20000 });
});

test('the formula column is there after a restart', async (app) => {
  await app.restart();
  // The tab comes back by itself; the file is opened by hand only if it does not.
  const restored = await eventually(async () => (await activeLabel(app)) === 'ventas.csv', { timeout: 20000 }).then(
    () => true,
    () => false,
  );
  if (!restored) await openFile(app, file);
  await eventually(async () => (await cells(app, formulaId)).length === 3, { timeout: 20000 });
  assert.deepEqual(await cells(app, formulaId), ['3', '12', '0']);
  const opened = await app.invoke('open_dataset', { path: file, sheet: null });
  assert.equal(opened.ok, true);
  datasetId = opened.value.id;
  assert.equal(opened.value.columns.at(-1).id, formulaId);
});

test('a type change goes through its preview and refuses an older one', async (app) => {
  const request = (extra) => ({ request: { datasetId, column: 'codigo', ...extra } });
  const preview = await app.invoke('analysis_preview_cast', request({ kind: 'numeric' }));
  assert.equal(preview.ok, true, preview.error);
  assert.deepEqual(
    { invalid: preview.value.invalidCount, nonNull: preview.value.nonNullCount, type: preview.value.physicalType },
    { invalid: 1, nonNull: 3, type: 'BIGINT' },
  );
  const missing = await app.invoke('analysis_cast', request({ kind: 'numeric' }));
  assert.deepEqual(missing, { ok: false, error: 'Primero previsualiza la conversión.' });
  const cast = await app.invoke('analysis_cast', request({ kind: 'numeric', expectedRevision: preview.value.datasetRevision }));
  assert.equal(cast.ok, true, cast.error);
  assert.equal(cast.value.dataset.typeOverrides.codigo, 'numeric');
  assert.notEqual(cast.value.dataset.revision, preview.value.datasetRevision);
  const stale = await app.invoke('analysis_cast', request({ kind: 'text', expectedRevision: preview.value.datasetRevision }));
  assert.deepEqual(stale, { ok: false, error: 'La vista previa de conversión ha caducado. Vuelve a elegir el tipo.' });

  const page = async () => {
    const answer = await app.invoke('query_page', {
      request: { datasetId, columns: ['codigo'], filters: [], sorting: [], offset: 0, limit: 10 },
    });
    assert.equal(answer.ok, true, answer.error);
    return answer.value.rows.map((row) => row.values.codigo);
  };
  assert.deepEqual(await page(), [3, 4, null]);
  const back = await app.invoke('analysis_cast', request({ kind: null, expectedRevision: cast.value.dataset.revision }));
  assert.equal(back.ok, true, back.error);
  assert.deepEqual(back.value.dataset.typeOverrides, {});
  assert.deepEqual(await page(), ['3', '4', 'x']);
});

test('leaves no tab behind', async (app) => {
  await closeAllTabs(app);
});
