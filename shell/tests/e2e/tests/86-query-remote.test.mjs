// The query dialog and the remote-file dialog in the real window: a query
// dataset built from two open tabs, once with SQL written by hand from the JOIN
// template and once prepared by the assistant (against the loopback Gemini
// stand-in), each paged in its new tab; then a Parquet file served by a
// loopback web server opened through the URL dialog and paged. Leaves no tab,
// key, setting or server behind.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { assert, chooseSetting as choose, closeAllTabs, eventually, setField, test } from '../harness.mjs';
import { geminiText, startFakeAi, useFakeAi } from '../fake-ai.mjs';

const ROWS = 150;
const here = path.dirname(fileURLToPath(import.meta.url));
const remoteServer = path.resolve(here, '../../../../data/testing/remote_server.py');

const text = (app, css) => app.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, css);
const activeLabel = (app) => text(app, '.mv-dataset-tab.is-active .mv-dataset-tab-label');
const cells = (app, column) =>
  app.execute(
    `return [...document.querySelectorAll('.mv-table tbody td[data-column-id="' + arguments[0] + '"]')].map((e) => e.textContent);`,
    column,
  );
const dialogOpen = (app, css) => app.execute(`const d = document.querySelector(arguments[0]); return !!d && d.open;`, css);

// Chooses `label` in the tab bar's add menu. The menu is opened again until
// the entry shows: the bar can be drawn anew while the page settles (a slow
// start, a tab that finishes opening), which closes a menu opened a moment ago.
async function addMenu(app, label) {
  const index = await eventually(
    async () => {
      const state = await app.execute(
        `const add = document.querySelector('.mv-add-dataset');
         if (!add || add.disabled) return 'busy';
         if (!document.querySelector('.mv-add-options')) return 'closed';
         return [...document.querySelectorAll('.mv-add-options button')].findIndex((b) => b.textContent === arguments[0] && !b.disabled);`,
        label,
      );
      if (state === 'closed') await app.session.click(await app.session.find('.mv-add-dataset'));
      return typeof state === 'number' && state >= 0 ? state + 1 : 0;
    },
    { timeout: 20000, interval: 200 },
  );
  await app.session.click((await app.session.findAll('.mv-add-options button'))[index - 1]);
}

// Opens a file through the answered open dialog: from the empty state when no
// tab is open, else through the add menu. A fresh window can still be loading,
// so this waits for one or the other to be drawn before it chooses.
async function openFile(app, file) {
  app.setDialogAnswers([file]);
  const empty = await eventually(
    async () => {
      const shown = await app.execute(
        "return document.querySelector('.mv-empty .mv-primary') ? 'empty' : document.querySelector('.mv-dataset-tab') ? 'tabs' : '';",
      );
      return shown;
    },
    { timeout: 20000 },
  );
  if (empty === 'empty') {
    await eventually(
      async () => {
        await app.session.click(await app.session.find('.mv-empty .mv-primary'));
        return true;
      },
      { timeout: 10000 },
    );
  } else {
    await addMenu(app, 'Abrir archivo del equipo…');
  }
  await eventually(async () => (await activeLabel(app)) === path.basename(file), { timeout: 20000 });
}

// The second page of the shown table: 101–150 and its first id.
async function pageForward(app, column, first) {
  await eventually(async () => (await text(app, '.mv-page-range')) === '1–100', { timeout: 20000 });
  await app.execute(`document.querySelector('[aria-label="Página siguiente"]').click();`);
  await eventually(async () => (await text(app, '.mv-page-range')) === `101–${ROWS}`, { timeout: 20000 });
  await eventually(async () => (await cells(app, column))[0] === first, { timeout: 20000 });
  assert.equal((await cells(app, column)).length, ROWS - 100);
}

let clients;
let orders;

