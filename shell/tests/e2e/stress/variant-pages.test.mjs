// The other heavy page sequence: two tabs (a large CSV with a text column and
// a smaller one), pages asked for with the columns in reverse order, sorted by
// the text both ways, filtered by a number range, by categories, by a date
// range and by a text search between sorted pages, pages near the end and the
// distributions of every column of both, while the window is resized again
// and again as the pages load. Run twice in one program process; both rounds
// must give the same answers.
//   MURVANTO_STRESS_ROWS          rows of the large file (1,000,000 unless set; the small one has a tenth)
//   MURVANTO_STRESS_VARIANT_CSV   where the large file is kept between runs (written when missing)
import fs from 'node:fs';
import path from 'node:path';

import { activeLabel, assert, closeAllTabs, eventually, openFile, PAGE_CALL, test } from '../harness.mjs';

const ROWS = Number(process.env.MURVANTO_STRESS_ROWS || 1_000_000);
const SMALL_ROWS = Math.max(1000, Math.floor(ROWS / 10));
const COLUMNS = ['id', 'entero', 'real', 'categoria', 'fecha', 'activo', 'con_huecos', 'texto'];
const WORDS = ['alfa', 'bravo', 'carta', 'delta', 'eco', 'faro', 'gama', 'hotel', 'indice', 'julio', 'kilo', 'lima', 'mango', 'nube', 'oro', 'palma'];

function writeCsv(file, rows) {
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, `${COLUMNS.join(',')}\n`);
  const chunk = 50_000;
  const day = 86_400_000;
  const start = Date.UTC(2000, 0, 1);
  for (let first = 0; first < rows; first += chunk) {
    const lines = [];
    for (let i = first; i < Math.min(rows, first + chunk); i += 1) {
      const entero = (i * 7919) % 1_000_003;
      const real = ((i * 104_729) % 100_000) / 7;
      const categoria = `C${(i * 31) % 17}`;
      const fecha = new Date(start + (i % 9000) * day).toISOString().slice(0, 10);
      const activo = i % 3 === 0 ? 'true' : 'false';
      const huecos = i % 10 === 4 ? '' : String((i * 13) % 5000);
      // Lower-case words and a number: the same order byte by byte and by the page's comparison.
      const texto = `${WORDS[(i * 7) % 16]} ${WORDS[(i * 13 + 3) % 16]} ${WORDS[(i * 29 + 5) % 16]} ${String(i % 997).padStart(3, '0')}`;
      lines.push(`${i},${entero},${real.toFixed(4)},${categoria},${fecha},${activo},${huecos},${texto}`);
    }
    fs.writeSync(fd, `${lines.join('\n')}\n`);
  }
  fs.closeSync(fd);
}

// One round of calls over both tabs' datasets through the page's own channel,
// started in the page and left running: the test resizes the window while it
// goes, and reads the outcome from window.__e2eVariant.
const SEQUENCE = `
  const [big, small, columns] = arguments;
  const send = ${PAGE_CALL};
  const took = [];
  const call = (cmd, args) => {
    const start = performance.now();
    return send(cmd, args).then((value) => {
      took.push(cmd + ' ' + Math.round(performance.now() - start) + ' ms');
      console.log('stress: ' + took.at(-1));
      return value;
    });
  };
  const reversed = [...columns].reverse();
  const page = (datasetId, sorting, filters, offset, limit = 100) =>
    call('query_page', { request: { datasetId, columns: reversed, filters, sorting, offset, limit } });
  const sorted = (rows, column, desc) => rows.every((row, i) => i === 0 ||
    (desc ? rows[i - 1].values[column] >= row.values[column] : rows[i - 1].values[column] <= row.values[column]));
  const numeric = { kind: 'numeric', column: 'entero', min: 250000, max: 750000 };
  const categorical = { kind: 'categorical', column: 'categoria', selected: ['C1', 'C5', 'C9'] };
  const date = { kind: 'date', column: 'fecha', start: '2005-01-01', end: '2010-12-31' };
  const search = { kind: 'text', column: 'texto', terms: ['mango'], mode: 'any', caseSensitive: false };
  const checks = [];
  const check = (name, ok) => { if (!ok) checks.push(name); };
  window.__e2eVariant = null;
  (async () => {
    const [one, two] = await Promise.all([big, small].map((path, n) =>
      call('open_dataset', { path, sheet: null, requestId: 'variant-' + n + '-' + Date.now() })));
    const out = {};
    for (const info of [one, two]) {
      const id = info.id;
      const middle = Math.floor(info.rowCount / 2);
      const results = {};
      results.first = await page(id, [], [], 0);
      results.textUp = await page(id, [{ id: 'texto', desc: false }], [], middle);
      results.numeric = await page(id, [{ id: 'entero', desc: false }], [numeric], 0);
      results.textDown = await page(id, [{ id: 'texto', desc: true }], [], middle);
      results.categorical = await page(id, [{ id: 'texto', desc: false }], [categorical], 0);
      // The two tabs' pages in flight together.
      const [dated, searched] = await Promise.all([
        page(id, [{ id: 'real', desc: true }], [date], 0),
        page(id, [{ id: 'texto', desc: true }], [search], 0),
      ]);
      results.date = dated;
      results.search = searched;
      results.all = await page(id, [{ id: 'texto', desc: false }, { id: 'id', desc: true }], [numeric, categorical, date], 0);
      results.nearEnd = await page(id, [], [], Math.max(0, info.rowCount - 100));
      const distributions = await Promise.all(columns.map((column) =>
        call('get_distributions', { request: { datasetId: id, columns: [column], filters: [search] } })));
      check('columns in the order asked', Object.keys(results.first.rows[0].values).join() === [...columns].sort().join());
      check('text up', sorted(results.textUp.rows, 'texto', false) && results.textUp.rows.length === 100);
      check('text down', sorted(results.textDown.rows, 'texto', true) && results.textDown.rows.length === 100);
      check('numeric', results.numeric.rows.every((r) => r.values.entero >= 250000 && r.values.entero <= 750000) && sorted(results.numeric.rows, 'entero', false));
      check('categorical', results.categorical.rows.every((r) => ['C1', 'C5', 'C9'].includes(r.values.categoria)) && sorted(results.categorical.rows, 'texto', false));
      check('date', results.date.rows.every((r) => r.values.fecha >= '2005-01-01' && r.values.fecha <= '2010-12-31') && sorted(results.date.rows, 'real', true));
      check('search', results.search.rows.length > 0 && results.search.rows.every((r) => r.values.texto.includes('mango')) && sorted(results.search.rows, 'texto', true));
      check('near the end', results.nearEnd.rows.at(-1).values.id === info.rowCount - 1);
      check('distributions', distributions.map((d) => d.variables.map((v) => v.column)).flat().join() === columns.join());
      out[info.name] = {
        rowCount: info.rowCount,
        counts: Object.fromEntries(Object.entries(results).map(([key, p]) => [key, [p.rows.length, p.filteredCount]])),
        firsts: Object.fromEntries(Object.entries(results).map(([key, p]) => [key, p.rows[0] && p.rows[0].values.id])),
      };
    }
    return { out, checks, took };
  })().then((result) => { window.__e2eVariant = result; },
            (error) => { window.__e2eVariant = { error: String(error && error.message || error) }; });`;

