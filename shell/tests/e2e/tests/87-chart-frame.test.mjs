// The chart frame in the real window, driven with the real pointer and keys:
// the resize box's drag (also height-only and cancelled), arrow keys, zoom
// buttons and double click keep the box at the chart's width and its handle at
// the chart's corner; the tooltip follows the pointer; a Shift-drag over a
// scatter filters both axes; the charts view's menus and save form close on
// Escape and outside presses without leaving the view; the axis range inputs
// fit the settings panel. Then the same in English and dark, where a chart
// drawn before the switch follows the theme. Leaves no tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { assert, chartDrawn, chooseSetting, clickText, closeAllTabs, eventually, openFile, test } from '../harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ROWS = 700;
const CITIES = 7;

function writeCsv(app) {
  const file = path.join(app.work, 'marco.csv');
  const lines = ['id,ciudad,importe,precio'];
  for (let index = 0; index < ROWS; index += 1) lines.push(`${index},Ciudad ${index % CITIES},${index},${index * 2 + (index % 5)}`);
  fs.writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

const text = (app, css) => app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const texts = (app, css) => app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);
const inCharts = (app) => app.execute("return !!document.querySelector('.mv-plots') && !document.querySelector('.mv-table-region');");

// Waits until the chart is drawn at the given size (the canvas follows the
// configuration once the new size was applied and the chart redrawn).
const drawnAt = (app, width, height) =>
  eventually(
    async () => {
      const shape = await geometry(app);
      return shape.renderer && Math.abs(shape.renderer.width - width) <= 1 && Math.abs(shape.canvasHeight - height) <= 1 && shape;
    },
    { timeout: 20000 },
  ).catch(async (error) => {
    throw new Error(`${error.message}: wanted ${width}×${height}, shown ${JSON.stringify(await geometry(app))}`);
  });

// Where the box, the drawn chart, its handle and zoom buttons are.
const geometry = (app) =>
  app.execute(`
    const rect = (css) => { const e = document.querySelector(css); if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width }; };
    const box = document.querySelector('.mv-plot-resize-box');
    const canvas = document.querySelector('.mv-plot-vega canvas');
    return {
      box: rect('.mv-plot-resize-box'),
      region: rect('.mv-plot-canvas-region'),
      renderer: rect('.mv-plot-renderer'),
      handle: rect('.mv-plot-resize-handle'),
      zoom: rect('.mv-plot-zoom'),
      styleWidth: box ? box.style.width : null,
      resizing: !!box && box.classList.contains('mv-plot-resizing'),
      outline: box ? box.style.getPropertyValue('--plot-resize-height') : null,
      canvasHeight: canvas ? canvas.getBoundingClientRect().height : 0,
    };`);

// The handle sits at the drawn chart's bottom right corner, the zoom buttons
// beside it, and the box is as wide as the chart.
function assertCorner(shape, width) {
  const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1.5, `${what}: ${a} is not ${b} (${JSON.stringify(shape)})`);
  near(shape.box.width, width, 'box width');
  near(shape.renderer.width, width, 'chart width');
  near(shape.handle.right, shape.renderer.right, 'handle at the right edge of the chart');
  assert.ok(shape.handle.top >= shape.renderer.bottom - 1, `handle under the chart (${JSON.stringify(shape)})`);
  near(shape.zoom.right, shape.box.right - 30, 'zoom buttons beside the handle');
  assert.ok(shape.box.width < shape.region.width - 20 || width >= shape.region.width - 40, `box spread over the region (${JSON.stringify(shape)})`);
}

// An element as a pointer origin, scrolled into view first (a wide chart makes its region scroll).
async function element(app, css) {
  const found = await app.session.find(css);
  await app.execute("arguments[0].scrollIntoView({ block: 'nearest', inline: 'nearest' });", { [ELEMENT]: found });
  return { [ELEMENT]: found };
}
const perform = async (app, actions) => app.session.call('POST', '/actions', { actions });
const release = (app) => app.session.call('DELETE', '/actions');
const mouse = (actions) => ({ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions });
const keys = (actions) => ({ type: 'key', id: 'keyboard', actions });

