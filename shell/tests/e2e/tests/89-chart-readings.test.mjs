// What a new user reads in the window, over a small CSV: a text card's search
// field empties with "Limpiar filtros"; counts of one read in the singular
// (the query dialog's chosen tables, the rows a chart used); a bar's tooltip
// and the value format examples in English separators; a 24-bin histogram
// keeps its empty bins as bars; a chart made in the light theme is dark when
// the charts come back after a switch made from the table. Leaves the
// preferences as they were and no tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { assert, chartDrawn, chooseSetting, clickText, closeAllTabs, eventually, hoverForTooltip, openFile, test } from '../harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const ROWS = 2400;
const NOTE = 'nota-00007';

// `importe` fills 0 to 99 and 200 to 239: over 24 equal bins from 0 to 239,
// bins 11 to 20 (100 to 199) hold no row, so the backend answers 14 bins.
function writeCsv(app) {
  const file = path.join(app.work, 'lecturas.csv');
  const lines = ['id,ciudad,importe,nota'];
  for (let index = 0; index < ROWS; index += 1) {
    const amount = index % 2 === 0 ? index % 100 : 200 + (index % 40);
    lines.push(`${index},${index % 2 === 0 ? 'Lima' : 'Quito'},${amount},nota-${String(index).padStart(5, '0')}`);
  }
  fs.writeFileSync(file, `${lines.join('\n')}\n`);
  return file;
}

const text = (app, css) => app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const texts = (app, css) => app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', css);
const chips = (app) => texts(app, '.mv-filter-chip');
const dialogOpen = (app, css) => app.execute('const d = document.querySelector(arguments[0]); return !!d && d.open;', css);

async function preferences(app, language, theme) {
  await app.session.click(await app.session.find('.mv-settings-button'));
  await eventually(() => dialogOpen(app, '.mv-settings-dialog'));
  await chooseSetting(app, 0, language);
  await chooseSetting(app, 1, theme);
  await eventually(async () => (await app.execute("return document.documentElement.getAttribute('data-theme');")) === (theme === 'dark' ? 'dark' : 'light'));
  await app.session.click(await app.session.find('.mv-settings-footer button'));
  await eventually(() => app.execute("return document.querySelector('.mv-settings-dialog') === null;"));
}

// Types into the text card's search field and presses Enter, key by key as a
// user does. A value set from a script and announced with an input event can be
// overwritten by a render of the field that lands first, and then never sent.
async function searchNote(app, term) {
  const input = await app.session.find('[data-reorder-id="nota"] .mv-text-filter input');
  await app.session.type(input, `${term}\uE007`);
}
const searchField = (app) => app.execute(`const e = document.querySelector('[data-reorder-id="nota"] .mv-text-filter input'); return e ? e.value : null;`);

let file;

test("a text card's search field empties when the filters are cleared", async (app) => {
  file = writeCsv(app);
  await openFile(app, file);
  await app.execute(
    "const b = [...document.querySelectorAll('.mv-workspace-toolbar button')].find((e) => e.textContent.trim() === '☷ Variables'); if (b && b.getAttribute('aria-pressed') !== 'true') b.click();",
  );
  await eventually(async () => (await app.session.findAll('[aria-label="Buscar en nota"]')).length === 1, { timeout: 20000 });
  await app.execute(`const b = document.querySelector('[aria-label="Buscar en nota"]'); b.scrollIntoView({ block: 'center' }); b.click();`);
  await eventually(async () => (await searchField(app)) === '');
  await searchNote(app, NOTE);
  await eventually(async () => (await chips(app)).some((chip) => chip.includes(NOTE)), { timeout: 10000 });
  await app.session.click(await app.session.find('.mv-clear-filters'));
  await eventually(async () => (await chips(app)).length === 0, { timeout: 10000 });
  // The field no longer shows a search that does not apply.
  await eventually(async () => (await searchField(app)) === '');
  await app.screenshot('readings-search-cleared');
});

