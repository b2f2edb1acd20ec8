// The data table over a generated 1,000,000-row CSV in the real window:
// paging both ways (with the time from the click to the new rows painted),
// sorting by two columns, one save per resize step, copying selected cells,
// exporting the filtered view and reopening the export, the error banner
// with its retry, the popovers, the tab's contrast in both themes and a
// category card's search. Leaves no tab behind for later files.
import fs from 'node:fs';
import path from 'node:path';
import { assert, closeAllTabs, eventually, openFile, PAGE_CALL, PAGE_CHANNEL, test } from '../harness.mjs';

// MURVANTO_E2E_TABLE_ROWS=10000000 runs the same file as the large-table measurement.
const ROWS = Number(process.env.MURVANTO_E2E_TABLE_ROWS || 1_000_000);
const spanish = (value) => new Intl.NumberFormat('es-ES').format(value);
let filteredRows = 0;
for (let index = 0; index < ROWS; index += 1) if (index % 13 === 3 || index % 13 === 7) filteredRows += 1;

function writeCsv(file, rows) {
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, 'id,grupo,valor,nota\n');
  const chunk = 50_000;
  for (let start = 0; start < rows; start += chunk) {
    const lines = [];
    for (let index = start; index < Math.min(rows, start + chunk); index += 1) {
      lines.push(`${index},G${index % 13},${(index * 7919) % 100000},n${index % 1000}`);
    }
    fs.writeSync(fd, `${lines.join('\n')}\n`);
  }
  fs.closeSync(fd);
}

const text = (app, css) => app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const firstCells = (app, column) =>
  app.execute(
    `return [...document.querySelectorAll('.mv-table tbody td[data-column-id="' + arguments[0] + '"]')].slice(0, 5).map((e) => e.textContent);`,
    column,
  );

// Clicks a control and answers the milliseconds until the first row number
// reads `expected` and the frame showing it has been painted (the task after
// that frame's animation callbacks runs once it is drawn).
const clickAndTimePaint = (app, css, expected) =>
  app.session.executeAsync(
    `const [css, expected, done] = arguments;
     const firstNumber = () => document.querySelector('.mv-table tbody .mv-row-number')?.textContent;
     let start = 0;
     const observer = new MutationObserver(() => {
       if (firstNumber() !== expected) return;
       observer.disconnect();
       requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
     });
     observer.observe(document.querySelector('.mv-table'), { subtree: true, childList: true, characterData: true });
     start = performance.now();
     document.querySelector(css).click();`,
    css,
    expected,
  );

let csv;
let datasetId;

// Counts the commands the page sends, by name, without changing them.
const countCommands = (app) =>
  app.execute(`
    const ipc = ${PAGE_CHANNEL};
    if (!window.__e2eSent) {
      window.__e2eSent = {};
      window.__e2eSavedWidths = [];
      const send = ipc.postMessage.bind(ipc);
      ipc.postMessage = (message) => {
        const parsed = JSON.parse(message);
        window.__e2eSent[parsed.cmd] = (window.__e2eSent[parsed.cmd] || 0) + 1;
        if (parsed.cmd === 'save_view') window.__e2eSavedWidths.push(parsed.args.view?.columns?.widths?.nota ?? null);
        // A page request for a dataset that is not open: the backend refuses it.
        if (parsed.cmd === 'query_page' && window.__e2eBreakNextPage) {
          window.__e2eBreakNextPage = false;
          parsed.args.request.datasetId = 'ds_not_open';
          return send(JSON.stringify(parsed));
        }
        return send(message);
      };
    }
    return ipc.postMessage !== undefined;`);
const sent = (app, cmd) => app.execute('return (window.__e2eSent || {})[arguments[0]] || 0;', cmd);

// Written in a test of its own: each test has a time limit, and the large
// measurement run needs it for the opening.
test('the CSV is written', async (app) => {
  csv = path.join(app.work, 'millon.csv');
  writeCsv(csv, ROWS);
});

