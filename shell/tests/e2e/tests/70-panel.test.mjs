// The variable panel in the real window over a real CSV: a category bar sets a
// filter (chip, count and refreshed distributions), a brush on a histogram
// sets a numeric range, and clearing brings every row back. With
// MURVANTO_E2E_BIG_PARQUET pointing at a large Parquet file it also times the
// first distributions after the table's first page. Leaves no tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { assert, closeAllTabs, eventually, test } from '../harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ROWS = 2100;
const CITIES = 7;

const texts = (app, css) => app.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, css);
const activeLabel = (app) =>
  app.execute("const e = document.querySelector('.mv-dataset-tab.is-active .mv-dataset-tab-label'); return e ? e.textContent : null;");

// The card of a variable, found by its shown name.
const CARD = `const card = [...document.querySelectorAll('.mv-variable')].find(
  (c) => c.querySelector('.mv-variable-name')?.textContent === arguments[0]);`;

const barsOf = (app, name) =>
  app.execute(
    `${CARD} if (!card) return null;
     return [...card.querySelectorAll('.mv-category-bar')].map((b) => ({
       label: b.querySelector('.mv-bar-label').textContent,
       value: b.querySelector('.mv-bar-value').textContent,
       pressed: b.getAttribute('aria-pressed'),
       background: !!b.querySelector('.mv-bar-background'),
     }));`,
    name,
  );

const countText = (app) => app.execute("const e = document.querySelector('.mv-count'); return e ? e.textContent : null;");
const plain = (text) => Number(String(text).replace(/[^\d]/g, ''));