test('counts of one read in the singular: one chosen table, one filtered row used', async (app) => {
  await searchNote(app, NOTE);
  await eventually(async () => (await chips(app)).some((chip) => chip.includes(NOTE)), { timeout: 10000 });

  await eventually(async () => {
    if (!(await app.execute("return !!document.querySelector('.mv-add-options');"))) await app.session.click(await app.session.find('.mv-add-dataset'));
    return app.execute(
      "const b = [...document.querySelectorAll('.mv-add-options button')].find((e) => e.textContent === 'Derivar de los datasets abiertos…' && !e.disabled); if (b) b.click(); return !!b;",
    );
  }, { timeout: 10000 });
  await eventually(() => dialogOpen(app, '.mv-query-dialog'));
  await eventually(async () => (await text(app, '.mv-query-status')) === '1 tabla seleccionada', { timeout: 10000 });
  await clickText(app, '.mv-query-dialog footer button', 'Cancelar');
  await eventually(() => app.execute("return document.querySelector('.mv-query-dialog') === null;"));

  await app.execute(`document.querySelector('[aria-label="Opciones de ciudad"]').click();`);
  await clickText(app, '.mv-header-menu-popup [role="menuitem"]', 'Abrir en Gráficos');
  await chartDrawn(app);
  await eventually(async () => (await text(app, '.mv-plot-result-info')) === '1 de 1 fila filtrada utilizada · 1 grupo', { timeout: 20000 });
  await app.session.click(await app.session.find('.mv-clear-filters'));
  await eventually(async () => (await text(app, '.mv-plot-result-info'))?.startsWith(`${ROWS.toLocaleString('es-ES')} de ${ROWS.toLocaleString('es-ES')} filas filtradas utilizadas · 2 grupos`), { timeout: 20000 });
  await chartDrawn(app);
});

test("in English a bar's tooltip and the value format examples use English separators", async (app) => {
  await preferences(app, 'en', 'light');
  await chartDrawn(app);
  const canvas = await app.session.find('.mv-plot-vega canvas');
  await app.execute("arguments[0].scrollIntoView({ block: 'center' });", { [ELEMENT]: canvas });
  const width = await app.execute('return arguments[0].getBoundingClientRect().width;', { [ELEMENT]: canvas });
  await app.session.call('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { [ELEMENT]: canvas }, x: -Math.round(width / 4), y: 60, duration: 0 },
          { type: 'pointerMove', origin: { [ELEMENT]: canvas }, x: -Math.round(width / 4) + 2, y: 60, duration: 50 },
        ],
      },
    ],
  });
  await app.session.call('DELETE', '/actions');
  await eventually(async () => (await texts(app, '.mv-plot-tooltip div')).length > 0, { timeout: 10000 });
  const lines = await texts(app, '.mv-plot-tooltip div');
  // Each field once, the counts grouped as English writes them.
  assert.deepEqual(lines, ['ciudadLima', 'Value1,200', 'Rows1,200']);

  await clickText(app, '.mv-plot-settings-tabs button', 'Design');
  const formats = await eventually(async () => {
    const field = [...(await texts(app, '.mv-plot-field > span'))].indexOf('Value format');
    if (field < 0) return null;
    return app.execute(
      "const label = [...document.querySelectorAll('.mv-plot-field')].find((e) => e.querySelector('span')?.textContent === 'Value format'); return [...label.querySelectorAll('option')].map((o) => o.textContent);",
    );
  });
  assert.deepEqual(formats, ['1,234.56', '1,235', '12.3%', '1.2k', '1.234e+3']);
  await clickText(app, '.mv-plot-settings-tabs button', 'Data');
});

test('a 24-bin histogram keeps its empty bins as bars', async (app) => {
  await clickText(app, '.mv-plots-actions button', 'Gallery');
  await eventually(() => app.execute("return !!document.querySelector('.mv-plot-staging');"));
  await app.execute("document.querySelectorAll('.mv-plot-staging .mv-variable-picker-trigger')[0].click();");
  await clickText(app, '.mv-variable-picker-popup [role="option"]', 'importe');
  await app.execute(`document.querySelector('.mv-plot-gallery-card[data-family="bar"] .mv-plot-gallery-primary').click();`);
  await chartDrawn(app);
  assert.match(await text(app, '.mv-plot-axis-detail summary'), /24 bins/);
  // The backend answers the 14 bins that hold rows; all 24 are drawn.
  await eventually(async () => (await text(app, '.mv-plot-result-info'))?.includes('· 14 groups'), { timeout: 20000 });
  const target = path.join(app.work, 'histograma.svg');
  app.setDialogAnswers([target]);
  await app.execute("document.querySelector('.mv-plot-export').open = true;");
  await eventually(() => app.execute(`const b = document.querySelector('.mv-plot-export button[data-format="svg"]'); return !!b && !b.disabled;`), { timeout: 10000 });
  await app.execute(`document.querySelector('.mv-plot-export button[data-format="svg"]').click();`);
  await eventually(async () => (await text(app, '.mv-plot-message span')) === `Exported: ${target}`, { timeout: 20000 });
  const bars = await app.execute(
    "const d = new DOMParser().parseFromString(arguments[0], 'image/svg+xml'); return d.querySelectorAll('g.plotMarks > path').length;",
    fs.readFileSync(target, 'utf8'),
  );
  assert.equal(bars, 24);
  await app.screenshot('readings-histogram');
});