let big;
let small;

async function openSecondTab(app, file) {
  app.setDialogAnswers([file]);
  await app.session.click(await app.session.find('.mv-add-dataset'));
  await eventually(async () => (await app.session.findAll('.mv-add-options')).length === 1);
  await app.session.click((await app.session.findAll('.mv-add-options button'))[0]);
  await eventually(async () => (await activeLabel(app)) === path.basename(file), { timeout: 240_000 });
}

test(`two tabs (${ROWS} and ${SMALL_ROWS} rows) answer every filtered and sorted page while the window is resized`, { timeout: 900_000 }, async (app) => {
  big = process.env.MURVANTO_STRESS_VARIANT_CSV || path.join(app.work, `variant-${ROWS}.csv`);
  if (!fs.existsSync(big)) writeCsv(big, ROWS);
  small = path.join(app.work, `variant-small-${SMALL_ROWS}.csv`);
  writeCsv(small, SMALL_ROWS);
  const rounds = [];
  for (let round = 0; round < 2; round += 1) {
    await openFile(app, big, { timeout: 240_000 });
    await openSecondTab(app, small);
    await app.execute(SEQUENCE, big, small, COLUMNS);
    const sizes = [{ width: 1440, height: 900 }, { width: 1100, height: 700 }, { width: 1280, height: 800 }];
    // Resized until the round's answers are in; a window that died ends the wait at once.
    let resized = 0;
    let result = null;
    const end = Date.now() + 600_000;
    while (!result) {
      assert.ok(Date.now() < end, `round ${round + 1}: no answers after ${resized} resizes`);
      await app.session.setWindowRect(sizes[resized % sizes.length]);
      resized += 1;
      result = await app.execute('return window.__e2eVariant;');
      if (!result) await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.equal(result.error, undefined, `round ${round + 1}: ${result.error}`);
    console.log(`# round ${round + 1} (${resized} resizes): ${result.took.join(', ')}`);
    assert.deepEqual(result.checks, [], `round ${round + 1}`);
    rounds.push(result.out);
    await app.session.setWindowRect(sizes[0]);
    await closeAllTabs(app);
    await eventually(async () => (await app.session.findAll('.mv-empty .mv-primary')).length === 1, { timeout: 20_000 });
  }
  assert.deepEqual(rounds[1], rounds[0], 'both rounds give the same pages');
});

test('the window is still there and answers', async (app) => {
  assert.deepEqual(await app.invoke('shell:app_info'), {
    ok: true,
    value: { identifier: 'com.orbisfield.murvanto', name: 'Murvanto', version: '0.1.0' },
  });
  if (big && !process.env.MURVANTO_STRESS_VARIANT_CSV) fs.rmSync(big, { force: true });
  if (small) fs.rmSync(small, { force: true });
});