function writeCsv(app) {
  const file = path.join(app.work, 'panel.csv');
  const lines = ['id,ciudad,segmento,importe,fecha'];
  const day = Date.UTC(2024, 0, 1);
  for (let index = 0; index < ROWS; index += 1) {
    const date = new Date(day + (index % 366) * 86400000).toISOString().slice(0, 10);
    lines.push(`${index},Ciudad ${index % CITIES},${index % 3 === 0 ? 'A' : 'B'},${index},${date}`);
  }
  fs.writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

// Drags across a histogram with the real pointer, from a quarter of its width to the middle.
async function brush(app, name) {
  const canvasIndex = await app.execute(
    `${CARD} return [...document.querySelectorAll('.mv-histogram-chart canvas')].indexOf(card.querySelector('.mv-histogram-chart canvas'));`,
    name,
  );
  const canvas = (await app.session.findAll('.mv-histogram-chart canvas'))[canvasIndex];
  const rect = await app.execute(
    "arguments[0].scrollIntoView({ block: 'center' }); const r = arguments[0].getBoundingClientRect(); return { width: r.width, height: r.height };",
    { [ELEMENT]: canvas },
  );
  const origin = { [ELEMENT]: canvas };
  // Offsets from the canvas centre, which lies inside the plot: from a quarter
  // of the width to the middle.
  const y = 4;
  const from = Math.round(-rect.width / 4);
  await app.session.call('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin, x: from, y, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin, x: from + 20, y, duration: 100 },
          { type: 'pointerMove', origin, x: 10, y, duration: 200 },
          { type: 'pause', duration: 60 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await app.session.call('DELETE', '/actions');
}

let file;

test('opening a CSV shows a card per variable with its distribution', async (app) => {
  file = writeCsv(app);
  await eventually(async () => (await app.session.findAll('.mv-empty .mv-primary')).length === 1, { timeout: 10000 });
  app.setDialogAnswers([file]);
  await app.session.click(await app.session.find('.mv-empty .mv-primary'));
  await eventually(async () => (await activeLabel(app)) === 'panel.csv', { timeout: 20000 });
  await eventually(async () => (await barsOf(app, 'ciudad'))?.length === CITIES, { timeout: 20000 });
  // Cards are drawn near the visible part only; once measured, all five fit.
  await eventually(async () => (await texts(app, '.mv-variable-name')).join() === 'id,ciudad,segmento,importe,fecha', { timeout: 10000 });
  assert.equal((await texts(app, '.mv-panel-heading h2'))[0], 'Variables 5');
  const cities = await barsOf(app, 'ciudad');
  assert.deepEqual(cities.map((bar) => plain(bar.value)), Array(CITIES).fill(ROWS / CITIES));
  // Numbers draw as a histogram on a canvas.
  await eventually(
    () => app.execute(`${CARD} return !!card && !!card.querySelector('.mv-histogram-chart canvas');`, 'importe'),
    { timeout: 20000 },
  );
  // Dates too, on a time axis.
  await eventually(
    () => app.execute(`${CARD} return !!card && !!card.querySelector('.mv-histogram-chart canvas');`, 'fecha'),
    { timeout: 20000 },
  );
  assert.equal(await app.execute(`${CARD} return card.querySelector('.mv-type-badge').textContent;`, 'fecha'), '◷');
  assert.equal(await app.execute("return document.querySelectorAll('.mv-chart-error').length;"), 0);
  assert.equal(await app.execute("return document.querySelector('.mv-sampling-status').textContent;"), `Exacto · ${ROWS.toLocaleString('es-ES')}`);
});

test('a click on a category bar filters: chip, count and refreshed distributions', async (app) => {
  const index = await app.execute(
    `${CARD} return [...document.querySelectorAll('.mv-category-bar')].indexOf(card.querySelector('.mv-category-bar'));`,
    'ciudad',
  );
  const clicked = (await barsOf(app, 'ciudad'))[0].label;
  await app.session.click((await app.session.findAll('.mv-category-bar'))[index]);
  await eventually(async () => (await texts(app, '.mv-filter-chip')).length === 1, { timeout: 10000 });
  assert.match((await texts(app, '.mv-filter-chip'))[0], /ciudad/);
  const expected = ROWS / CITIES;
  await eventually(async () => plain((await countText(app))?.split('de')[0]) === expected, { timeout: 10000 });

  // The other cards are fetched again under the filter: the segment counts
  // add up to the selection, and the grey all-rows bars appear behind them.
  await eventually(
    async () => {
      const bars = await barsOf(app, 'segmento');
      return bars?.length === 2 && bars.every((bar) => bar.background) && bars.reduce((sum, bar) => sum + plain(bar.value), 0) === expected;
    },
    { timeout: 15000 },
  );
  const cities = await barsOf(app, 'ciudad');
  assert.equal(cities.find((bar) => bar.label === clicked).pressed, 'true');
  assert.equal(await app.execute(`${CARD} return card.classList.contains('has-filter');`, 'ciudad'), true);
  await eventually(async () => (await app.session.findAll('.mv-significant-items li')).length > 0, { timeout: 10000 });
});

test('a brush across the histogram sets a numeric range filter', async (app) => {
  await brush(app, 'importe');
  await eventually(async () => (await texts(app, '.mv-filter-chip')).length === 2, { timeout: 10000 });
  const chip = (await texts(app, '.mv-filter-chip')).find((text) => text.includes('importe'));
  assert.ok(chip, `chips: ${await texts(app, '.mv-filter-chip')}`);
  await eventually(async () => (await app.execute(`${CARD} return card.querySelectorAll('.mv-range-label').length;`, 'importe')) === 2, {
    timeout: 10000,
  });
  assert.equal(await app.execute(`${CARD} return card.classList.contains('has-filter');`, 'importe'), true);
  // Both filters hold: fewer rows than the category alone.
  await eventually(async () => plain((await countText(app))?.split('de')[0]) < ROWS / CITIES, { timeout: 10000 });
  await eventually(async () => (await app.session.findAll('.mv-variable-list[aria-busy="false"]')).length === 1, { timeout: 10000 });
  await app.screenshot('panel-filtered');
});

test('a brush across a date histogram sets a date range filter', async (app) => {
  await brush(app, 'fecha');
  await eventually(async () => (await texts(app, '.mv-filter-chip')).some((text) => text.includes('fecha')), { timeout: 10000 });
  await eventually(async () => (await app.execute(`${CARD} return card.querySelectorAll('.mv-range-label').length;`, 'fecha')) === 2, {
    timeout: 10000,
  });
  const labels = await app.execute(`${CARD} return [...card.querySelectorAll('.mv-range-label')].map((l) => l.getAttribute('aria-label'));`, 'fecha');
  for (const label of labels) assert.match(label, /^Editar (mínimo|máximo) de fecha: 2024-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
});

test('clearing the filters brings back every row and the unfiltered charts', async (app) => {
  await app.session.click(await app.session.find('.mv-clear-filters'));
  await eventually(async () => (await texts(app, '.mv-filter-chip')).length === 0, { timeout: 10000 });
  await eventually(async () => plain((await countText(app))?.split('de')[0]) === ROWS, { timeout: 10000 });
  await eventually(
    async () => {
      const bars = await barsOf(app, 'ciudad');
      return bars?.length === CITIES && bars.every((bar) => !bar.background && bar.pressed === 'false' && plain(bar.value) === ROWS / CITIES);
    },
    { timeout: 15000 },
  );
  assert.equal(await app.execute("return document.querySelector('.mv-significant') === null;"), true);
  assert.equal(await app.execute(`${CARD} return card.querySelectorAll('.mv-range-label').length;`, 'importe'), 0);
  await app.screenshot('panel-unfiltered');
});

// Timing only by hand, on a large file.
const big = process.env.MURVANTO_E2E_BIG_PARQUET;
const noBigFile = !big ? 'MURVANTO_E2E_BIG_PARQUET names no file' : !fs.existsSync(big) ? `${big} does not exist` : false;

test('the first distributions of a large Parquet file follow its first page quickly', { skip: noBigFile }, async (app) => {
  await app.execute(`
    window.__e2ePanelTimes = {};
    const note = () => {
      const times = window.__e2ePanelTimes;
      if (!times.page && document.querySelector('.mv-row-number')) times.page = performance.now();
      if (!times.chart && document.querySelector('.mv-category-bar, .mv-histogram-chart canvas')) times.chart = performance.now();
    };
    window.__e2ePanelObserver = new MutationObserver(note);
    window.__e2ePanelObserver.observe(document.body, { subtree: true, childList: true });`);
  await closeAllTabs(app);
  await eventually(async () => (await app.session.findAll('.mv-empty .mv-primary')).length === 1, { timeout: 10000 });
  app.setDialogAnswers([big]);
  await app.execute('window.__e2ePanelTimes = {};');
  await app.session.click(await app.session.find('.mv-empty .mv-primary'));
  await eventually(async () => (await app.execute('return !!window.__e2ePanelTimes.chart && !!window.__e2ePanelTimes.page;')), {
    timeout: 120000,
    interval: 20,
  });
  const times = await app.execute('window.__e2ePanelObserver.disconnect(); return window.__e2ePanelTimes;');
  console.log(`first page to first distributions: ${Math.round(times.chart - times.page)} ms`);
  await app.screenshot('panel-large');
  await closeAllTabs(app);
});

test('leaves no tab behind', async (app) => {
  await closeAllTabs(app);
  assert.equal((await app.session.findAll('.mv-dataset-tab')).length, 0);
});