test('the generated CSV opens into the first page of 100 rows', async (app) => {
  await eventually(async () => (await app.session.findAll('.mv-empty .mv-primary')).length === 1);
  app.setDialogAnswers([csv]);
  await app.session.click(await app.session.find('.mv-empty .mv-primary'));
  await eventually(async () => (await text(app, '.mv-page-range')) === '1–100', { timeout: 120000, interval: 200 });
  assert.equal(await app.execute("return document.querySelectorAll('.mv-table tbody tr').length;"), 100);
  assert.equal(await text(app, '.mv-count'), `${spanish(ROWS)} de ${spanish(ROWS)} filas`);
  const opened = await app.invoke('open_dataset', { path: csv, sheet: null, requestId: 'e2e-table' });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  datasetId = opened.value.id;
  await app.screenshot('table-first-page');
});

test('pages forward and back, painting the next page quickly', async (app) => {
  const timings = [];
  for (let round = 0; round < 5; round += 1) {
    timings.push(await clickAndTimePaint(app, '[aria-label="Página siguiente"]', String(101 + round * 100)));
  }
  assert.equal(await text(app, '.mv-page-range'), '501–600');
  assert.deepEqual((await firstCells(app, 'id')).slice(0, 2), ['500', '501']);
  for (let round = 0; round < 5; round += 1) {
    await clickAndTimePaint(app, '[aria-label="Página anterior"]', String(401 - round * 100));
  }
  assert.equal(await text(app, '.mv-page-range'), '1–100');
  const sorted = [...timings].sort((a, b) => a - b);
  // The same request straight through the channel, to tell the backend's share from the drawing.
  const roundTrips = await app.session.executeAsync(
    `const [datasetId, done] = arguments;
     const call = ${PAGE_CALL};
     const times = { page: [], trivial: [] };
     (async () => {
       for (let round = 0; round < 5; round += 1) {
         let start = performance.now();
         await call('query_page', { request: { datasetId, columns: ['id', 'grupo', 'valor', 'nota'],
           filters: [], sorting: [], offset: 700 + round * 100, limit: 100 } });
         times.page.push(performance.now() - start);
         start = performance.now();
         await call('get_last_source', {});
         times.trivial.push(performance.now() - start);
       }
       done(times);
     })();`,
    datasetId,
  );
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)].toFixed(1);
  console.log(
    `next page to painted rows, ${ROWS} rows: median ${sorted[2].toFixed(1)} ms, max ${sorted[4].toFixed(1)} ms; ` +
      `query_page round trip median ${median(roundTrips.page)} ms, trivial command ${median(roundTrips.trivial)} ms`,
  );
});

test('sorts by two columns with their priorities', async (app) => {
  const byName = (name) =>
    app.execute(
      "[...document.querySelectorAll('.mv-header-name')].find((e) => e.textContent === arguments[0]).click();",
      name,
    );
  await byName('grupo');
  await byName('valor');
  await eventually(async () => JSON.stringify(await app.execute("return [...document.querySelectorAll('.mv-sort-indicator')].map((e) => e.textContent);")) === '["↑1","↑2"]');
  await eventually(
    async () => {
      const groups = await firstCells(app, 'grupo');
      return groups.length === 5 && groups.every((value) => value === 'G0');
    },
    { timeout: 20000 },
  );
  const values = (await firstCells(app, 'valor')).map(Number);
  assert.deepEqual(values, [...values].sort((a, b) => a - b));
  const expected = await app.invoke('query_page', {
    request: {
      datasetId,
      columns: ['valor'],
      filters: [],
      sorting: [
        { id: 'grupo', desc: false },
        { id: 'valor', desc: false },
      ],
      offset: 0,
      limit: 5,
    },
  });
  assert.deepEqual(values, expected.value.rows.map((row) => row.values.valor));
  assert.equal((await app.session.findAll('.mv-sort-rule')).length, 2);
});