test('a query dataset written by hand from the JOIN template pages in its new tab', async (app) => {
  clients = path.join(app.work, 'clientes.csv');
  orders = path.join(app.work, 'pedidos.csv');
  const ids = Array.from({ length: ROWS }, (_, i) => i + 1);
  fs.writeFileSync(clients, `id,nombre\n${ids.map((id) => `${id},cliente ${id}`).join('\n')}\n`);
  fs.writeFileSync(orders, `id,importe\n${ids.map((id) => `${id},${id * 2}`).join('\n')}\n`);
  await openFile(app, clients);
  await openFile(app, orders);

  await addMenu(app, 'Derivar de los datasets abiertos…');
  await eventually(() => dialogOpen(app, '.mv-query-dialog'));
  await eventually(
    async () =>
      JSON.stringify(await app.execute("return [...document.querySelectorAll('.mv-query-columns summary')].map((e) => e.textContent);")) ===
      JSON.stringify(['Columnas (2)', 'Columnas (2)']),
    { timeout: 20000 },
  );
  assert.equal(await text(app, '.mv-query-status'), '2 tablas seleccionadas');
  await app.screenshot('query-dialog');

  await app.session.click(await app.session.find('.mv-query-manual'));
  const sql = await app.execute("return document.querySelector('.mv-query-sql-text').value;");
  assert.equal(sql, 'SELECT a.*, b.*\nFROM t1 AS a\nLEFT JOIN t2 AS b ON a."id" = b."id"');
  await setField(app, '.mv-query-sql-text', 'SELECT a.id, a.nombre, b.importe\nFROM t1 AS a\nLEFT JOIN t2 AS b ON a."id" = b."id"\nORDER BY a.id');
  await setField(app, '.mv-query-name', 'Clientes con pedidos');
  await app.screenshot('query-dialog-manual');
  await app.session.click(await app.session.find('.mv-query-run'));

  await eventually(async () => (await activeLabel(app))?.startsWith('Clientes con pedidos'), { timeout: 30000 });
  assert.equal(await app.execute("return document.querySelector('.mv-query-dialog');"), null);
  assert.equal((await app.session.findAll('.mv-dataset-tab')).length, 3);
  await eventually(async () => (await cells(app, 'importe'))[0] === '2', { timeout: 20000 });
  await pageForward(app, 'id', '101');
  assert.equal((await cells(app, 'importe'))[0], '202');
});

test('the assistant prepares the query from a description and the dataset pages in its new tab', async (app) => {
  const ai = await startFakeAi();
  try {
    await useFakeAi(ai);
    assert.deepEqual(await app.invoke('save_provider_key', { provider: 'gemini', key: 'e2e-gemini-key' }), { ok: true, value: null });
    const prepared = ai.gate();
    ai.onGemini(async () => {
      await prepared.wait;
      return geminiText(
        JSON.stringify({
          name: 'Gasto por cliente',
          sql: 'SELECT a.id, a.nombre, b.importe AS gasto FROM t1 AS a JOIN t2 AS b ON a.id = b.id ORDER BY a.id',
          explanation: 'Une clientes y pedidos por id.',
        }),
      );
    });
    // Back to the first tab, so the dialog lists the clients first.
    await app.session.click((await app.session.findAll('.mv-dataset-tab-button'))[0]);
    await eventually(async () => (await activeLabel(app)) === 'clientes.csv', { timeout: 20000 });

    await addMenu(app, 'Derivar de los datasets abiertos…');
    await eventually(() => dialogOpen(app, '.mv-query-dialog'));
    await eventually(async () => (await text(app, '.mv-query-ai span')) === 'Gemini conectado', { timeout: 10000 });
    // Only the two source tabs: the earlier result is left out.
    await app.session.click((await app.session.findAll('.mv-query-source input'))[2]);
    assert.equal(await text(app, '.mv-query-status'), '2 tablas seleccionadas');
    await eventually(async () => (await text(app, '.mv-query-model summary'))?.endsWith('gemini-2.5-flash'), { timeout: 10000 });
    await app.session.type(await app.session.find('.mv-query-question'), 'El gasto de cada cliente');
    await app.session.click(await app.session.find('.mv-query-run'));
    await eventually(async () => (await text(app, '.mv-query-status')) === 'Preparando consulta…');
    await app.screenshot('query-dialog-preparing');
    prepared.release();
    await eventually(async () => (await app.session.findAll('.mv-query-proposal')).length === 1, { timeout: 20000 });
    assert.equal(await text(app, '.mv-query-run'), 'Crear dataset');
    assert.equal(await app.execute("return document.querySelector('.mv-query-name').value;"), 'Gasto por cliente');

    const [call] = ai.seen('gemini');
    assert.equal(call.model, 'gemini-2.5-flash');
    assert.ok(call.body.includes('El gasto de cada cliente'), 'the description reaches the model');
    assert.ok(!call.body.includes('cliente 17'), 'no row is sent');
    await app.screenshot('query-dialog-prepared');

    await app.session.click(await app.session.find('.mv-query-run'));
    await eventually(async () => (await activeLabel(app))?.startsWith('Gasto por cliente'), { timeout: 30000 });
    await eventually(async () => (await cells(app, 'gasto'))[0] === '2', { timeout: 20000 });
    await pageForward(app, 'id', '101');
  } finally {
    await app.invoke('remove_provider_key', { provider: 'gemini' });
    await ai.close();
  }
});