async function pressKey(app, value) {
  await perform(app, [keys([{ type: 'keyDown', value }, { type: 'keyUp', value }])]);
  await release(app);
}
const ESCAPE = '\uE00C';

// Presses the handle and moves the pointer by (dx, dy), leaving the button down.
async function startDrag(app, dx, dy) {
  const handle = await element(app, '.mv-plot-resize-handle');
  await perform(app, [
    mouse([
      { type: 'pointerMove', origin: handle, x: 0, y: 0, duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', origin: 'pointer', x: Math.round(dx / 2), y: Math.round(dy / 2), duration: 50 },
      { type: 'pointerMove', origin: 'pointer', x: dx - Math.round(dx / 2), y: dy - Math.round(dy / 2), duration: 50 },
    ]),
  ]);
}
async function endDrag(app) {
  await perform(app, [mouse([{ type: 'pointerUp', button: 0 }])]);
  await release(app);
}

async function clickAt(app, css, x = 0, y = 0, clicks = 1) {
  const origin = await element(app, css);
  const presses = Array.from({ length: clicks }, () => [
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ]).flat();
  await perform(app, [mouse([{ type: 'pointerMove', origin, x, y, duration: 0 }, ...presses])]);
  await release(app);
}

let file;
let fitted;

test('a drag of the handle resizes the chart and keeps the handle at its corner', async (app) => {
  file = writeCsv(app);
  await openFile(app, file);
  await eventually(async () => (await app.session.findAll('[aria-label="Opciones de ciudad"]')).length === 1, { timeout: 20000 });
  await app.execute(`document.querySelector('[aria-label="Opciones de ciudad"]').click();`);
  await clickText(app, '.mv-header-menu-popup [role="menuitem"]', 'Abrir en Gráficos');
  await chartDrawn(app);
  const first = await drawnAt(app, (await geometry(app)).box.width, 430);
  fitted = first.box.width;
  assertCorner(first, fitted);

  await startDrag(app, -60, 40);
  const during = await geometry(app);
  assert.equal(during.resizing, true);
  assert.equal(during.styleWidth, `${fitted - 60}px`);
  assert.equal(during.outline, '470px');
  await endDrag(app);
  const after = await drawnAt(app, fitted - 60, 470);
  assert.equal(after.resizing, false);
  assert.equal(after.outline, '');
  assertCorner(after, fitted - 60);
});

test('a height-only drag keeps the box at the chart width', async (app) => {
  await startDrag(app, 0, 50);
  await endDrag(app);
  assertCorner(await drawnAt(app, fitted - 60, 520), fitted - 60);
});

test('a cancelled drag restores the width and applies nothing', async (app) => {
  await startDrag(app, 80, -40);
  assert.equal((await geometry(app)).styleWidth, `${fitted + 20}px`);
  // A mouse cannot cancel a drag; the system does (a lost grab): told as the
  // system tells it, in the middle of the real drag.
  await app.execute("document.querySelector('.mv-plot-resize-handle').dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 1 }));");
  const cancelled = await geometry(app);
  assert.equal(cancelled.resizing, false);
  assert.equal(cancelled.styleWidth, `${fitted - 60}px`);
  await endDrag(app);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assertCorner(await drawnAt(app, fitted - 60, 520), fitted - 60);
});

test('the arrow keys, the zoom buttons and a double click resize the chart', async (app) => {
  await app.execute("document.querySelector('.mv-plot-resize-handle').focus();");
  await pressKey(app, '\uE014'); // right
  await drawnAt(app, fitted - 50, 520);
  await pressKey(app, '\uE015'); // down
  assertCorner(await drawnAt(app, fitted - 50, 530), fitted - 50);
  await pressKey(app, '\uE012'); // left
  await pressKey(app, '\uE013'); // up
  assertCorner(await drawnAt(app, fitted - 60, 520), fitted - 60);

  const wide = Math.round((fitted - 60) * 1.1);
  await clickAt(app, '.mv-plot-zoom button:last-child');
  assertCorner(await drawnAt(app, wide, Math.round(520 * 1.1)), wide);
  await clickAt(app, '.mv-plot-zoom button:first-child');
  const back = Math.round(wide * 0.9);
  assertCorner(await drawnAt(app, back, Math.round(Math.round(520 * 1.1) * 0.9)), back);

  await clickAt(app, '.mv-plot-resize-handle', 0, 0, 2);
  assertCorner(await drawnAt(app, fitted, 430), fitted);
  await app.screenshot('chart-frame-fitted');
});

test('the tooltip follows the pointer over a bar and goes when it leaves', async (app) => {
  const canvas = await element(app, '.mv-plot-vega canvas');
  await perform(app, [
    mouse([
      { type: 'pointerMove', origin: canvas, x: 0, y: 60, duration: 0 },
      { type: 'pointerMove', origin: canvas, x: 2, y: 60, duration: 50 },
    ]),
  ]);
  await eventually(async () => (await texts(app, '.mv-plot-tooltip span')).includes('ciudad'), { timeout: 10000 });
  const lines = await texts(app, '.mv-plot-tooltip div');
  assert.ok(lines.some((line) => /^ciudadCiudad \d$/.test(line)), lines.join(' | '));
  assert.ok(lines.some((line) => line === `Filas${ROWS / CITIES}`), lines.join(' | '));
  await perform(app, [mouse([{ type: 'pointerMove', origin: await element(app, '.mv-plots-toolbar strong'), x: 0, y: 0, duration: 50 }])]);
  await release(app);
  await eventually(async () => (await app.session.findAll('.mv-plot-tooltip')).length === 0);
});

// The gallery with these variables staged, in order.
async function stage(app, names) {
  await clickText(app, '.mv-plots-actions button', 'Galería');
  await eventually(() => app.execute("return !!document.querySelector('.mv-plot-staging');"));
  while (await app.execute("const b = document.querySelector('.mv-plot-staged button[aria-label^=\"Quitar\"]'); if (b) b.click(); return !!b;"));
  for (const [index, name] of names.entries()) {
    await app.execute(`document.querySelectorAll('.mv-plot-staging .mv-variable-picker-trigger')[arguments[0]].click();`, index);
    await clickText(app, '.mv-variable-picker-popup [role="option"]', name);
  }
  await eventually(async () => (await texts(app, '.mv-plot-staged .mv-variable-picker-value')).slice(0, -1).join() === names.join());
}

test('a Shift-drag over a scatter filters both axes', async (app) => {
  await stage(app, ['importe', 'precio']);
  await app.execute(`document.querySelector('.mv-plot-gallery-card[data-family="scatter"] .mv-plot-gallery-primary').click();`);
  await chartDrawn(app);
  const canvas = await element(app, '.mv-plot-vega canvas');
  await app.execute("document.querySelector('.mv-plot-vega canvas').scrollIntoView({ block: 'center' });");
  await perform(app, [
    keys([{ type: 'keyDown', value: '\uE008' }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: '\uE008' }]),
    mouse([
      { type: 'pointerMove', origin: canvas, x: -120, y: -80, duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', origin: canvas, x: 60, y: 60, duration: 150 },
      { type: 'pointerUp', button: 0 },
    ]),
  ]);
  await release(app);
  await eventually(async () => {
    const chips = await texts(app, '.mv-filter-chip');
    return chips.some((chip) => chip.includes('importe')) && chips.some((chip) => chip.includes('precio'));
  }, { timeout: 10000 });
  await app.session.click(await app.session.find('.mv-clear-filters'));
  await eventually(async () => (await texts(app, '.mv-filter-chip')).length === 0, { timeout: 10000 });
  await chartDrawn(app);
  // Back to a bar chart of the cities for the cases that follow.
  await stage(app, ['ciudad']);
  await app.execute(`document.querySelector('.mv-plot-gallery-card[data-family="bar"] .mv-plot-gallery-primary').click();`);
  await chartDrawn(app);
});

// Opens a menu of the charts view with a real click on its summary.
async function openMenu(app, css) {
  await clickAt(app, `${css} > summary`);
  await eventually(() => app.execute('return document.querySelector(arguments[0]).open;', css));
}
const menuOpen = (app, css) => app.execute('return document.querySelector(arguments[0]).open;', css);

async function menusClose(app) {
  const export_ = '.mv-plot-export';
  await openMenu(app, export_);
  await pressKey(app, ESCAPE);
  await eventually(async () => !(await menuOpen(app, export_)));
  assert.equal(await inCharts(app), true, 'Escape in the export menu left the charts view');

  await openMenu(app, export_);
  await clickAt(app, '.mv-plots-title strong');
  await eventually(async () => !(await menuOpen(app, export_)));

  const axis = '.mv-plot-axis-pill .mv-plot-axis-detail';
  await openMenu(app, axis);
  await pressKey(app, ESCAPE);
  await eventually(async () => !(await menuOpen(app, axis)));
  assert.equal(await inCharts(app), true, 'Escape in an axis menu left the charts view');

  // One menu open at a time.
  await openMenu(app, axis);
  await openMenu(app, export_);
  assert.equal(await menuOpen(app, axis), false);
  await pressKey(app, ESCAPE);

  await clickAt(app, '.mv-plot-save');
  await eventually(() => app.execute("return document.activeElement === document.querySelector('.mv-plot-save-form input');"));
  await pressKey(app, ESCAPE);
  await eventually(async () => (await app.session.findAll('.mv-plot-save-form')).length === 0);
  assert.equal(await inCharts(app), true, 'Escape in the save form left the charts view');
}

test('the menus and the save form close on Escape and outside presses, in the charts view', async (app) => {
  await menusClose(app);
});

test("the axis range inputs fit the settings panel", async (app) => {
  await app.execute("document.querySelectorAll('.mv-plot-settings-tabs button')[1].click();");
  const sides = await eventually(() =>
    app.execute(`
      const panel = document.querySelector('.mv-plot-settings');
      const inputs = [...document.querySelectorAll('.mv-plot-pair input')];
      if (!panel || inputs.length === 0) return null;
      const right = panel.getBoundingClientRect().right;
      return inputs.map((input) => ({ name: input.getAttribute('aria-label'), over: input.getBoundingClientRect().right - right }));`),
  );
  assert.ok(sides.every((side) => side.over <= 0), JSON.stringify(sides));
  await app.execute("document.querySelectorAll('.mv-plot-settings-tabs button')[0].click();");
});

async function preferences(app, language, theme) {
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(() => app.execute("const d = document.querySelector('.mv-settings-dialog'); return !!d && d.open;"));
  await chooseSetting(app, 0, language);
  await chooseSetting(app, 1, theme);
  await eventually(async () => (await app.execute("return document.documentElement.getAttribute('data-theme');")) === (theme === 'dark' ? 'dark' : 'light'));
  await app.session.click(await app.session.find('.mv-settings-footer button'));
  await eventually(() => app.execute("return document.querySelector('.mv-settings-dialog') === null;"));
}

test('in English and dark the chart drawn before follows the theme, and the box and menus behave the same', async (app) => {
  await preferences(app, 'es', 'light');
  await chartDrawn(app);
  const background = () => app.execute("return getComputedStyle(document.querySelector('.mv-plot-renderer')).backgroundColor;");
  assert.equal(await background(), 'rgb(255, 255, 255)');
  await preferences(app, 'en', 'dark');
  await eventually(async () => (await background()) === 'rgb(32, 34, 35)', { timeout: 10000 });
  await chartDrawn(app);
  assert.deepEqual(
    await app.execute("return [...document.querySelectorAll('.mv-plot-zoom, .mv-plot-zoom button, .mv-plot-resize-handle')].map((e) => e.getAttribute('aria-label'));"),
    ['Chart zoom', 'Zoom out of chart', 'Zoom in on chart', 'Resize chart'],
  );
  const start = await drawnAt(app, (await geometry(app)).box.width, 430);
  await startDrag(app, 0, 60);
  await endDrag(app);
  assertCorner(await drawnAt(app, start.box.width, 490), start.box.width);
  await menusClose(app);
  await app.screenshot('chart-frame-english-dark');
  await pressKey(app, ESCAPE);
  await eventually(() => app.execute("return !!document.querySelector('.mv-table-region');"), { timeout: 10000 });
  await preferences(app, 'es', 'system');
  await closeAllTabs(app);
});