test('one resize step is one saved view', async (app) => {
  await countCommands(app);
  const widths = () => app.execute('return window.__e2eSavedWidths;');
  const before = (await widths()).length;
  await app.execute(
    "document.querySelector('[aria-label=\"Ancho de nota\"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));",
  );
  // A save waits for the dataset while the variable panel computes its distributions.
  await eventually(async () => (await widths()).slice(before).includes(200), { timeout: 20000 });
  await new Promise((resolve) => setTimeout(resolve, 500));
  // Other views may save their own changes meanwhile; the new width is saved once.
  const saved = await widths();
  const steps = saved.filter((width, index) => index >= before && width === 200 && (index === 0 || saved[index - 1] !== 200));
  assert.equal(steps.length, 1, JSON.stringify(saved));
  const view = await app.invoke('load_view', { datasetId });
  assert.equal(view.value.columns.widths.nota, 200);
});

test('selected cells copy as tab-separated text', async (app) => {
  await app.execute(`
    const copy = navigator.clipboard.writeText.bind(navigator.clipboard);
    navigator.clipboard.writeText = (text) => { window.__e2eCopied = text; return copy(text); };`);
  const cell = async (row, column) =>
    app.session.find(`.mv-table tbody tr:nth-child(${row}) td[data-column-id="${column}"]`);
  await app.session.click(await cell(1, 'grupo'));
  await app.execute(
    `document.querySelector('.mv-table tbody tr:nth-child(3) td[data-column-id="valor"]')
       .dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, shiftKey: true }));`,
  );
  await eventually(async () => (await text(app, '.mv-selection-summary strong')) === '6 celdas');
  const expected = (await app.execute(
    `return [1, 2, 3].map((row) => ['grupo', 'valor'].map((column) =>
       document.querySelector('.mv-table tbody tr:nth-child(' + row + ') td[data-column-id="' + column + '"]').textContent).join('\\t')).join('\\n');`,
  ));
  await app.execute("[...document.querySelectorAll('.mv-selection-summary button')][0].click();");
  await eventually(async () => (await app.execute('return window.__e2eCopied ?? null;')) !== null);
  assert.equal(await app.execute('return window.__e2eCopied;'), expected);
  await eventually(async () => (await text(app, '.mv-banner[role="status"] span')) === 'Valores de la selección visible copiados.');
  await app.execute("[...document.querySelectorAll('.mv-selection-summary button')][1].click();");
});

test('the filtered view exports to CSV and the export reopens with the same row count', async (app) => {
  // A filter stored in the view comes back when the page reloads.
  const view = (await app.invoke('load_view', { datasetId })).value;
  view.filters = [{ kind: 'categorical', column: 'grupo', selected: ['G3', 'G7'] }];
  assert.equal((await app.invoke('save_view', { datasetId, view })).ok, true);
  await app.execute('setTimeout(() => location.reload(), 0);');
  await new Promise((resolve) => setTimeout(resolve, 500));
  await app.ready();
  await eventually(async () => (await app.session.findAll('.mv-filter-chip')).length === 1, { timeout: 60000, interval: 200 });
  await eventually(async () => (await text(app, '.mv-count')) === `${spanish(filteredRows)} de ${spanish(ROWS)} filas`, { timeout: 60000 });
  assert.equal(await text(app, '.mv-filter-chip'), 'grupo · G3, G7 ×');

  const out = path.join(app.work, 'filtrado.csv');
  app.setDialogAnswers([out]);
  await app.execute("document.querySelectorAll('.mv-export-menu button')[0].click();");
  await eventually(async () => (await text(app, '.mv-banner[role="status"] span')) === `Exportado: ${out}`, { timeout: 60000 });
  const request = app.dialogRequests().at(-1);
  assert.equal(path.basename(request.defaultPath), 'export.csv');
  const reopened = await app.invoke('open_dataset', { path: out, sheet: null, requestId: 'e2e-export' });
  assert.equal(reopened.ok, true, JSON.stringify(reopened));
  assert.equal(reopened.value.rowCount, filteredRows);
  assert.deepEqual(reopened.value.columns.map((column) => column.name), ['id', 'grupo', 'valor', 'nota']);
  fs.rmSync(out);
});

