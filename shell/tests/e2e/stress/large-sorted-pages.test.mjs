// One pass of the heavy page sequence over a large CSV opened twice in one
// program process: the first page, pages sorted at the middle of the file
// (by an integer, twice; by a category and a float; by a column with empty
// values), an unsorted page near the end, then the distributions of every
// column, while the front-end draws its own table and variable cards. Many
// large answers cross the bridge at once; a fault in the window's process
// takes the whole window down, which ends the session.
//   MURVANTO_STRESS_ROWS  rows of the generated file (1,000,000 unless set)
//   MURVANTO_STRESS_CSV   where the file is kept between runs (written when
//                         missing; otherwise it lives in the run's scratch folder)
import fs from 'node:fs';
import path from 'node:path';

import { assert, closeAllTabs, eventually, openFile, PAGE_CALL, test } from '../harness.mjs';

const ROWS = Number(process.env.MURVANTO_STRESS_ROWS || 1_000_000);
const MIDDLE = Math.floor(ROWS / 2);
const NEAR_END = Math.max(0, ROWS - 100);
const COLUMNS = ['id', 'entero', 'real', 'categoria', 'fecha', 'activo', 'con_huecos'];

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
      // One value in ten is empty.
      const huecos = i % 10 === 4 ? '' : String((i * 13) % 5000);
      lines.push(`${i},${entero},${real.toFixed(4)},${categoria},${fecha},${activo},${huecos}`);
    }
    fs.writeSync(fd, `${lines.join('\n')}\n`);
  }
  fs.closeSync(fd);
}

// The calls of one open, in order, through the page's own channel; the
// distributions go out together, as the variable panel sends them.
const SEQUENCE = `
  const [file, middle, nearEnd, columns, done] = arguments;
  const send = ${PAGE_CALL};
  const took = [];
  const call = (cmd, args) => {
    const start = performance.now();
    return send(cmd, args).then((value) => {
      took.push(cmd + ' ' + Math.round(performance.now() - start) + ' ms');
      // Beside the program's own output in the run's log, for a run that ends in a crash.
      console.log('stress: ' + took.at(-1));
      return value;
    });
  };
  const page = (datasetId, sorting, offset) =>
    call('query_page', { request: { datasetId, columns, filters: [], sorting, offset, limit: 100 } });
  (async () => {
    const info = await call('open_dataset', { path: file, sheet: null, requestId: 'stress-' + Date.now() });
    const id = info.id;
    const pages = [];
    pages.push(await page(id, [], 0));
    pages.push(await page(id, [{ id: 'entero', desc: false }], middle));
    pages.push(await page(id, [{ id: 'entero', desc: false }], middle));
    pages.push(await page(id, [{ id: 'categoria', desc: false }, { id: 'real', desc: false }], middle));
    pages.push(await page(id, [{ id: 'con_huecos', desc: false }], middle));
    pages.push(await page(id, [], nearEnd));
    const distributions = await Promise.all(columns.map((column) =>
      call('get_distributions', { request: { datasetId: id, columns: [column], filters: [] } })));
    return {
      rowCount: info.rowCount,
      pageSizes: pages.map((p) => p.rows.length),
      sortedFirst: pages.slice(1, 3).map((p) => p.rows[0].values.entero),
      lastId: pages[5].rows.at(-1).values.id,
      distributed: distributions.map((d) => d.variables.map((v) => v.column)).flat(),
      took,
    };
  })().then(done, (error) => done({ error: String(error && error.message || error) }));`;

let file;

test(`a ${ROWS}-row CSV opened twice answers every page and distribution`, { timeout: 600_000 }, async (app) => {
  file = process.env.MURVANTO_STRESS_CSV || path.join(app.work, `stress-${ROWS}.csv`);
  if (!fs.existsSync(file)) writeCsv(file, ROWS);
  await app.session.setTimeouts({ script: 300_000 });
  const expected = {
    rowCount: ROWS,
    pageSizes: [100, 100, 100, 100, 100, Math.min(100, ROWS - NEAR_END)],
    lastId: ROWS - 1,
    distributed: COLUMNS,
  };
  const runs = [];
  for (let round = 0; round < 2; round += 1) {
    // The front-end opens the file too, so its own table page and cards run beside the calls.
    await openFile(app, file, { timeout: 240_000 });
    const answer = await app.session.executeAsync(SEQUENCE, file, MIDDLE, NEAR_END, COLUMNS);
    assert.equal(answer.error, undefined, `round ${round + 1}: ${answer.error}`);
    const { sortedFirst, took, ...rest } = answer;
    console.log(`# round ${round + 1}: ${took.join(', ')}`);
    assert.deepEqual(rest, expected, `round ${round + 1}`);
    // Both sorted pages at the same offset start at the same value.
    assert.equal(sortedFirst[0], sortedFirst[1], `round ${round + 1}`);
    runs.push(sortedFirst[0]);
    await closeAllTabs(app);
    await eventually(async () => (await app.session.findAll('.mv-empty .mv-primary')).length === 1, { timeout: 20_000 });
  }
  assert.equal(runs[0], runs[1], 'both opens give the same sorted page');
});

test('the window is still there and answers', async (app) => {
  assert.deepEqual(await app.invoke('shell:app_info'), {
    ok: true,
    value: { identifier: 'com.orbisfield.murvanto', name: 'Murvanto', version: '0.1.0' },
  });
  if (file && !process.env.MURVANTO_STRESS_CSV) fs.rmSync(file, { force: true });
});
