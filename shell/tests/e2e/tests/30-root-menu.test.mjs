// The root view over the real window: the relabelled menu and its settings item.
import { assert, eventually, test } from '../harness.mjs';

const labels = (items) => items.map((item) => item.label);

test('the menu starts in Spanish with the settings item after the first one', async (app) => {
  const menu = await eventually(async () => {
    const shown = await app.invoke('shell:test_menu');
    return shown.ok && shown.value.some((item) => item.label === 'Archivo') && shown.value;
  });
  assert.deepEqual(labels(menu).slice(1), ['Archivo', 'Edición', 'Ver', 'Ventana', 'Ayuda']);
  const own = menu[0].children;
  assert.equal(own[0].label, 'Acerca de Murvanto');
  assert.deepEqual(own[1], { id: 'settings', label: 'Ajustes…', accelerator: 'CmdOrCtrl+,' });
  assert.equal(own.filter((item) => item.id === 'settings').length, 1);
  assert.equal(own[own.length - 1].label, 'Salir de Murvanto');
});

test('choosing the settings item opens the settings dialog with no keys stored', async (app) => {
  assert.deepEqual(await app.invoke('shell:test_activate_menu', { id: 'settings' }), { ok: true, value: null });
  const dialog = await eventually(async () => (await app.session.findAll('dialog.mv-settings-dialog[open]'))[0]);
  assert.match(await app.session.text(dialog), /Ajustes/);
  await eventually(async () => {
    const states = await app.execute(
      "return [...document.querySelectorAll('.mv-settings-state')].map((e) => e.textContent);",
    );
    return states.length === 2 && states.every((s) => s === 'Sin clave');
  });
  await app.screenshot('settings');
  await app.session.click(await app.session.find('.mv-settings-footer button'));
  await eventually(async () => (await app.session.findAll('dialog.mv-settings-dialog[open]')).length === 0);
});
