// The charts view in the real window over a real CSV: "Abrir en Gráficos"
// from a column menu draws a bar chart, a click on a bar filters the table
// and Escape returns to it; the gallery switches to a line, a heat map, a box
// plot, a scatter with its regression line and a pivot table; SVG, PNG and
// CSV exports land through the save dialog; a saved chart comes back after a
// restart; the view in English and dark. With MURVANTO_E2E_BIG_PARQUET it
// also times the first chart and a redraw. Leaves no tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { activeLabel, assert, chartDrawn, chooseSetting, clickText, closeAllTabs, eventually, hoverForTooltip, openFile, PAGE_CALL, setField, test } from '../harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ROWS = 1400;
const CITIES = 7;

const text = (app, css) => app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const texts = (app, css) => app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);
const plain = (value) => Number(String(value).replace(/[^\d]/g, ''));

function writeCsv(app) {
  const file = path.join(app.work, 'graficos.csv');
  const lines = ['id,ciudad,importe,precio,fecha,segmento'];
  const day = Date.UTC(2024, 0, 1);
  for (let index = 0; index < ROWS; index += 1) {
    const date = new Date(day + (index % 366) * 86400000).toISOString().slice(0, 10);
    lines.push(`${index},Ciudad ${index % CITIES},${index},${index * 2 + (index % 5)},${date},${index % 3 === 0 ? 'A' : 'B'}`);
  }
  fs.writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

// Chooses a variable in the n-th picker inside a container.
async function pick(app, css, index, name) {
  await app.execute(`document.querySelectorAll(arguments[0] + ' .mv-variable-picker-trigger')[arguments[1]].click();`, css, index);
  await clickText(app, '.mv-variable-picker-popup [role="option"]', name);
}

const kind = (app) => app.execute("const s = document.querySelector('.mv-plots-title select'); return s ? s.value : null;");

async function galleryWith(app, names) {
  if (await app.execute("return !document.querySelector('.mv-plot-gallery');")) await clickText(app, '.mv-plots-actions button', 'Galería');
  await eventually(() => app.execute("return !!document.querySelector('.mv-plot-staging');"));
  while (await app.execute("const b = document.querySelector('.mv-plot-staged button[aria-label^=\"Quitar\"]'); if (b) b.click(); return !!b;"));
  for (const [index, name] of names.entries()) await pick(app, '.mv-plot-staging', index, name);
  await eventually(async () => (await texts(app, '.mv-plot-staged .mv-variable-picker-value')).slice(0, -1).join() === names.join());
}

const startFamily = (app, family) => app.execute(`document.querySelector('.mv-plot-gallery-card[data-family="${family}"] .mv-plot-gallery-primary').click();`);

const noChartError = async (app) =>
  assert.equal(await app.execute("const e = document.querySelector('.mv-plot-error'); return e ? e.textContent : null;"), null);

// A real pointer click at an offset from the centre of the chart's canvas.
async function clickCanvas(app, x, y) {
  const canvas = await app.session.find('.mv-plot-vega canvas');
  await app.execute("arguments[0].scrollIntoView({ block: 'center' });", { [ELEMENT]: canvas });
  const origin = { [ELEMENT]: canvas };
  await app.session.call('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin, x, y, duration: 0 },
          { type: 'pointerMove', origin, x: x + 1, y, duration: 50 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await app.session.call('DELETE', '/actions');
}

async function pressEscape(app) {
  await app.session.call('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }],
  });
  await app.session.call('DELETE', '/actions');
}

async function openColumnInCharts(app, column) {
  await app.execute(`document.querySelector('[aria-label="Opciones de ${column}"]').click();`);
  await clickText(app, '.mv-header-menu-popup [role="menuitem"]', 'Abrir en Gráficos');
}

let file;

test('"Abrir en Gráficos" from a column menu draws a bar chart', async (app) => {
  file = writeCsv(app);
  await openFile(app, file);
  await eventually(async () => (await app.session.findAll('[aria-label="Opciones de ciudad"]')).length === 1, { timeout: 20000 });
  await openColumnInCharts(app, 'ciudad');
  await chartDrawn(app);
  assert.equal(await kind(app), 'bar');
  await noChartError(app);
  assert.match(await text(app, '.mv-plot-result-info'), new RegExp(`^${ROWS.toLocaleString('es-ES')} de ${ROWS.toLocaleString('es-ES')} filas filtradas utilizadas · 7 grupos`));
  await app.screenshot('charts-bar');
});

test('a click on a bar filters the table and Escape returns to it', async (app) => {
  await clickCanvas(app, 0, 40);
  await eventually(async () => (await texts(app, '.mv-filter-chip')).some((chip) => chip.includes('ciudad')), { timeout: 10000 });
  await eventually(async () => (await text(app, '.mv-plot-result-info'))?.startsWith(`${ROWS / CITIES} de ${ROWS / CITIES}`), { timeout: 10000 });
  await pressEscape(app);
  await eventually(() => app.execute("return !!document.querySelector('.mv-table-region') && !document.querySelector('.mv-plots');"), { timeout: 10000 });
  await eventually(async () => plain((await text(app, '.mv-count'))?.split('de')[0]) === ROWS / CITIES, { timeout: 10000 });
  await app.session.click(await app.session.find('.mv-clear-filters'));
  await eventually(async () => (await texts(app, '.mv-filter-chip')).length === 0, { timeout: 10000 });
});

test('the gallery switches to a line, a heat map, a box plot, a scatter and a pivot table', async (app) => {
  await clickText(app, '.mv-workspace-toolbar button', '▥ Gráficos');
  await chartDrawn(app);

  await galleryWith(app, ['fecha']);
  await startFamily(app, 'line');
  await chartDrawn(app);
  assert.equal(await kind(app), 'line');
  await noChartError(app);
  await app.screenshot('charts-line');

  await galleryWith(app, ['ciudad']);
  await startFamily(app, 'heatmap');
  await eventually(async () => (await text(app, '.mv-plot-empty h3')) === 'Configura las variables');
  await pick(app, '.mv-plot-axis-bar', 1, 'segmento');
  await chartDrawn(app);
  assert.equal(await kind(app), 'heatmap');
  await noChartError(app);
  await app.screenshot('charts-heatmap');

  await galleryWith(app, ['segmento', 'importe']);
  await startFamily(app, 'box');
  await chartDrawn(app);
  assert.equal(await kind(app), 'box');
  await noChartError(app);
  await app.screenshot('charts-box');

  await galleryWith(app, ['importe', 'precio']);
  assert.equal(await app.execute("return !!document.querySelector('.mv-plot-gallery-card[data-family=\"scatter\"] .mv-plot-badge');"), true);
  await startFamily(app, 'scatter');
  await chartDrawn(app);
  assert.equal(await kind(app), 'scatter');
  await app.execute(
    "const t = [...document.querySelectorAll('.mv-plot-toggle')].find((l) => l.textContent === 'Recta de regresión'); t.querySelector('input').click();",
  );
  await chartDrawn(app);
  assert.match(await text(app, '.mv-plot-result-info'), /Pearson r = (0,9|1,0)\d{3} · R² = (0,9|1,0)\d{3}/);
  await noChartError(app);
  await app.screenshot('charts-scatter');

  await galleryWith(app, ['ciudad', 'segmento']);
  await startFamily(app, 'table');
  await eventually(() => app.execute("return document.querySelectorAll('.mv-pivot tbody tr').length === 7;"), { timeout: 20000 });
  assert.equal(await kind(app), 'table');
  assert.deepEqual((await texts(app, '.mv-pivot thead th')).slice(0, 2), ['#', 'ciudad']);
  await noChartError(app);
  await app.screenshot('charts-pivot');
});

test("a bar over months gives its bounds in the tooltip as the axis writes them, in Spanish", async (app) => {
  await galleryWith(app, ['fecha']);
  await startFamily(app, 'bar');
  await chartDrawn(app);
  const lines = await hoverForTooltip(app, [-0.3, -0.15, 0, 0.15, 0.3], [0.2, 0.3, 0.1]);
  assert.ok(lines, 'a tooltip over a bar');
  const month = '(ene|feb|mar|abr|may|jun|jul|ago|sep|oct|nov|dic)';
  assert.match(lines[0], new RegExp(`^fecha${month} 2024$`));
  assert.ok(lines.some((line) => new RegExp(`^Hasta${month} 202[45]$`).test(line)), JSON.stringify(lines));
  await app.screenshot('charts-month-tooltip');
});

let svgSize;

async function exportAs(app, format, target) {
  if (fs.existsSync(target)) fs.rmSync(target);
  app.setDialogAnswers([target]);
  await app.execute("document.querySelector('.mv-plot-message button[aria-label]')?.click(); document.querySelector('.mv-plot-export').open = true;");
  await eventually(() => app.execute(`const b = document.querySelector('.mv-plot-export button[data-format="${format}"]'); return !!b && !b.disabled;`), {
    timeout: 10000,
  });
  await app.execute(`document.querySelector('.mv-plot-export button[data-format="${format}"]').click();`);
  await eventually(async () => (await text(app, '.mv-plot-message span')) === `Exportado: ${target}`, { timeout: 20000 });
  assert.ok(fs.existsSync(target), `${target} was not written`);
  return fs.readFileSync(target);
}

test('SVG, PNG and CSV exports land through the save dialog', async (app) => {
  await galleryWith(app, ['ciudad']);
  await startFamily(app, 'bar');
  await chartDrawn(app);

  const svg = (await exportAs(app, 'svg', path.join(app.work, 'grafico.svg'))).toString('utf8');
  assert.match(svg, /^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="\d+(\.\d+)?" height="\d+(\.\d+)?"/);
  const parsed = await app.execute(
    "const d = new DOMParser().parseFromString(arguments[0], 'image/svg+xml'); return { error: !!d.querySelector('parsererror'), canvases: d.querySelectorAll('svg').length };",
    svg,
  );
  assert.deepEqual(parsed, { error: false, canvases: 2 });
  const [, width, height] = /width="([\d.]+)" height="([\d.]+)"/.exec(svg).map(Number);
  svgSize = { width, height };
  assert.equal(app.dialogRequests().at(-1).defaultPath.endsWith('.svg'), true);
  assert.equal(app.dialogRequests().at(-1).title, 'Exportar gráfico');

  const png = await exportAs(app, 'png', path.join(app.work, 'grafico.png'));
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  assert.deepEqual({ width: png.readUInt32BE(16), height: png.readUInt32BE(20) }, { width: Math.ceil(svgSize.width * 2), height: Math.ceil(svgSize.height * 2) });

  const csv = (await exportAs(app, 'csv', path.join(app.work, 'grafico.csv'))).toString('utf8');
  assert.equal(csv.charCodeAt(0), 0xfeff);
  const lines = csv.slice(1).split('\r\n');
  // The grouping variable then its count, once each; exact values have no end column.
  const header = lines[0].split(',');
  assert.deepEqual(header, ['"ciudad"', '"Número de filas"']);
  assert.equal(lines.length, 1 + CITIES);
  const cityAt = header.indexOf('"ciudad"');
  const countAt = header.indexOf('"Número de filas"');
  const records = lines.slice(1).map((line) => line.split(','));
  assert.deepEqual(records.map((record) => record[cityAt]), Array.from({ length: CITIES }, (_, index) => `"Ciudad ${index}"`));
  assert.deepEqual(records.map((record) => record[countAt]), Array(CITIES).fill(`"${ROWS / CITIES}"`));
  assert.ok(records.every((record) => record.every((field) => /^".*"$/.test(field))));
  // An existing file is never replaced.
  app.setDialogAnswers([path.join(app.work, 'grafico.csv')]);
  await app.execute(`document.querySelector('.mv-plot-export button[data-format="csv"]').click();`);
  await eventually(async () => (await text(app, '.mv-plot-error'))?.startsWith('El destino ya existe.'), { timeout: 10000 });
  await clickText(app, '.mv-plot-error button', 'Reintentar');
  // The retry calculates the chart again; it is drawn anew after the pause.
  await new Promise((resolve) => setTimeout(resolve, 500));
  await chartDrawn(app);
});

test('a saved chart comes back after a restart, with its thumbnail', async (app) => {
  await clickText(app, '.mv-plots-actions button', 'Guardar gráfico');
  await eventually(() => app.execute("return !!document.querySelector('.mv-plot-save-form input');"));
  await setField(app, '.mv-plot-save-form input', 'Filas por ciudad');
  await clickText(app, '.mv-plot-save-form button', 'Guardar');
  await eventually(async () => (await text(app, '.mv-plot-save')) === 'Guardado ✓');
  // Let the auto-save write the view before the program goes away.
  await eventually(async () => !(await text(app, '.mv-save-state'))?.includes('Guardando'), { timeout: 10000 }).catch(() => {});
  await new Promise((resolve) => setTimeout(resolve, 1500));

  await app.restart();
  const restored = await eventually(async () => (await activeLabel(app)) === 'graficos.csv', { timeout: 20000 }).then(
    () => true,
    () => false,
  );
  if (!restored) await openFile(app, file);
  await chartDrawn(app);
  assert.equal(await kind(app), 'bar');
  assert.equal(await text(app, '.mv-plot-save'), 'Guardado ✓');
  await clickText(app, '.mv-plots-actions button', 'Galería');
  await eventually(() => app.execute("return !!document.querySelector('.mv-plot-saved-card');"), { timeout: 10000 });
  assert.deepEqual(await texts(app, '.mv-plot-saved-open strong'), ['Filas por ciudad']);
  assert.equal(await app.execute("return document.querySelector('.mv-plot-saved-open img').src.startsWith('data:image/png;base64,');"), true);
  await app.screenshot('charts-gallery');
  await app.execute("document.querySelector('.mv-plot-saved-open').click();");
  await chartDrawn(app);
});

async function preferences(app, language, theme) {
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(() => app.execute("const d = document.querySelector('.mv-settings-dialog'); return !!d && d.open;"));
  await chooseSetting(app, 0, language);
  await eventually(async () => (await text(app, '#mv-settings-title')) === (language === 'en' ? 'Settings' : 'Ajustes'));
  await chooseSetting(app, 1, theme);
  await eventually(async () => (await app.execute("return document.documentElement.getAttribute('data-theme');")) === (theme === 'dark' ? 'dark' : 'light'));
  await app.session.click(await app.session.find('.mv-settings-footer button'));
  await eventually(() => app.execute("return document.querySelector('.mv-settings-dialog') === null;"));
}

test('the charts view in English and in the dark theme', async (app) => {
  await preferences(app, 'en', 'dark');
  await eventually(async () => (await text(app, '.mv-plots-title strong')) === 'Charts');
  assert.deepEqual((await texts(app, '.mv-plots-actions > button')).slice(0, 2), ['Gallery', 'Saved ✓']);
  assert.deepEqual(await texts(app, '.mv-plot-settings-tabs button'), ['Data', 'Design', 'Annotations']);
  await chartDrawn(app);
  await app.screenshot('charts-bar-english-dark');
  await clickText(app, '.mv-plots-actions button', 'Gallery');
  await eventually(async () => (await text(app, '.mv-plot-staging h2')) === 'Select variables to analyze');
  await app.screenshot('charts-gallery-english-dark');
  // A chart started now takes the dark theme.
  await startFamily(app, 'box');
  await chartDrawn(app);
  assert.equal(await app.execute("return getComputedStyle(document.querySelector('.mv-plot-renderer')).backgroundColor;"), 'rgb(32, 34, 35)');
  await app.screenshot('charts-box-english-dark');
  await clickText(app, '.mv-plots-actions button', 'Gallery');
  await preferences(app, 'es', 'system');
  await closeAllTabs(app);
});

// Timing only by hand, on a large file.
const big = process.env.MURVANTO_E2E_BIG_PARQUET;
const bigColumn = process.env.MURVANTO_E2E_BIG_CHART_COLUMN;
const noBigFile = !big
  ? 'MURVANTO_E2E_BIG_PARQUET names no file'
  : !fs.existsSync(big)
    ? `${big} does not exist`
    : !bigColumn
      ? 'MURVANTO_E2E_BIG_CHART_COLUMN names no column'
      : false;

test('a chart of a large Parquet file draws quickly and redraws after a setting change', { skip: noBigFile, timeout: 300000 }, async (app) => {
  await closeAllTabs(app);
  await openFile(app, big, { timeout: 120000 });
  // A view saved by an earlier run may come back on the charts.
  await clickText(app, '.mv-workspace-toolbar button', '▤ Tabla');
  await eventually(async () => (await app.session.findAll(`[aria-label="Opciones de ${bigColumn}"]`)).length === 1, { timeout: 120000 });
  // "Abrir en Gráficos" hides the variable panel, and that view is saved
  // beside the file: show the panel again for its first distributions.
  await app.execute(
    "const b = [...document.querySelectorAll('.mv-workspace-toolbar button')].find((e) => e.textContent.trim() === '☷ Variables'); if (b && b.getAttribute('aria-pressed') !== 'true') b.click();",
  );
  // The variable panel's first distributions run first, so that the chart's
  // query does not wait behind them.
  await eventually(async () => (await app.session.findAll('.mv-variable-list[aria-busy="false"]')).length === 1, { timeout: 120000, interval: 100 });
  // From the action to a chart drawn from the answer: the spinner must have
  // been shown and gone, and a canvas drawn after it.
  const watch = `
    window.__e2eChart = { start: performance.now() };
    const seen = () => {
      const times = window.__e2eChart;
      const spinner = document.querySelector('.mv-plot-spinner');
      if (spinner && !times.busy) times.busy = performance.now();
      if (times.busy && !spinner && !times.answered) times.answered = performance.now();
      if (times.answered && !times.drawn && document.querySelector('.mv-plot-vega canvas')) times.drawn = performance.now();
    };
    window.__e2eChartObserver?.disconnect();
    window.__e2eChartObserver = new MutationObserver(seen);
    window.__e2eChartObserver.observe(document.body, { subtree: true, childList: true });`;
  const elapsed = async () => {
    await eventually(() => app.execute('return !!window.__e2eChart.drawn;'), { timeout: 60000, interval: 20 }).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await app.execute('return window.__e2eChart;'))}`);
    });
    // The canvas is in the page; its first frame is painted on the next animation frame.
    return app.session.executeAsync(
      `const done = arguments[0];
       requestAnimationFrame(() => {
         const times = window.__e2eChart;
         done({ total: times.drawn - times.start, calculating: times.answered - times.busy, drawing: times.drawn - times.answered });
       });`,
    );
  };
  await app.execute(`document.querySelector('[aria-label="Opciones de ${bigColumn}"]').click();`);
  await eventually(() => app.execute("return !!document.querySelector('.mv-header-menu-popup');"));
  // The clock starts with the click on the menu entry, in the page.
  await app.execute(watch);
  await clickText(app, '.mv-header-menu-popup [role="menuitem"]', 'Abrir en Gráficos');
  const first = await elapsed();
  await chartDrawn(app);
  await app.execute(watch);
  await app.execute(
    "const t = [...document.querySelectorAll('.mv-plot-toggle')].find((l) => l.textContent === 'Orden descendente'); t.querySelector('input').click();",
  );
  const redraw = await elapsed();
  // The same request straight to the backend, for the share of the query.
  const datasetId = (await app.invoke('open_dataset', { path: big, sheet: null })).value.id;
  const request = {
    datasetId,
    filters: [],
    mode: 'aggregate',
    dimensions: [{ column: bigColumn, binning: 'exact', bins: 24, interval: 'month' }],
    measures: [{ stat: 'count', percentile: 0.9, value: '' }, { stat: 'count' }],
    limit: 5000,
    includeMissing: false,
    sort: 'natural',
    descending: true,
  };
  // Timed inside the page, without the driver's round trip.
  const timed = () =>
    app.session.executeAsync(
      `const [request, done] = arguments;
       const start = performance.now();
       ${PAGE_CALL}('query_plot', { request }).then(
         (answer) => done({ ok: true, ms: performance.now() - start, rows: answer.rows.length }),
         (error) => done({ ok: false, error: String(error && error.message) }));`,
      request,
    );
  const answer = await timed();
  const again = await timed();
  assert.equal(answer.ok, true, answer.error);
  const figures = (times) => `${times.total.toFixed(0)} ms (spinner shown ${times.calculating.toFixed(0)} ms, drawing ${times.drawing.toFixed(0)} ms)`;
  console.log(`chart timing: first chart ${figures(first)}, redraw after a setting change ${figures(redraw)}, query_plot alone ${Math.round(answer.ms)} ms then ${Math.round(again.ms)} ms`);
  await app.screenshot('charts-large');
  await closeAllTabs(app);
});
