// The analysis dialog in the real window over a real CSV, with the loopback
// stand-in for the AI services: Brisq classifies the variables (roles and
// groups land in the panel), Gemini turns a request in words into a filter
// (chip and count change), and a type change is previewed and applied (the
// card shows the new kind). Then the same dialogs in English and dark.
// Leaves no tab, key or setting behind.
import fs from 'node:fs';
import path from 'node:path';
import { brisqChoices, geminiText, startFakeAi, useFakeAi } from '../fake-ai.mjs';
import { assert, chooseSetting, closeAllTabs, eventually, openFile, test } from '../harness.mjs';

const CSV = ['id,ciudad,precio,codigo', '1,Madrid,120,10', '2,Bilbao,90,11', '3,Madrid,300,x', '4,Vigo,80,13', '5,Madrid,150,14', '6,Bilbao,60,15'];

const text = (app, css) => app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const texts = (app, css) => app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);
const dialogOpen = (app) => app.execute("const d = document.querySelector('.mv-analysis-dialog'); return !!d && d.open;");
const dialogGone = async (app) => (await app.execute("return document.querySelector('.mv-analysis-dialog') === null;")) === true;
const plain = (value) => Number(String(value).replace(/[^\d]/g, ''));

// The enabled button under `scope` whose text ends with `label` (menu items
// lead with their icon), clicked with the real pointer.
async function clickButton(app, label, scope = 'body') {
  const index = await eventually(
    async () => {
      const found = await app.execute(
        `const all = [...document.querySelectorAll(arguments[0] + ' button')];
         const i = all.findIndex((b) => b.textContent.trim().endsWith(arguments[1]) && !b.disabled);
         return i >= 0 ? i : null;`,
        scope,
        label,
      );
      return found === null ? false : { value: found };
    },
    { timeout: 15000 },
  );
  const buttons = await app.session.findAll(`${scope} button`);
  await app.session.click(buttons[index.value]);
}

const CARD = `const card = [...document.querySelectorAll('.mv-variable')].find(
  (c) => c.querySelector('.mv-variable-name')?.textContent === arguments[0]);`;

// The cards are drawn again while their distributions reload, which can drop
// a menu opened a moment before: click the card's type badge until its menu shows.
async function openTypeMenu(app, name) {
  await eventually(
    async () => {
      const trigger = await app.execute(
        `${CARD} return [...document.querySelectorAll('.mv-type-menu')].indexOf(card.querySelector('.mv-type-menu'));`,
        name,
      );
      if (trigger < 0) return false;
      await app.session.click((await app.session.findAll('.mv-type-menu'))[trigger]);
      return eventually(() => app.execute("return document.querySelectorAll('.mv-variable-menu button').length > 0;"), { timeout: 1500 });
    },
    { timeout: 15000 },
  );
}

let ai;
let file;

const setPreference = async (app, index, value) => {
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(() => app.execute("const d = document.querySelector('.mv-settings-dialog'); return !!d && d.open;"));
  await chooseSetting(app, index, value);
  await app.session.click(await app.session.find('.mv-settings-footer button'));
  await eventually(async () => (await app.execute("return document.querySelector('.mv-settings-dialog') === null;")) === true);
};