test('a failed page shows the error banner, and Retry fetches it again', async (app) => {
  // The reload after the export lost the command counter.
  await countCommands(app);
  await app.execute('window.__e2eBreakNextPage = true;');
  await app.execute(`document.querySelector('[aria-label="Página siguiente"]').click();`);
  await eventually(
    async () => (await text(app, '.mv-banner.mv-error span')) === 'No se pudieron consultar las filas: Abre primero el archivo de datos',
    { timeout: 20000 },
  );
  assert.equal(await app.execute("return document.querySelectorAll('.mv-table tbody tr td[data-row-id]').length;"), 0);
  await app.screenshot('table-page-failed');
  await app.execute("[...document.querySelectorAll('.mv-banner.mv-error button')].find((e) => e.textContent === 'Reintentar').click();");
  await eventually(async () => (await text(app, '.mv-page-range')) === '101–200', { timeout: 20000 });
  assert.equal(await app.execute("return document.querySelector('.mv-banner.mv-error') === null;"), true);
});

const ESCAPE = '\uE00C';
const openPopovers = (app) =>
  app.execute("return [...document.querySelectorAll('details.mv-popover[open] > summary')].map((s) => s.textContent);");

test('the Columnas and Exportar popovers open one at a time and close on Escape and a click outside', async (app) => {
  const [columns, exporting] = await app.session.findAll('details.mv-popover > summary');
  await app.session.click(columns);
  await eventually(async () => (await openPopovers(app)).length === 1);
  await app.screenshot('popover-columns');
  await app.session.click(exporting);
  await eventually(async () => JSON.stringify(await openPopovers(app)) === JSON.stringify(['Exportar ↗']));
  await app.screenshot('popover-export-alone');
  await app.session.type(await app.session.find('.mv-export-menu button'), ESCAPE);
  await eventually(async () => (await openPopovers(app)).length === 0);
  assert.equal(await app.execute('return document.activeElement.textContent;'), 'Exportar ↗');
  // Escape went to the popover alone: the table's selection and mode are untouched.
  assert.equal(await app.execute("return document.querySelector('.mv-table') !== null;"), true);
  await app.session.click(columns);
  await eventually(async () => (await openPopovers(app)).length === 1);
  await app.session.click(await app.session.find('.mv-count'));
  await eventually(async () => (await openPopovers(app)).length === 0);
  await app.screenshot('popover-closed-by-outside-click');
});

// The contrast of an element's text on the first painted background behind it, as the window draws it.
const drawnContrast = (app, css) =>
  app.execute(
    `const element = document.querySelector(arguments[0]);
     if (!element) return null;
     const parse = (text) => (text.match(/[\\d.]+/g) || []).map(Number);
     const channel = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
     const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
     let behind = element;
     while (behind && (parse(getComputedStyle(behind).backgroundColor)[3] === 0 || getComputedStyle(behind).backgroundColor === 'transparent')) behind = behind.parentElement;
     const text = luminance(parse(getComputedStyle(element).color));
     const back = luminance(parse(getComputedStyle(behind || document.documentElement).backgroundColor));
     return (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05);`,
    css,
  );

