// Words of the window in the interface's language and form: an SPSS file's
// notice of values left empty in Spanish, then in English; the pin of a
// variable card's options drawn as an icon; a pivot table's groups of a
// binned number labelled as the chart's axis labels its bands; the notice of
// an edited file that carried over only its view, in the singular. Puts the
// stored preferences back and leaves no tab behind.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, clickText, closeAllTabs, eventually, openFile, test } from '../harness.mjs';

const text = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
const texts = (app, selector) =>
  app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);
const notice = (app) => text(app, '.mv-banner.mv-notice span');

// The stored preferences with another language, as another page would write them.
const useLanguage = (app, language) =>
  app.execute(
    `localStorage.setItem('murvanto.ui.v1', JSON.stringify({ language: arguments[0], theme: 'light' }));
     window.dispatchEvent(new StorageEvent('storage', { key: 'murvanto.ui.v1' }));`,
    language,
  );

let stored = null;

test('an SPSS notice of a date past the calendar reads in the window\'s language', async (app) => {
  stored = await app.execute("return localStorage.getItem('murvanto.ui.v1');");
  await useLanguage(app, 'es');
  await eventually(async () => (await text(app, '.mv-empty .mv-primary')) === 'Abrir archivo');
  const file = path.join(app.work, 'fechas.sav');
  const syntax = path.join(app.work, 'fechas.sps');
  // Seconds since 1582-10-14: about year 201416, and 1994-09-26.
  fs.writeFileSync(
    syntax,
    `DATA LIST LIST /id (F4) date.posix (F20).\nBEGIN DATA\n1 6306000000000\n2 13000000000\nEND DATA.\n` +
      `FORMATS date.posix (DATETIME20).\nSAVE OUTFILE='${file}'.\n`,
  );
  execFileSync('pspp', ['-b', '-O', 'format=txt', '-o', '/dev/null', syntax]);
  await openFile(app, file);
  await eventually(async () => (await notice(app)) !== null, { timeout: 15000 });
  assert.equal(await notice(app), '1 valor de la variable SPSS date.posix está fuera de los años 1 a 9999 y se dejó vacío.');
  await useLanguage(app, 'en');
  await eventually(async () => (await notice(app)) === '1 value of the SPSS variable date.posix lies outside the years 1 to 9999 and was left empty.');
  await useLanguage(app, 'es');
  await eventually(async () => (await notice(app))?.startsWith('1 valor de la variable SPSS'));
});

test('the pin of a variable card\'s options is drawn, not a character the fonts lack', async (app) => {
  await eventually(async () => (await app.session.findAll('.mv-variable .mv-options-menu')).length > 0, { timeout: 15000 });
  await app.session.click((await app.session.findAll('.mv-variable .mv-options-menu'))[0]);
  await eventually(async () => (await texts(app, '.mv-variable-menu button')).length > 0);
  const pin = await app.execute(
    `const button = document.querySelector('.mv-variable-menu button');
     const icon = button.querySelector('svg');
     const box = icon ? icon.getBoundingClientRect() : null;
     return { text: button.textContent.trim(), drawn: !!box && box.width > 0 && box.height > 0,
              menu: document.querySelector('.mv-variable-menu').textContent };`,
  );
  assert.equal(pin.text, 'Fijar variable');
  assert.ok(pin.drawn, 'the pin icon takes room in the menu');
  // Emoji lie past the first plane of characters: the window has no font for them.
  assert.doesNotMatch(pin.menu, /[\u{10000}-\u{10FFFF}]/u, pin.menu);
  await app.screenshot('words-pin');
  await app.session.click((await app.session.findAll('.mv-variable .mv-options-menu'))[0]);
  await eventually(async () => (await texts(app, '.mv-variable-menu button')).length === 0);
});

let csv;

test('a pivot table of a binned number labels its groups as the chart\'s axis does', async (app) => {
  await closeAllTabs(app);
  csv = path.join(app.work, 'medidas.csv');
  const lines = ['id,precio'];
  for (let index = 0; index < 120; index += 1) lines.push(`${index},${(169.9625 + index * 10.57).toFixed(4)}`);
  fs.writeFileSync(csv, `${lines.join('\n')}\n`);
  await openFile(app, csv);
  await clickText(app, '.mv-workspace-toolbar button', '▥ Gráficos');
  await eventually(() => app.execute("return !!document.querySelector('.mv-plots');"), { timeout: 15000 });
  if (await app.execute("return !document.querySelector('.mv-plot-gallery');")) await clickText(app, '.mv-plots-actions button', 'Galería');
  await eventually(() => app.execute("return !!document.querySelector('.mv-plot-staging');"));
  while (await app.execute("const b = document.querySelector('.mv-plot-staged button[aria-label^=\"Quitar\"]'); if (b) b.click(); return !!b;"));
  await app.execute("document.querySelectorAll('.mv-plot-staging .mv-variable-picker-trigger')[0].click();");
  await clickText(app, '.mv-variable-picker-popup [role="option"]', 'precio');
  await app.execute(`document.querySelector('.mv-plot-gallery-card[data-family="table"] .mv-plot-gallery-primary').click();`);
  await eventually(() => app.execute("return document.querySelectorAll('.mv-pivot tbody tr').length > 1;"), { timeout: 20000 });
  const labels = await texts(app, '.mv-pivot tbody th');
  // Spanish numbers with a decimal comma and the axis's few digits: never a
  // double's full digits, and never a decimal point.
  for (const label of labels) assert.match(label, /^\d+(,\d{1,2})?k?(–\d+(,\d{1,2})?k?)?$/, labels.join(' | '));
  assert.equal(new Set(labels).size, labels.length, labels.join(' | '));
  await app.screenshot('words-pivot');
});

test('an edited file that carried over only its view says so in the singular', async (app) => {
  // The view (the charts' mode and the table chart) is saved beside the file.
  const project = `${csv}.murvanto.json`;
  await eventually(() => fs.existsSync(project) && JSON.parse(fs.readFileSync(project, 'utf8')).view?.workspace?.mode !== 'table', {
    timeout: 15000,
  });
  await closeAllTabs(app);
  fs.appendFileSync(csv, '120,999.5\n');
  await openFile(app, csv);
  await eventually(async () => (await notice(app)) !== null, { timeout: 15000 });
  const shown = await notice(app);
  assert.match(shown, /^El archivo de datos cambió desde que se guardó su proyecto medidas\.csv\.murvanto\.json; /, shown);
  assert.match(shown, /\.json\. Se recuperó la vista\.( |$)/, shown);
  await useLanguage(app, 'en');
  await eventually(async () => /\.json\. Restored the view\.( |$)/.test((await notice(app)) ?? ''));
});

test('leaves the preferences as they were and no tab behind', async (app) => {
  await closeAllTabs(app);
  await app.execute(
    `if (arguments[0] === null) localStorage.removeItem('murvanto.ui.v1');
     else localStorage.setItem('murvanto.ui.v1', arguments[0]);
     window.dispatchEvent(new StorageEvent('storage', { key: 'murvanto.ui.v1' }));`,
    stored,
  );
  await eventually(async () => (await app.session.findAll('.mv-empty .mv-primary')).length === 1);
});
