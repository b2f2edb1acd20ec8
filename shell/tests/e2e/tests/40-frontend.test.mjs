// The front-end in the real window: the root view, the settings dialog over the
// test keyring, the language (page and menu) and the appearance.
import { assert, chooseSetting as choose, eventually, PAGE_CHANNEL, test } from '../harness.mjs';

const text = (app, css) => app.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, css);
const texts = (app, css) =>
  app.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, css);
const openSettings = async (app) => {
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(() => app.execute("const d = document.querySelector('.mv-settings-dialog'); return !!d && d.open;"));
};
const closeSettings = async (app) => {
  await app.session.click(await app.session.find('.mv-settings-footer button'));
  await eventually(async () => (await app.execute("return document.querySelector('.mv-settings-dialog') === null;")));
};

test('the root view shows the empty state in Spanish', async (app) => {
  await eventually(async () => (await text(app, '.mv-empty h1')) !== null);
  assert.equal(await text(app, '.mv-empty h1'), 'Explora tus datos.Desde tu equipo.');
  assert.equal(await text(app, '.mv-empty .mv-primary'), 'Abrir archivo');
  assert.equal(await app.execute("return document.querySelector('.mv-settings-button').getAttribute('aria-label');"), 'Ajustes');
  assert.equal(await app.execute("return document.documentElement.getAttribute('data-theme');"), 'light');
  await app.screenshot('frontend-root');
});

test('the settings dialog saves and removes a key in the keyring', async (app) => {
  await openSettings(app);
  await eventually(async () => JSON.stringify(await texts(app, '.mv-settings-state')) === '["Sin clave","Sin clave"]');
  const input = await app.session.find('input[aria-label="Gemini API key"]');
  await app.session.type(input, '  e2e-front-end-key  ');
  await app.session.click(await app.session.find('.mv-settings-form button[type=submit]'));
  await eventually(async () => (await text(app, '.mv-settings-success')) === 'Clave guardada en el llavero del sistema.');
  assert.deepEqual(await texts(app, '.mv-settings-state'), ['Configurado', 'Sin clave']);
  assert.equal(await app.execute("return document.querySelector('input[aria-label=\"Gemini API key\"]').value;"), '');
  assert.deepEqual(await app.invoke('has_provider_key', { provider: 'gemini' }), { ok: true, value: true });

  await app.session.click(await app.session.find('.mv-settings-check'));
  await eventually(async () => (await text(app, '.mv-settings-success')) === 'Acceso al llavero del sistema confirmado.');

  const remove = await app.execute(
    "return [...document.querySelectorAll('.mv-settings-key button')].findIndex((b) => b.textContent === 'Eliminar');",
  );
  assert.ok(remove >= 0);
  await app.session.click((await app.session.findAll('.mv-settings-key button'))[remove]);
  await eventually(async () => (await text(app, '.mv-settings-success')) === 'Clave eliminada del llavero del sistema.');
  assert.deepEqual(await texts(app, '.mv-settings-state'), ['Sin clave', 'Sin clave']);
  assert.deepEqual(await app.invoke('has_provider_key', { provider: 'gemini' }), { ok: true, value: false });
  await closeSettings(app);
});

test('switching the language relabels the page and is kept', async (app) => {
  await openSettings(app);
  await choose(app, 0, 'en');
  await eventually(async () => (await text(app, '#mv-settings-title')) === 'Settings');
  assert.equal(await app.execute('return document.documentElement.lang;'), 'en');
  assert.equal(await text(app, '.mv-empty .mv-primary'), 'Open file');
  assert.deepEqual(JSON.parse(await app.execute("return localStorage.getItem('murvanto.ui.v1');")), {
    language: 'en',
    theme: 'system',
  });
  const english = await eventually(async () => {
    const shown = await app.invoke('shell:test_menu');
    return shown.ok && shown.value[1].label === 'File' && shown.value;
  });
  assert.deepEqual(english.map((item) => item.label).slice(1), ['File', 'Edit', 'View', 'Window', 'Help']);
  assert.deepEqual(english[0].children.map((item) => item.label).filter(Boolean), [
    'About Murvanto',
    'Settings…',
    'Quit Murvanto',
  ]);
  await choose(app, 0, 'es');
  await eventually(async () => (await text(app, '#mv-settings-title')) === 'Ajustes');
  const spanish = await eventually(async () => {
    const shown = await app.invoke('shell:test_menu');
    return shown.ok && shown.value[1].label === 'Archivo' && shown.value;
  });
  assert.equal(spanish[0].children.filter((item) => item.id === 'settings').length, 1);
  await closeSettings(app);
});