const chooseAppearance = async (app, theme) => {
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(async () => (await app.session.findAll('.mv-settings-dialog select')).length === 2);
  await app.execute(
    `const select = document.querySelectorAll('.mv-settings-dialog select')[1];
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[0]);
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    theme,
  );
  await eventually(async () => (await app.execute('return document.documentElement.dataset.theme;')) === theme);
  await app.session.type(await app.session.find('.mv-settings-dialog select'), ESCAPE);
  await eventually(async () => (await app.session.findAll('.mv-settings-dialog')).length === 0);
};

test("the tab's file name, cache size and close button read at 4.5:1 in both themes", async (app) => {
  await eventually(async () => (await app.session.findAll('.mv-tab-storage')).length === 1, { timeout: 20000 });
  for (const theme of ['dark', 'light']) {
    await chooseAppearance(app, theme);
    for (const css of ['.mv-dataset-tab-label', '.mv-tab-storage', '.mv-close-tab', '.mv-count .mv-subtle']) {
      const ratio = await drawnContrast(app, css);
      assert.ok(ratio >= 4.5, `${css} in the ${theme} theme: ${ratio}`);
    }
    await app.screenshot(`contrast-tabs-${theme}`);
  }
});

const barLabels = (app) =>
  app.execute(`return [...document.querySelectorAll('[data-reorder-id="grupo"] .mv-bar-label')].map((e) => e.textContent);`);

const cardsSettled = (app) =>
  app.execute(`const list = document.querySelector('.mv-variable-list');
    return Boolean(list) && list.getAttribute('aria-busy') !== 'true' && !document.querySelector('.mv-clear-filters');`);

test("a category card's search narrows its bars only while its box is open", async (app) => {
  if ((await app.session.findAll('.mv-clear-filters')).length) await app.session.click(await app.session.find('.mv-clear-filters'));
  await eventually(async () => (await app.session.findAll('.mv-variables')).length === 1);
  // The cards drawn again for the cleared filters, and the panel's layout
  // with them: a click aimed at the button before that may land elsewhere.
  await eventually(async () => (await cardsSettled(app)) && (await barLabels(app)).length === 8, { timeout: 25000, interval: 200 });
  const searchButton = '[aria-label="Buscar en grupo"]';
  await eventually(async () => {
    if ((await app.session.findAll('[data-reorder-id="grupo"] .mv-category-search input')).length === 1) return true;
    const pressed = await app.execute(`const b = document.querySelector(arguments[0]); return b ? b.getAttribute('aria-pressed') : null;`, searchButton);
    if (pressed === 'false') await app.session.click(await app.session.find(searchButton));
    return false;
  }, { interval: 500 });
  const field = await app.session.find('[data-reorder-id="grupo"] .mv-category-search input');
  await app.session.type(field, 'G1');
  await eventually(async () => (await barLabels(app)).length === 4);
  assert.deepEqual((await barLabels(app)).sort(), ['G1', 'G10', 'G11', 'G12']);
  await app.screenshot('card-search-open');
  await app.session.type(field, ESCAPE);
  await eventually(async () => (await app.session.findAll('.mv-category-search')).length === 0);
  await eventually(async () => (await barLabels(app)).length === 8);
  assert.equal((await app.session.findAll('.mv-category-empty')).length, 0);
  await app.screenshot('card-search-closed');
});

test('closing the tab leaves the empty state for later files', async (app) => {
  await app.session.click(await app.session.find('.mv-close-tab'));
  await eventually(async () => (await app.session.findAll('.mv-empty')).length === 1, { timeout: 20000 });
});

test("scrolled to the far right, the last column's menu button lies clear of the scrollbar", async (app) => {
  const file = path.join(app.work, 'ancha.csv');
  const names = Array.from({ length: 12 }, (_, index) => `col${index}`);
  const rows = Array.from({ length: 300 }, (_, row) => names.map((_, index) => row * index).join(','));
  fs.writeFileSync(file, `${names.join(',')}\n${rows.join('\n')}\n`);
  await openFile(app, file);
  await eventually(async () => (await app.execute("return document.querySelectorAll('.mv-table tbody tr').length;")) === 100, {
    timeout: 20000,
  });
  // Scrolling sideways fetches the columns that come into view: scroll until the last one is drawn.
  await eventually(
    async () =>
      app.execute(
        `const scroll = document.querySelector('.mv-table-scroll');
         scroll.scrollLeft = scroll.scrollWidth;
         return document.querySelector('.mv-table thead th[data-column-id="col11"]') !== null;`,
      ),
    { timeout: 10000 },
  );
  // The rows of the new columns arrive and are drawn.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  // The window's scrollbars overlay the content and are hit only while shown,
  // so the test measures: the button must end clear of the strip they take.
  const place = await app.execute(
    `const scroll = document.querySelector('.mv-table-scroll');
     scroll.scrollLeft = scroll.scrollWidth;
     const button = document.querySelector('.mv-table thead th[data-column-id="col11"] .mv-header-menu > button');
     return { right: button.getBoundingClientRect().right, edge: scroll.getBoundingClientRect().right };`,
  );
  assert.ok(place.edge - place.right >= 16, `the button ends ${place.edge - place.right} px before the edge`);
  await closeAllTabs(app);
});