test("a stacked row count titles its Y axis Rows, and a bar's tooltip gives its bounds as the X axis writes them", async (app) => {
  await clickText(app, '.mv-plots-actions button', 'Gallery');
  await eventually(() => app.execute("return !!document.querySelector('.mv-plot-staging');"));
  while (await app.execute("const b = document.querySelector('.mv-plot-staged button[aria-label^=\"Remove\"]'); if (b) b.click(); return !!b;"));
  for (const [index, name] of ['importe', 'ciudad'].entries()) {
    await app.execute(`document.querySelectorAll('.mv-plot-staging .mv-variable-picker-trigger')[arguments[0]].click();`, index);
    await clickText(app, '.mv-variable-picker-popup [role="option"]', name);
  }
  await app.execute(`document.querySelector('.mv-plot-gallery-card[data-family="bar"] button[data-kind="stackedBar"]').click();`);
  await chartDrawn(app);
  // A variable on Y, then the row count, which reads none of its values.
  await app.execute(`document.querySelectorAll('.mv-plot-axis-bar .mv-variable-picker-trigger')[1].click();`);
  await clickText(app, '.mv-variable-picker-popup [role="option"]', 'id');
  await chartDrawn(app);
  await app.execute("[...document.querySelectorAll('.mv-plot-axis-bar .mv-plot-axis-detail > summary')].at(-1).click();");
  await clickText(app, '.mv-plot-axis-options button', 'Row count');
  await eventually(async () => (await texts(app, '.mv-plot-axis-detail summary')).some((summary) => summary.includes('Row count')), { timeout: 10000 });
  await chartDrawn(app);

  const target = path.join(app.work, 'apiladas.svg');
  app.setDialogAnswers([target]);
  await app.execute("document.querySelector('.mv-plot-export').open = true;");
  await eventually(() => app.execute(`const b = document.querySelector('.mv-plot-export button[data-format="svg"]'); return !!b && !b.disabled;`), { timeout: 10000 });
  await app.execute(`document.querySelector('.mv-plot-export button[data-format="svg"]').click();`);
  await eventually(async () => (await text(app, '.mv-plot-message span')) === `Exported: ${target}`, { timeout: 20000 });
  const titles = await app.execute(
    "const d = new DOMParser().parseFromString(arguments[0], 'image/svg+xml'); return [...d.querySelectorAll('.role-axis-title text')].map((e) => e.textContent);",
    fs.readFileSync(target, 'utf8'),
  );
  assert.deepEqual(titles, ['importe', 'Rows']);

  // Bins of 239/24 wide: the axis writes their bounds as whole numbers, and so does the tooltip.
  const lines = await hoverForTooltip(app, [-0.3, -0.2, -0.1, 0.3, 0.35], [0.2, 0.3, 0.1, 0.35]);
  assert.ok(lines, 'a tooltip over a bar');
  assert.match(lines[0], /^importe\d+$/);
  assert.ok(lines.some((line) => /^To\d+$/.test(line)), JSON.stringify(lines));
  await app.screenshot('readings-stacked-count');
});

test('a chart made in the light theme is dark when the charts come back after a switch made from the table', async (app) => {
  const background = () => app.execute("return getComputedStyle(document.querySelector('.mv-plot-renderer')).backgroundColor;");
  assert.equal(await background(), 'rgb(255, 255, 255)');
  await clickText(app, '.mv-workspace-toolbar button', '▤ Table');
  await eventually(() => app.execute("return !!document.querySelector('.mv-table-region') && !document.querySelector('.mv-plots');"), { timeout: 10000 });
  await preferences(app, 'en', 'dark');
  await clickText(app, '.mv-workspace-toolbar button', '▥ Charts');
  await chartDrawn(app);
  await eventually(async () => (await background()) === 'rgb(32, 34, 35)', { timeout: 10000 });
  await app.screenshot('readings-dark');
});

test('leaves the preferences as they were and no tab behind', async (app) => {
  await preferences(app, 'es', 'system');
  await closeAllTabs(app);
});