test('every tab keeps its alias while tables are unticked, so a written query reads the table it names', async (app) => {
  await addMenu(app, 'Derivar de los datasets abiertos…');
  await eventually(() => dialogOpen(app, '.mv-query-dialog'));
  const sources = () =>
    app.execute(
      `return [...document.querySelectorAll('.mv-query-source label')].map((label) =>
         [label.querySelector('.mv-query-source-name').textContent, label.querySelector('.mv-query-alias')?.textContent ?? null]);`,
    );
  const listed = await eventually(async () => {
    const shown = await sources();
    return shown.length === 4 && shown;
  });
  assert.deepEqual(
    listed.map(([, alias]) => alias),
    ['t1', 't2', 't3', 't4'],
  );
  assert.deepEqual(
    listed.slice(0, 2).map(([name]) => name),
    ['clientes.csv', 'pedidos.csv'],
  );
  await app.session.click(await app.session.find('.mv-query-manual'));
  await setField(app, '.mv-query-sql-text', 'SELECT id, importe FROM t2 ORDER BY id');
  await setField(app, '.mv-query-name', 'Solo pedidos');
  // Unticking the tables before and after the orders renames none of them.
  for (const index of [0, 2, 3]) await app.session.click((await app.session.findAll('.mv-query-source input'))[index]);
  assert.equal(await text(app, '.mv-query-status'), '1 tabla seleccionada');
  assert.deepEqual(await sources(), listed);
  await app.screenshot('query-dialog-aliases');
  await app.session.click(await app.session.find('.mv-query-run'));
  await eventually(async () => (await activeLabel(app))?.startsWith('Solo pedidos'), { timeout: 30000 });
  await eventually(async () => (await cells(app, 'importe'))[0] === '2', { timeout: 20000 });
  // The result goes, so the later cases find the four tabs they expect.
  await app.session.click(await app.session.find('.mv-dataset-tab.is-active .mv-close-tab'));
  await eventually(async () => (await app.session.findAll('.mv-dataset-tab')).length === 4, { timeout: 20000 });
});

// Language and appearance through the settings dialog, as a user sets them.
async function appearance(app, language, theme) {
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(() => dialogOpen(app, '.mv-settings-dialog'));
  await choose(app, 0, language);
  await choose(app, 1, theme);
  await app.session.click(await app.session.find('.mv-settings-footer button'));
  await eventually(async () => (await app.execute("return document.querySelector('.mv-settings-dialog') === null;")));
}