test('Brisq classifies the variables and the panel shows the roles and groups', async (app) => {
  ai = await startFakeAi();
  ai.onBrisq(() =>
    brisqChoices({
      role_0: 'identifier',
      group_0: 'identificacion',
      role_1: 'feature',
      group_1: 'ubicacion',
      role_2: 'target',
      group_2: 'economia',
      role_3: 'identifier',
      group_3: 'identificacion',
    }),
  );
  await useFakeAi(ai);
  assert.equal((await app.invoke('save_provider_key', { provider: 'brisq', key: 'e2e-brisq-key' })).ok, true);
  assert.equal((await app.invoke('save_provider_key', { provider: 'gemini', key: 'e2e-gemini-key' })).ok, true);

  file = path.join(app.work, 'pisos.csv');
  fs.writeFileSync(file, `${CSV.join('\n')}\n`);
  await openFile(app, file);
  await eventually(async () => (await texts(app, '.mv-variable-name')).join() === 'id,ciudad,precio,codigo', { timeout: 20000 });

  await clickButton(app, '✧ Clasificar');
  await eventually(() => dialogOpen(app));
  assert.equal(await text(app, '#mv-analysis-title'), 'Clasificar variables con IA');
  await eventually(
    async () => JSON.stringify(await texts(app, '.mv-key-entry')) === '["✓ Brisq configurado en este equipo","✓ Gemini configurado en este equipo"]',
    { timeout: 10000 },
  );
  assert.equal(await text(app, '.mv-analysis-scope summary'), '4 de 4 variables · elegir alcance');
  assert.equal(await text(app, '.mv-analysis-eyebrow'), 'BRISQ · UNA CONSULTA');
  await app.screenshot('analysis-classify');

  await clickButton(app, 'Proponer clasificación', '.mv-analysis-dialog');
  await eventually(async () => (await texts(app, '.mv-classification-row strong')).length === 4, { timeout: 20000 });
  const sent = ai.seen('brisq');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].headers.authorization, 'Bearer e2e-brisq-key');
  assert.equal(sent[0].json.model, 'brisq-latest');
  assert.deepEqual(
    sent[0].json.state.columns.map((column) => column.id),
    ['id', 'ciudad', 'precio', 'codigo'],
  );
  // Names and kinds only: no value of any row travels.
  assert.doesNotMatch(sent[0].body, /Madrid|Bilbao|Vigo/);
  assert.equal(
    await app.execute("return document.querySelector('input[aria-label=\"Grupo propuesto de ciudad\"]').value;"),
    'Ubicación y geografía',
  );
  await app.screenshot('analysis-classify-result');

  await clickButton(app, 'Aplicar clasificación', '.mv-analysis-dialog');
  await eventually(() => dialogGone(app), { timeout: 10000 });
  await eventually(
    async () => {
      const groups = (await texts(app, '.mv-variable-group button')).join('|');
      return groups.includes('Ubicación y geografía') && groups.includes('Economía, precios y valoración') && groups.includes('Identificación');
    },
    { timeout: 10000 },
  );
  const role = await app.execute(`${CARD} return card ? card.querySelector('.mv-role-menu').getAttribute('title') : null;`, 'precio');
  assert.match(role, /Objetivo/);
});

test('Gemini turns a request in words into a filter: chip and count change', async (app) => {
  ai.onGemini(() =>
    geminiText(
      JSON.stringify({ filters: [{ kind: 'categorical', column: 'ciudad', selected: ['Madrid'] }], explanation: 'Solo las filas de Madrid.' }),
    ),
  );
  await eventually(async () => plain((await text(app, '.mv-count'))?.split('de')[0]) === 6, { timeout: 10000 });
  await clickButton(app, '✧ Filtrar con IA', '.mv-table-actions');
  await eventually(() => dialogOpen(app));
  assert.equal(await text(app, '#mv-analysis-title'), 'Filtrar con lenguaje natural');
  assert.equal(await text(app, '.mv-analysis-eyebrow'), 'GEMINI · UNA CONSULTA');
  assert.equal(await app.execute('return document.activeElement ? document.activeElement.id : null;'), 'mv-analysis-prompt-text');
  await eventually(async () => JSON.stringify(await texts(app, '.mv-key-entry')) === '["✓ Gemini configurado en este equipo"]', {
    timeout: 10000,
  });
  assert.deepEqual(await app.execute("return [...document.querySelectorAll('.mv-analysis-model-select optgroup')].map((g) => g.label);"), [
    'Gemini Flash',
  ]);
  await app.session.type(await app.session.find('.mv-analysis-prompt textarea'), 'Pisos de Madrid');
  await app.screenshot('analysis-filter');
  await clickButton(app, 'Proponer filtros', '.mv-analysis-dialog');
  await eventually(async () => (await texts(app, '.mv-proposed-filter')).length === 1, { timeout: 20000 });
  assert.equal((await texts(app, '.mv-proposed-filter'))[0], 'ciudad Es: Madrid');
  const sent = ai.seen('gemini');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].model, 'gemini-3.8-flash');
  assert.match(sent[0].body, /Pisos de Madrid/);
  assert.doesNotMatch(sent[0].body, /Bilbao|Vigo/);
  await app.screenshot('analysis-filter-result');

  await clickButton(app, 'Aplicar filtros', '.mv-analysis-dialog');
  await eventually(() => dialogGone(app), { timeout: 10000 });
  await eventually(async () => (await texts(app, '.mv-filter-chip')).length === 1, { timeout: 10000 });
  assert.match((await texts(app, '.mv-filter-chip'))[0], /ciudad/);
  await eventually(async () => plain((await text(app, '.mv-count'))?.split('de')[0]) === 3, { timeout: 10000 });
  await clickButton(app, 'Limpiar filtros', '.mv-filter-bar');
  await eventually(async () => plain((await text(app, '.mv-count'))?.split('de')[0]) === 6, { timeout: 10000 });
});