test('the dark appearance switches the page and the window', async (app) => {
  await openSettings(app);
  await choose(app, 1, 'dark');
  await eventually(async () => (await app.execute("return document.documentElement.getAttribute('data-theme');")) === 'dark');
  await eventually(() => app.execute("return matchMedia('(prefers-color-scheme: dark)').matches;"));
  await closeSettings(app);
  assert.equal(
    await app.execute("return getComputedStyle(document.querySelector('.mv-explorer')).backgroundColor;"),
    'rgb(34, 35, 38)',
  );
  await app.screenshot('frontend-root-dark');
  await openSettings(app);
  await choose(app, 1, 'system');
  await eventually(async () => (await app.execute("return document.documentElement.getAttribute('data-theme');")) === 'light');
  await closeSettings(app);
});

test('Escape closes the settings dialog, except while a key is being saved', async (app) => {
  await openSettings(app);
  const escape = () =>
    app.execute("document.querySelector('.mv-settings-dialog').dispatchEvent(new Event('cancel', { cancelable: true }));");
  // Hold the save open: the page's own channel is paused until released.
  await app.execute(`const ipc = ${PAGE_CHANNEL};
    const post = ipc.postMessage.bind(ipc);
    window.__release = null;
    ipc.postMessage = (message) => JSON.parse(message).cmd !== 'save_provider_key' ? post(message)
      : new Promise((resolve) => { window.__release = () => resolve(post(message)); });`);
  await app.session.type(await app.session.find('input[aria-label="Brisq API key"]'), 'held-key');
  await app.session.click((await app.session.findAll('.mv-settings-form button[type=submit]'))[1]);
  await eventually(() => app.execute('return typeof window.__release === "function";'));
  await escape();
  assert.equal(await app.execute("return !!document.querySelector('.mv-settings-dialog[open]');"), true);
  await app.execute(`window.__release(); delete ${PAGE_CHANNEL}.postMessage;`);
  await eventually(async () => (await text(app, '.mv-settings-success')) === 'Clave guardada en el llavero del sistema.');
  assert.deepEqual(await app.invoke('remove_provider_key', { provider: 'brisq' }), { ok: true, value: null });
  // The busy state ends a moment after the success line shows; Escape is
  // ignored until then, so repeat it until the dialog closes.
  await eventually(async () => {
    await escape();
    return app.execute("return document.querySelector('.mv-settings-dialog') === null;");
  });
});

test('the open button asks for one data table in the documents folder; a cancel changes nothing', async (app) => {
  app.setDialogAnswers([null]);
  const before = app.dialogRequests().length;
  await app.session.click(await app.session.find('.mv-empty .mv-primary'));
  await eventually(() => app.dialogRequests().length === before + 1);
  const request = app.dialogRequests().at(-1);
  const documents = await app.invoke('shell:document_dir');
  assert.equal(request.kind, 'open');
  assert.equal(request.title, 'Abrir archivo de datos');
  assert.equal(request.defaultPath, documents.value);
  assert.equal(request.multiple, false);
  assert.equal(request.directory, false);
  assert.deepEqual(request.filters, [{ extensions: ['csv', 'xlsx', 'parquet', 'sav'], name: 'Tablas de datos' }]);
  await eventually(async () => (await text(app, '.mv-empty .mv-primary')) === 'Abrir archivo');
  assert.equal(await app.execute("return document.querySelector('.mv-banner') === null;"), true);
});