test('both dialogs read in English on the dark theme', async (app) => {
  await appearance(app, 'en', 'dark');
  try {
    await addMenu(app, 'Derive from open datasets…');
    await eventually(() => dialogOpen(app, '.mv-query-dialog'));
    assert.equal(await text(app, '#mv-query-title'), 'Create dataset');
    assert.equal(await app.execute("return document.documentElement.getAttribute('data-theme');"), 'dark');
    await eventually(async () => (await text(app, '.mv-query-status')) === '4 tables selected');
    await eventually(async () => (await text(app, '.mv-query-ai span')) === 'Connect Gemini to prepare your query', { timeout: 10000 });
    await app.session.click(await app.session.find('.mv-query-manual'));
    await app.screenshot('query-dialog-english-dark');
    await app.session.click(await app.session.find('.mv-query-footer button'));
    await eventually(async () => (await app.execute("return document.querySelector('.mv-query-dialog') === null;")));
    await addMenu(app, 'Load from a URL…');
    await eventually(() => dialogOpen(app, '.mv-remote-dialog'));
    assert.equal(await text(app, '#mv-remote-title'), 'Load dataset from URL');
    await app.session.type(await app.session.find('.mv-remote-url'), 'example.com/sales.parquet');
    await app.session.click(await app.session.find('.mv-remote-run'));
    await eventually(async () => (await text(app, '.mv-remote-error')) === 'Enter a valid HTTP or HTTPS URL.');
    await app.screenshot('remote-dialog-english-dark');
    await app.session.click(await app.session.find('.mv-remote-footer button'));
    await eventually(async () => (await app.execute("return document.querySelector('.mv-remote-dialog') === null;")));
  } finally {
    // A dialog left open by a failed step would hold the settings button.
    await app.execute(
      "document.querySelectorAll('dialog[open]').forEach((d) => d.dispatchEvent(new Event('cancel', { cancelable: true })));",
    );
    await eventually(async () => (await app.execute("return document.querySelector('dialog[open]') === null;")));
    await appearance(app, 'es', 'system');
  }
});

function startServer(root) {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [remoteServer, '--root', root], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.on('error', reject);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n');
      if (line.length > 1) resolve({ child, port: Number(line[0]) });
    });
  });
}

test('a remote Parquet file opens through the URL dialog and pages', async (app) => {
  const served = path.join(app.work, 'served');
  fs.mkdirSync(served, { recursive: true });
  const opened = await app.invoke('open_dataset', { path: clients, sheet: null });
  assert.equal(opened.ok, true);
  const parquet = path.join(served, 'clientes.parquet');
  const exported = await app.invoke('export_dataset', {
    request: { datasetId: opened.value.id, format: 'parquet', path: parquet, filters: [], sorting: [], columns: ['id', 'nombre'] },
  });
  assert.equal(exported.ok, true, JSON.stringify(exported));
  const server = await startServer(served);
  try {
    await eventually(async () => (await app.session.findAll('.mv-dataset-tab')).length === 4, { timeout: 20000 });
    await addMenu(app, 'Cargar desde una URL…');
    await eventually(() => dialogOpen(app, '.mv-remote-dialog'));
    await app.session.click(await app.session.find('.mv-remote-run'));
    assert.equal(await text(app, '.mv-remote-error'), null, 'a blank URL sends nothing');
    await app.session.type(await app.session.find('.mv-remote-url'), 'ftp://127.0.0.1/clientes.parquet');
    await app.session.click(await app.session.find('.mv-remote-run'));
    await eventually(async () => (await text(app, '.mv-remote-error')) === 'Introduce una URL HTTP o HTTPS válida.');
    await setField(app, '.mv-remote-url', ` http://127.0.0.1:${server.port}/b/stall=1/clientes.parquet `);
    await app.screenshot('remote-dialog');
    await app.session.click(await app.session.find('.mv-remote-run'));
    await eventually(async () => (await app.session.findAll('.mv-remote-progress')).length === 1, { timeout: 5000 }).then(
      () => app.screenshot('remote-dialog-progress'),
      () => undefined,
    );
    await eventually(async () => (await activeLabel(app)) === 'clientes.parquet', { timeout: 60000 });
    assert.equal(await app.execute("return document.querySelector('.mv-remote-dialog');"), null);
    await eventually(async () => (await cells(app, 'nombre'))[0] === 'cliente 1', { timeout: 20000 });
    await pageForward(app, 'nombre', 'cliente 101');
  } finally {
    server.child.kill('SIGTERM');
    await closeAllTabs(app);
  }
});
