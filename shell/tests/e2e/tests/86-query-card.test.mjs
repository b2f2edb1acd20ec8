// The variable cards of a query dataset in the real window: the numeric card
// of a one-row result (a sum) says the one value it holds, and that of a sum
// over no row says that no row has one, instead of an empty frame. Leaves no
// tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { assert, closeAllTabs, eventually, openFile, setField, test } from '../harness.mjs';

const text = (app, css) => app.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`, css);
const activeLabel = (app) => text(app, '.mv-dataset-tab.is-active .mv-dataset-tab-label');
const dialogOpen = (app, css) => app.execute(`const d = document.querySelector(arguments[0]); return !!d && d.open;`, css);
const CARD = `const card = [...document.querySelectorAll('.mv-variable')].find(
  (c) => c.querySelector('.mv-variable-name')?.textContent === arguments[0]);`;

// Chooses `label` in the tab bar's add menu, opened again until it shows.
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

// What a card shows under its header: whether a histogram canvas holds any
// drawn pixel, and its texts.
const cardContent = (app, name) =>
  app.execute(
    `${CARD}
     if (!card) return null;
     const canvas = card.querySelector('.mv-histogram-chart canvas');
     let painted = false;
     if (canvas && canvas.width > 0 && canvas.height > 0) {
       const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
       for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) { painted = true; break; }
     }
     const notes = [...card.querySelectorAll('.mv-variable-pending, .mv-variable-novalues, .mv-chart-error, .mv-variable-single')]
       .map((e) => e.textContent.trim());
     return { canvas: !!canvas, painted, notes };`,
    name,
  );

// Opens the query dataset of `sql` over the file of amounts and gives what
// the card of its column `total` shows once its distribution is in.
async function totalCard(app, sql, name) {
  const file = path.join(app.work, 'importes.csv');
  const rows = Array.from({ length: 40 }, (_, i) => `${i + 1},${(1.05 + i * 326.85).toFixed(2)}`);
  fs.writeFileSync(file, `id,importe\n${rows.join('\n')}\n`);
  await openFile(app, file);
  await addMenu(app, 'Derivar de los datasets abiertos…');
  await eventually(() => dialogOpen(app, '.mv-query-dialog'));
  await app.session.click(await app.session.find('.mv-query-manual'));
  await setField(app, '.mv-query-sql-text', sql);
  await setField(app, '.mv-query-name', name);
  await app.session.click(await app.session.find('.mv-query-run'));
  await eventually(async () => (await activeLabel(app))?.startsWith(name), { timeout: 30000 });
  return eventually(
    async () => {
      const content = await cardContent(app, 'total');
      return content && !content.notes.some((note) => note.startsWith('Cargando')) && (content.canvas || content.notes.length > 0) ? content : null;
    },
    { timeout: 20000 },
  );
}

test('the card of a sum says the one value its one row holds', async (app) => {
  try {
    const shown = await totalCard(app, 'SELECT sum(importe) AS total FROM t1', 'Total de importes');
    await app.screenshot('query-card-sum');
    assert.deepEqual(shown, { canvas: false, painted: false, notes: ['Todas las filas con valor tienen el mismo: 254.985'] });
  } finally {
    await closeAllTabs(app);
  }
});

test('the card of a sum over no row says that no row has a value', async (app) => {
  try {
    const shown = await totalCard(app, 'SELECT sum(importe) AS total FROM t1 WHERE id < 0', 'Total vacío');
    await app.screenshot('query-card-empty');
    assert.deepEqual(shown, { canvas: false, painted: false, notes: ['Ninguna fila analizada tiene un valor.'] });
  } finally {
    await closeAllTabs(app);
  }
});
