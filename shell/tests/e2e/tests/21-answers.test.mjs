// How answers reach the page: one that comes after the page has been quiet
// for a while (a slow query on a loaded machine), and one of tens of
// megabytes (a page of 10,000 rows of long text, the largest page a call may
// ask for). The window's own process must live through both.
import fs from 'node:fs';
import path from 'node:path';

import { assert, PAGE_CALL, test } from '../harness.mjs';

const ABOUT = { ok: true, value: { identifier: 'com.orbisfield.murvanto', name: 'Murvanto', version: '0.1.0' } };

test('answers that come after the page was quiet for a while reach it, and the window answers on', { timeout: 180_000 }, async (app) => {
  await app.session.setTimeouts({ script: 150_000 });
  // The web engine drops the script context it reads messages into after ten
  // idle seconds and makes a new one for the next message: these answers come
  // after that, one of them while another call is in flight.
  const value = { rows: [{ id: 'ds:0', values: { texto: 'ñandú «a»', n: 1.5 } }], filteredCount: 1 };
  const answers = await app.session.executeAsync(
    `const [value, done] = arguments;
     const call = ${PAGE_CALL};
     const late = (afterMs) => call('shell:test_answer_later', { afterMs, value: { afterMs, ...value } });
     Promise.all([late(15000), late(30000)])
       .then((both) => late(14000).then((last) => done([...both, last])))
       .catch((error) => done({ error: String(error && error.message || error) }));`,
    value,
  );
  assert.deepEqual(answers, [15000, 30000, 14000].map((afterMs) => ({ afterMs, ...value })));
  assert.deepEqual(await app.invoke('shell:app_info'), ABOUT);
});

test('a page of 10,000 rows of 5,500 characters each (55 MB) is answered whole', { timeout: 300_000 }, async (app) => {
  const rows = 10_000;
  const width = 5_500;
  const file = path.join(app.work, 'texto-largo.csv');
  const text = 'x'.repeat(width);
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, 'id,text\n');
  for (let first = 0; first < rows; first += 1000) {
    const lines = [];
    for (let i = first; i < first + 1000; i += 1) lines.push(`${i},${text}`);
    fs.writeSync(fd, `${lines.join('\n')}\n`);
  }
  fs.closeSync(fd);
  await app.session.setTimeouts({ script: 240_000 });
  const summary = await app.session.executeAsync(
    `const [file, rows, width, done] = arguments;
     const call = ${PAGE_CALL};
     (async () => {
       const info = await call('open_dataset', { path: file, sheet: null, requestId: 'e2e-long-text' });
       const page = await call('query_page', { request: { datasetId: info.id, columns: ['id', 'text'], filters: [], sorting: [],
                                                         offset: 0, limit: rows } });
       const wanted = 'x'.repeat(width);
       return {
         rowCount: info.rowCount,
         rows: page.rows.length,
         filteredCount: page.filteredCount,
         inOrder: page.rows.every((row, index) => row.values.id === index && row.id === info.id + ':' + index),
         wholeTexts: page.rows.filter((row) => row.values.text === wanted).length,
       };
     })().then(done, (error) => done({ error: String(error && error.message || error) }));`,
    file,
    rows,
    width,
  );
  // The backend now remembers this file as its last source, which a later
  // start would reopen: the page records that nothing is shown.
  await app.execute("localStorage.setItem('murvanto.active-dataset.v1', 'null');");
  assert.deepEqual(summary, { rowCount: rows, rows, filteredCount: rows, inOrder: true, wholeTexts: rows });
  assert.deepEqual(await app.invoke('shell:app_info'), ABOUT);
  for (const name of fs.readdirSync(app.work)) {
    if (name.startsWith('texto-largo.csv')) fs.rmSync(path.join(app.work, name), { recursive: true, force: true });
  }
});
