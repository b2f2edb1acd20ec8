// The window in English on the dark theme, as a new user meets it: a typed
// formula with its default name, explanation and refusals in English; a source
// file changed on disk, whose refused save is retried by opening the file
// again; and the notice of what the reopening carried over, one per opening,
// in English. Puts the stored preferences back and leaves no tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { assert, closeAllTabs, eventually, openFile, setField, test } from '../harness.mjs';

const text = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
const texts = (app, selector) =>
  app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);
const count = (app, selector) => app.execute('return document.querySelectorAll(arguments[0]).length;', selector);

// Words only the Spanish interface writes: none may show in English mode.
const SPANISH = /\b(el|la|los|las|del|que|se|una|archivo|columna|fórmula|función|vista|recuperaron|conjunto|copiaron|cambió|conserva|proyecto|celdas)\b/i;

const clickButton = (app, scope, label) =>
  eventually(
    () =>
      app.execute(
        `const button = [...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent.trim() === arguments[1] && !b.disabled);
         if (!button) return false;
         button.click();
         return true;`,
        scope,
        label,
      ),
    { timeout: 10000 },
  );

let stored = null;
let file;

test('a typed formula reads in English: its default name, its explanation and its refusals', async (app) => {
  stored = await app.execute(
    `const before = localStorage.getItem('murvanto.ui.v1');
     localStorage.setItem('murvanto.ui.v1', JSON.stringify({ language: 'en', theme: 'dark' }));
     window.dispatchEvent(new StorageEvent('storage', { key: 'murvanto.ui.v1' }));
     return before;`,
  );
  await eventually(async () => (await text(app, '.mv-empty .mv-primary')) === 'Open file');
  file = path.join(app.work, 'ciudades.csv');
  fs.writeFileSync(file, 'ciudad,precio\nMadrid,10\nLima,20\n');
  await openFile(app, file);

  await clickButton(app, '.mv-table-actions', '✧ Enrich');
  await eventually(async () => (await count(app, '#ec-request')) === 1, { timeout: 10000 });
  await app.session.type(await app.session.find('#ec-request'), 'sql: precio * 2');
  await eventually(() => app.execute("const b = document.querySelector('.ec-submit'); return !!b && !b.disabled;"), { timeout: 10000 });
  await app.session.click(await app.session.find('.ec-submit'));
  await eventually(async () => (await count(app, '.ec-derived-name')) === 1, { timeout: 20000 });
  assert.equal(await app.execute("return document.querySelector('.ec-derived-name').value;"), 'Calculated column');
  assert.equal(
    await text(app, '.ec-derived .ec-explanation'),
    'This formula is calculated locally for the whole column, with no AI calls per row.',
  );

  const refusal = async (formula, pattern) => {
    await setField(app, '.ec-sql', formula);
    await eventually(async () => pattern.test((await text(app, '.ec-derived .ec-error')) ?? ''), { timeout: 15000 });
    const shown = await text(app, '.ec-derived .ec-error');
    assert.doesNotMatch(shown, SPANISH, shown);
  };
  await refusal('nada + 1', /^The formula uses an unknown column: nada$/);
  await refusal('sum(precio)', /^The function sum is not available for calculated columns\.$/);
  await app.screenshot('english-formula');
  // The proposal is let go: the panel is closed again.
  await clickButton(app, '.mv-table-actions', '✧ Enrich');
});

test('a save refused because the source changed is retried by opening the file again', async (app) => {
  await eventually(async () => (await texts(app, '.mv-table tbody td[data-column-id]')).length > 0, { timeout: 15000 });
  fs.appendFileSync(file, 'Quito,30\n');
  // A change of the view that reads no rows: only its save meets the changed file.
  await clickButton(app, '.mv-view-tabs', '▥ Charts');
  await eventually(async () => ((await text(app, '.mv-error span')) ?? '').startsWith('Could not save the view: '), { timeout: 15000 });
  assert.equal(
    await text(app, '.mv-error span'),
    'Could not save the view: The source file changed. Open it again to create a new dataset revision.',
  );
  await clickButton(app, '.mv-error', 'Retry');
  // The file opens again: its new row is in the table and no error is left.
  await eventually(async () => (await text(app, '.mv-count')) === '3 of 3 rows', { timeout: 20000 });
  await eventually(async () => (await texts(app, '.mv-table tbody td[data-column-id]')).some((cell) => cell === 'Quito'), { timeout: 20000 });
  assert.equal(await count(app, '.mv-error'), 0);
});

test('the notice of a reopened file is one, in English, and names no internal ids', async (app) => {
  const notices = async () => texts(app, '.mv-banner.mv-notice span');
  await eventually(async () => (await notices()).length === 1, { timeout: 10000 });
  const first = (await notices())[0];
  assert.doesNotMatch(first, SPANISH, first);
  assert.match(first, /^The data file changed since its project /, first);
  assert.doesNotMatch(first, /\bds_[0-9a-f]{6,}|\brun_[0-9a-f]+/, first);

  // Another edit and another opening: its notice replaces the first.
  fs.appendFileSync(file, 'Bogotá,40\n');
  await app.session.click(await app.session.find('.mv-dataset-tab.is-active .mv-dataset-tab-button'));
  await eventually(async () => (await text(app, '.mv-count')) === '4 of 4 rows', { timeout: 20000 });
  await eventually(async () => (await notices()).length === 1, { timeout: 10000 });
  const second = (await notices())[0];
  assert.doesNotMatch(second, SPANISH, second);
  assert.equal(second.split('The data file changed since its project ').length, 2, second);
  await app.screenshot('english-notice');
});

test('leaves the preferences as they were and no tab behind', async (app) => {
  await closeAllTabs(app);
  await app.execute(
    `if (arguments[0] === null) localStorage.removeItem('murvanto.ui.v1');
     else localStorage.setItem('murvanto.ui.v1', arguments[0]);
     window.dispatchEvent(new StorageEvent('storage', { key: 'murvanto.ui.v1' }));`,
    stored,
  );
  await eventually(async () => (await text(app, '.mv-empty .mv-primary')) === 'Abrir archivo');
});
