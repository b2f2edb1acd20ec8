// Dataset tabs in the real window: a CSV opened through the open dialog with
// its progress phases, the tabs kept across a reload of the page, and closing
// them down to the empty state, and ten tabs overflowing the bar. Leaves no
// tab behind for later files.
import fs from 'node:fs';
import path from 'node:path';
import { assert, eventually, test } from '../harness.mjs';

const texts = (app, css) => app.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, css);
const activeLabel = (app) =>
  app.execute("const e = document.querySelector('.mv-dataset-tab.is-active .mv-dataset-tab-label'); return e ? e.textContent : null;");
const stored = (app, key) => app.execute('return localStorage.getItem(arguments[0]);', key);

function writeCsv(app, name, rows) {
  const file = path.join(app.work, name);
  const lines = ['id,ciudad,importe'];
  for (let index = 0; index < rows; index += 1) lines.push(`${index},Ciudad ${index % 7},${(index * 1.25).toFixed(2)}`);
  fs.writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

// Notes every phase the progress panel shows, since an opening of a small
// file is over faster than a poll.
const watchPanel = (app) =>
  app.execute(`
    window.__e2ePhases = [];
    new MutationObserver(() => {
      const panel = document.querySelector('.mv-open-progress');
      const phase = panel && panel.getAttribute('data-phase');
      if (phase && window.__e2ePhases.at(-1) !== phase) window.__e2ePhases.push(phase);
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });`);

async function waitForTab(app, file) {
  await eventually(async () => (await activeLabel(app)) === path.basename(file), { timeout: 20000 });
}

async function openThroughMenu(app, file) {
  app.setDialogAnswers([file]);
  await app.session.click(await app.session.find('.mv-add-dataset'));
  await eventually(async () => (await app.session.findAll('.mv-add-options')).length === 1);
  await app.session.click((await app.session.findAll('.mv-add-options button'))[0]);
  await waitForTab(app, file);
}

async function reloadPage(app) {
  await app.execute('window.__e2eBeforeReload = true; setTimeout(() => location.reload(), 0);');
  await eventually(async () => (await app.execute('return window.__e2eBeforeReload === undefined;').catch(() => false)) === true, {
    timeout: 10000,
  });
  await app.ready();
}

let first;
let second;

test('a CSV picked in the open dialog opens as a tab, with the progress phases', async (app) => {
  first = writeCsv(app, 'ventas.csv', 3000);
  await eventually(async () => (await app.session.findAll('.mv-empty .mv-primary')).length === 1);
  assert.deepEqual(await texts(app, '.mv-dataset-tab'), []);
  await app.listen();
  await watchPanel(app);
  app.setDialogAnswers([first]);
  await app.session.click(await app.session.find('.mv-empty .mv-primary'));
  await waitForTab(app, first);

  const phases = (await app.events())
    .filter((entry) => entry.event === 'dataset-open-progress')
    .map((entry) => entry.payload.phase);
  assert.deepEqual(phases.filter((phase, index) => phases.indexOf(phase) === index), [
    'selected',
    'inspect',
    'import',
    'prepare',
    'restore',
    'ready',
  ]);
  const progress = (await app.events()).find((entry) => entry.event === 'dataset-open-progress').payload;
  assert.equal(progress.sourceBytes, fs.statSync(first).size);
  const shown = await app.execute('return window.__e2ePhases;');
  // Phases that arrive together may be painted as one: the panel shows the
  // first phase or the one right after it, never a later one first.
  assert.ok(['selected', 'inspect'].includes(shown[0]), `panel phases: ${shown}`);
  assert.ok(shown.includes('ready') || shown.includes('restore') || shown.includes('prepare'), `panel phases: ${shown}`);
  assert.equal(await app.execute("return document.querySelector('.mv-open-progress') === null;"), true);

  const request = app.dialogRequests().at(-1);
  assert.deepEqual(request.filters?.[0]?.extensions, ['csv', 'xlsx', 'parquet', 'sav']);
  assert.equal(JSON.parse(await stored(app, 'murvanto.active-dataset.v1')).path, first);
  assert.equal(await stored(app, 'murvanto.last-opened-file.v1'), first);
  assert.deepEqual(JSON.parse(await stored(app, 'murvanto.open-datasets.v1')), [
    { key: JSON.stringify([first, null]), path: first, name: 'ventas.csv' },
  ]);
  await eventually(async () => (await texts(app, '.mv-tab-storage')).length === 1, { timeout: 10000 });
  assert.match((await texts(app, '.mv-tab-storage'))[0], /^Caché [\d,]+ MB$/);
  await app.screenshot('tabs-opened');
});

test('a second file is a second tab and the open dialog starts at the last file', async (app) => {
  second = writeCsv(app, 'clientes.csv', 50);
  await openThroughMenu(app, second);
  assert.deepEqual(await texts(app, '.mv-dataset-tab-label'), ['ventas.csv', 'clientes.csv']);
  assert.equal(app.dialogRequests().at(-1).defaultPath, first);
});

test('a dropped file opens as a tab; closing the active last tab shows its left neighbour', async (app) => {
  const dropped = writeCsv(app, 'notas ñ.csv', 10);
  await app.listen({ forward: true });
  assert.deepEqual(await app.invoke('shell:test_drop', { paths: [dropped, first], x: 300, y: 300 }), { ok: true, value: null });
  await waitForTab(app, dropped);
  assert.deepEqual(await texts(app, '.mv-dataset-tab-label'), ['ventas.csv', 'clientes.csv', 'notas ñ.csv']);
  const closeButtons = await app.session.findAll('.mv-close-tab');
  await app.session.click(closeButtons[2]);
  await eventually(async () => (await activeLabel(app)) === 'clientes.csv', { timeout: 20000 });
  assert.deepEqual(await texts(app, '.mv-dataset-tab-label'), ['ventas.csv', 'clientes.csv']);
});

test('reloading the page restores the tabs and reopens the last shown one', async (app) => {
  await reloadPage(app);
  await eventually(async () => (await activeLabel(app)) === 'clientes.csv', { timeout: 20000 });
  assert.deepEqual(await texts(app, '.mv-dataset-tab-label'), ['ventas.csv', 'clientes.csv']);
  // The view written at the first opening is in the project file.
  const opened = await app.invoke('open_dataset', { path: second, sheet: null, requestId: 'e2e-tabs-view' });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  const view = await app.invoke('load_view', { datasetId: opened.value.id });
  assert.equal(view.ok, true, JSON.stringify(view));
  assert.equal(view.value.formatVersion, 1);
  assert.deepEqual(view.value.columns.order, opened.value.columns.map((column) => column.id));
});

test('closing tabs: a tab that is not shown is only removed, the last close leads to the empty state', async (app) => {
  const closeButtons = await app.session.findAll('.mv-close-tab');
  assert.equal(closeButtons.length, 2);
  assert.equal(await app.execute("return document.querySelectorAll('.mv-close-tab')[0].getAttribute('aria-label');"), 'Cerrar ventas.csv');
  await app.session.click(closeButtons[0]);
  await eventually(async () => JSON.stringify(await texts(app, '.mv-dataset-tab-label')) === '["clientes.csv"]');
  assert.equal(await activeLabel(app), 'clientes.csv');
  assert.equal(JSON.parse(await stored(app, 'murvanto.active-dataset.v1')).path, second);

  await app.session.click(await app.session.find('.mv-close-tab'));
  await eventually(async () => (await texts(app, '.mv-dataset-tab')).length === 0);
  await eventually(async () => (await app.session.findAll('.mv-empty')).length === 1);
  assert.equal(await stored(app, 'murvanto.active-dataset.v1'), 'null');
  assert.equal(await stored(app, 'murvanto.open-datasets.v1'), '[]');
});

test('after every tab was closed a reload starts on the empty state', async (app) => {
  await reloadPage(app);
  await eventually(async () => (await app.session.findAll('.mv-empty')).length === 1);
  // Time for a restore to start, were one wrongly made.
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(await texts(app, '.mv-dataset-tab'), []);
  assert.equal(await app.execute("return document.querySelector('.mv-open-progress') === null;"), true);
  // The closed state stays, so later files start empty although the backend
  // remembers its last source.
  await app.execute("localStorage.removeItem('murvanto.last-opened-file.v1'); localStorage.removeItem('murvanto.open-datasets.v1');");
});

test('with ten tabs overflowing the bar, every tab and close button takes a mouse press', async (app) => {
  const files = Array.from({ length: 10 }, (_, index) => writeCsv(app, `tabla-con-un-nombre-largo-${index}.csv`, 3));
  app.setDialogAnswers([files[0]]);
  await app.session.click(await app.session.find('.mv-empty .mv-primary'));
  await waitForTab(app, files[0]);
  for (const file of files.slice(1)) await openThroughMenu(app, file);
  // The point at the centre of each tab and close button in view is that control.
  const missed = await app.execute(`
    const list = document.querySelector('.mv-dataset-tab-list');
    const bounds = list.getBoundingClientRect();
    const missed = [];
    for (const control of list.querySelectorAll('.mv-dataset-tab-button, .mv-close-tab')) {
      const box = control.getBoundingClientRect();
      const x = box.left + box.width / 2;
      if (x < bounds.left || x > bounds.right) continue;
      const found = document.elementFromPoint(x, box.top + box.height / 2);
      if (!control.contains(found)) missed.push(control.className + ' at ' + Math.round(x) + ': ' + (found && found.className));
    }
    return missed;`);
  const overflowing = await app.execute("const list = document.querySelector('.mv-dataset-tab-list'); return list.scrollWidth > list.clientWidth;");
  assert.equal(overflowing, true);
  assert.deepEqual(missed, []);
  // A real press on the first tab shows it; the shown tab is scrolled into view.
  await app.session.click((await app.session.findAll('.mv-dataset-tab-button'))[0]);
  await waitForTab(app, files[0]);
  for (;;) {
    const buttons = await app.session.findAll('.mv-close-tab');
    if (buttons.length === 0) break;
    await app.session.click(buttons[0]);
    await eventually(async () => (await app.session.findAll('.mv-close-tab')).length < buttons.length, { timeout: 10000 });
  }
  await app.execute("localStorage.removeItem('murvanto.last-opened-file.v1'); localStorage.removeItem('murvanto.open-datasets.v1');");
});
