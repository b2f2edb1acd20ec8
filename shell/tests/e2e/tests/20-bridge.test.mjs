// The command channel between the page, the shell and the backend.
import fs from 'node:fs';
import path from 'node:path';

import { assert, eventually, PAGE_CALL, test } from '../harness.mjs';

test('a backend command round-trips through the bridge', async (app) => {
  assert.deepEqual(await app.invoke('has_provider_key', { provider: 'gemini' }), { ok: true, value: false });
});

test('a provider key is saved, found and removed in the test keyring', async (app) => {
  assert.deepEqual(await app.invoke('save_provider_key', { provider: 'brisq', key: '  e2e-secret  ' }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('has_provider_key', { provider: 'brisq' }), { ok: true, value: true });
  assert.deepEqual(await app.invoke('remove_provider_key', { provider: 'brisq' }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('has_provider_key', { provider: 'brisq' }), { ok: true, value: false });
});

test("a failing command rejects with the backend's sentence", async (app) => {
  assert.deepEqual(await app.invoke('has_provider_key', { provider: 'nope' }), { ok: false, error: 'Proveedor no compatible' });
});

test('an unknown command rejects with its name', async (app) => {
  for (const name of ['no_such_command', 'Has_provider_key', 'has_provider_key ', '', 'shell:message']) {
    assert.deepEqual(await app.invoke(name, {}), { ok: false, error: `command ${name} not found` });
  }
  const malformed = await app.session.executeAsync(`const done = arguments[0];
    window.webkit.messageHandlers.ipc.postMessage('{"cmd":').then(() => done('resolved'), (e) => done(e.message));`);
  assert.match(malformed, /^invalid command message: /);
  // The page fetches each answer under the name its call gave; a call without one cannot be answered.
  const unnamed = await app.session.executeAsync(`const done = arguments[0];
    window.webkit.messageHandlers.ipc.postMessage('{"cmd":"shell:app_info","args":{}}').then(() => done('resolved'), (e) => done(e.message));`);
  assert.equal(unnamed, 'invalid command message: missing answer name');
});

test('calls run concurrently and each gets its own answer', async (app) => {
  const answers = await app.session.executeAsync(`const done = arguments[0];
    const call = (cmd, args) => ${PAGE_CALL}(cmd, args).then((value) => ['ok', value], (e) => ['error', e.message]);
    Promise.all([call('has_provider_key', { provider: 'gemini' }), call('has_provider_key', { provider: 'x' }),
                 call('shell:app_info', {}), call('nope_command', {})]).then(done);`);
  assert.deepEqual(answers, [
    ['ok', false],
    ['error', 'Proveedor no compatible'],
    ['ok', { identifier: 'com.orbisfield.murvanto', name: 'Murvanto', version: '0.1.0' }],
    ['error', 'command nope_command not found'],
  ]);
});

test("a link the page opens through the backend is checked, then reaches the desktop's opener", async (app) => {
  const before = app.openedUrls().length;
  assert.deepEqual(await app.invoke('open_external_url', { url: '  https://Example.org/a b#parte ' }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('open_external_url', { url: 'file:///etc/passwd' }), {
    ok: false,
    error: 'Solo se pueden abrir enlaces web HTTP o HTTPS.',
  });
  assert.deepEqual(app.openedUrls().slice(before), ['https://example.org/a%20b#parte']);
});

test('the documents folder is a folder', async (app) => {
  const dir = await app.invoke('shell:document_dir');
  assert.equal(dir.ok, true);
  assert.ok(path.isAbsolute(dir.value), dir.value);
});

test('open and save dialogs answer paths, lists and cancellation', async (app) => {
  app.setDialogAnswers(['/data/a.csv', null, ['/data/b.csv', '/data/c.csv'], '/data/out.csv']);
  const filters = [{ name: 'Tablas de datos', extensions: ['csv', 'xlsx', 'parquet', 'sav'] }];
  assert.deepEqual(await app.invoke('shell:dialog_open', { defaultPath: '/data', filters }), { ok: true, value: '/data/a.csv' });
  assert.deepEqual(await app.invoke('shell:dialog_open', {}), { ok: true, value: null });
  assert.deepEqual(await app.invoke('shell:dialog_open', { multiple: true }), { ok: true, value: ['/data/b.csv', '/data/c.csv'] });
  assert.deepEqual(await app.invoke('shell:dialog_save', { defaultPath: 'export.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] }), {
    ok: true,
    value: '/data/out.csv',
  });
  assert.deepEqual(await app.invoke('shell:dialog_save', {}), { ok: true, value: null });
  const asked = app.dialogRequests().slice(-5);
  assert.deepEqual(asked[0], { defaultPath: '/data', directory: false, filters, kind: 'open', multiple: false, title: '' });
  assert.equal(asked[3].kind, 'save');
  assert.equal(asked[3].defaultPath, 'export.csv');
  const bad = await app.invoke('shell:dialog_open', { filters: 'csv' });
  assert.deepEqual(bad, { ok: false, error: 'invalid dialog options: filters must be a list' });
});

test('answers reach the page with their members in the order they were written', async (app) => {
  const file = path.join(app.work, 'ordered.csv');
  fs.writeFileSync(file, 'zeta,alpha\n1,x\n');
  // The page's own reading of the answer: JSON.stringify walks the members in their order.
  const text = await app.session.executeAsync(`const done = arguments[0];
    const call = ${PAGE_CALL};
    call('open_dataset', { path: ${JSON.stringify(file)}, sheet: null })
      .then((info) => call('query_page', { request: { datasetId: info.id, columns: ['zeta', 'alpha'], filters: [],
                                                      sorting: [], offset: 0, limit: 5 } })
        .then((page) => call('shell:app_info', {}).then((about) => done([info, page, about].map((v) => JSON.stringify(v))))),
            (e) => done(['error', e.message]));`);
  // The backend now remembers ordered.csv as its last source, which a later
  // start would reopen; the page records that nothing is shown, as it does
  // when the user closes the last tab.
  await app.execute("localStorage.setItem('murvanto.active-dataset.v1', 'null');");
  const [info, page, about] = text;
  const id = JSON.parse(info).id;
  assert.equal(
    info,
    `{"id":"${id}","name":"ordered.csv","sourcePath":${JSON.stringify(fs.realpathSync(file))},` +
      '"columns":[{"id":"zeta","name":"zeta","dataType":"BIGINT","kind":"numeric"},' +
      '{"id":"alpha","name":"alpha","dataType":"VARCHAR","kind":"categorical"}],' +
      `"rowCount":1,"revision":${JSON.stringify(JSON.parse(info).revision)},"typeOverrides":{}}`,
  );
  // Records in field order; the values of a row are a map, in key order.
  assert.equal(
    page,
    `{"rows":[{"id":"${id}:0","values":{"alpha":"x","zeta":1}}],"filteredCount":1,"datasetRevision":${JSON.stringify(JSON.parse(info).revision)}}`,
  );
  assert.equal(about, '{"name":"Murvanto","version":"0.1.0","identifier":"com.orbisfield.murvanto"}');
});

test('a dropped file reaches a listener without navigating', async (app) => {
  const file = path.join(app.work, 'dropped.csv');
  fs.writeFileSync(file, 'a,b\n1,2\n');
  await app.listen({ forward: false });
  assert.deepEqual(await app.invoke('shell:test_drop', { paths: [file, '/tmp/other.csv'], x: 40, y: 60 }), { ok: true, value: null });
  const events = await eventually(async () => {
    const seen = (await app.events()).filter((e) => e.event === 'drag-drop');
    return seen.length > 0 && seen;
  });
  assert.deepEqual(events[0].payload, { type: 'drop', paths: [file, '/tmp/other.csv'], position: { x: 40, y: 60 } });
  assert.equal(await app.session.url(), 'murvanto://app/index.html');
});

test('the page replaces the application menu and hears its items', async (app) => {
  // The front-end installs its relabelled menu at start: the settings item is in the first submenu.
  const initial = await eventually(async () => {
    const menu = await app.invoke('shell:test_menu');
    return menu.ok && JSON.stringify(menu.value).includes('"id":"settings"') && menu.value;
  });
  const settings = initial[0].children.find((item) => item.id === 'settings');
  assert.equal(settings.accelerator, 'CmdOrCtrl+,');

  const items = [
    { id: 'app', label: 'Murvanto', children: [{ id: 'about', label: 'Acerca de Murvanto' }, { id: 'e2e-settings', label: 'Ajustes…', accelerator: 'CmdOrCtrl+,' }, { id: 'sep', separator: true }, { id: 'quit', label: 'Salir de Murvanto', accelerator: 'CmdOrCtrl+Q' }] },
    { id: 'edit', label: 'Edición', children: [{ id: 'copy', label: 'Copiar', accelerator: 'CmdOrCtrl+C' }] },
  ];
  assert.deepEqual(await app.invoke('shell:set_menu', { items }), { ok: true, value: null });
  const shown = await app.invoke('shell:test_menu');
  assert.deepEqual(shown.value, [
    { id: 'app', label: 'Murvanto', children: [{ id: 'about', label: 'Acerca de Murvanto' }, { id: 'e2e-settings', label: 'Ajustes…', accelerator: 'CmdOrCtrl+,' }, { separator: true }, { id: 'quit', label: 'Salir de Murvanto', accelerator: 'CmdOrCtrl+Q' }] },
    { id: 'edit', label: 'Edición', children: [{ id: 'copy', label: 'Copiar', accelerator: 'CmdOrCtrl+C' }] },
  ]);
  await app.listen({ forward: false });
  assert.deepEqual(await app.invoke('shell:test_activate_menu', { id: 'e2e-settings' }), { ok: true, value: null });
  const events = await eventually(async () => {
    const seen = (await app.events()).filter((e) => e.event === 'menu');
    return seen.length > 0 && seen;
  });
  assert.deepEqual(events, [{ event: 'menu', payload: { id: 'e2e-settings' } }]);
  assert.deepEqual(await app.invoke('shell:test_activate_menu', { id: 'nope' }), { ok: false, error: 'no menu item with that id' });

  const bad = await app.invoke('shell:set_menu', { items: [{ id: 'x', label: 'X', accelerator: 'Hyper+K' }] });
  assert.deepEqual(bad, { ok: false, error: 'invalid menu: the accelerator Hyper+K is not understood' });
});

test('an event sent from a backend thread reaches a listener', async (app) => {
  await app.listen({ forward: false });
  const payload = { requestId: 'r-1', phase: 'reading', sourceBytes: 1024, text: 'ñ "quoted" \u2028 </script>' };
  assert.deepEqual(await app.invoke('shell:test_emit', { event: 'dataset-open-progress', payload }), { ok: true, value: null });
  const events = await eventually(async () => {
    const seen = (await app.events()).filter((e) => e.event === 'dataset-open-progress' && e.payload.requestId === 'r-1');
    return seen.length > 0 && seen;
  });
  assert.deepEqual(events, [{ event: 'dataset-open-progress', payload }]);
});