test('a type change is previewed, applied and shows the new kind', async (app) => {
  await openTypeMenu(app, 'codigo');
  await clickButton(app, 'Número', '.mv-variable-menu');
  await eventually(() => dialogOpen(app));
  assert.equal(await text(app, '#mv-analysis-title'), 'Tipo de codigo');
  assert.equal(await text(app, '.mv-analysis-eyebrow'), 'CONVERSIÓN LOCAL');
  await eventually(async () => (await text(app, '.mv-cast-count')) === '1de 6 valores no vacíos pasará a vacío', { timeout: 20000 });
  await app.screenshot('analysis-cast');
  await clickButton(app, 'Aplicar tipo', '.mv-analysis-dialog');
  await eventually(() => dialogGone(app), { timeout: 20000 });
  await eventually(
    async () => (await app.execute(`${CARD} return card ? card.querySelector('.mv-type-badge').textContent : null;`, 'codigo')) === '#',
    { timeout: 20000 },
  );
  const opened = await app.invoke('open_dataset', { path: file, sheet: null });
  assert.equal(opened.value.columns.find((column) => column.id === 'codigo').kind, 'numeric');
  assert.deepEqual(opened.value.typeOverrides, { codigo: 'numeric' });
});

test('in English and dark the dialogs read in English', async (app) => {
  await setPreference(app, 0, 'en');
  await setPreference(app, 1, 'dark');
  await clickButton(app, '✧ Classify');
  await eventually(() => dialogOpen(app));
  assert.equal(await text(app, '#mv-analysis-title'), 'Classify variables with AI');
  await eventually(async () => (await texts(app, '.mv-key-entry'))[0] === '✓ Brisq configured on this computer', { timeout: 10000 });
  assert.equal(await text(app, '.mv-analysis-scope summary'), '4 of 4 variables · choose scope');
  await app.screenshot('analysis-classify-en-dark');
  await clickButton(app, 'Cancel', '.mv-analysis-footer');
  await eventually(() => dialogGone(app));

  await clickButton(app, '✧ Filter with AI', '.mv-table-actions');
  await eventually(() => dialogOpen(app));
  assert.equal(await text(app, '#mv-analysis-title'), 'Filter with natural language');
  await app.screenshot('analysis-filter-en-dark');
  await app.execute("document.querySelector('.mv-analysis-dialog').dispatchEvent(new Event('cancel', { cancelable: true }));");
  await eventually(() => dialogGone(app));

  await openTypeMenu(app, 'codigo');
  await clickButton(app, 'Auto (detected)', '.mv-variable-menu');
  await eventually(() => dialogOpen(app));
  await eventually(async () => /non-empty values will become empty/.test((await text(app, '.mv-cast-count')) ?? ''), { timeout: 20000 });
  assert.match(await text(app, '.mv-cast-review p'), /^Convert to Auto \(detected\)\. The table/);
  await app.screenshot('analysis-cast-en-dark');
  await clickButton(app, 'Apply type', '.mv-analysis-dialog');
  await eventually(() => dialogGone(app), { timeout: 20000 });
  await eventually(
    async () => (await app.execute(`${CARD} return card ? card.querySelector('.mv-type-badge').textContent : null;`, 'codigo')) !== '#',
    { timeout: 20000 },
  );

  await setPreference(app, 1, 'system');
  await setPreference(app, 0, 'es');
});

test('leaves nothing behind', async (app) => {
  for (const provider of ['brisq', 'gemini']) await app.invoke('remove_provider_key', { provider });
  await ai?.close();
  await closeAllTabs(app);
});
