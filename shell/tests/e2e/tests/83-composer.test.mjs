// The column composer in the real window against the loopback AI services: a
// column is designed with the assistant, tried on three real rows and saved;
// the web-search suggestions that come with an answer sit in a frame where a
// script runs nothing and a javascript: link goes nowhere, while a web link
// reaches the browser the way every other link does. Leaves no key, no
// definition and no tab behind.
import fs from 'node:fs';
import path from 'node:path';
import { assert, closeAllTabs, eventually, openFile, test } from '../harness.mjs';
import { geminiText, startFakeAi, useFakeAi } from '../fake-ai.mjs';

const SUGGESTIONS =
  '<style>a{color:#1f60cc}</style>' +
  '<script>parent.document.body.dataset.pwned = "script";</script>' +
  '<img src="x" onerror="parent.document.body.dataset.pwned = \'img\'">' +
  '<a id="bad" href="javascript:parent.document.body.dataset.pwned = \'link\'">truco</a> ' +
  '<a id="good" href="https://www.google.com/search?q=acme">acme oficial</a>';

const COMPANIES = ['Acme', 'Beta', 'Gamma', 'Delta'];

const assistantAnswer = {
  name: 'Web oficial',
  prompt: 'Busca la web oficial de {{empresa}}.',
  inputColumns: ['empresa'],
  outputKind: 'text',
  task: 'web',
  choices: [],
  levels: [],
  explanation: 'Gemini busca en la web la página oficial de cada empresa.',
  expression: '',
};

function promptOf(request) {
  return request.json?.contents?.[0]?.parts?.map((part) => part.text ?? '').join('') ?? '';
}

// The assistant is told to design a column; every other call is one row.
function answer(request) {
  const prompt = promptOf(request);
  if (prompt.includes('You design ONE executable new column')) return geminiText(JSON.stringify(assistantAnswer));
  const company = COMPANIES.find((name) => prompt.includes(name)) ?? 'Desconocida';
  const site = `https://${company.toLowerCase()}.example/`;
  return geminiText(`${company} publica su web en ${site}.\n\`\`\`json\n${JSON.stringify({ value: site })}\n\`\`\``, {
    grounding: {
      groundingChunks: [{ web: { uri: site, title: `${company} oficial` } }],
      searchEntryPoint: { renderedContent: SUGGESTIONS },
    },
  });
}

const count = (app, css) => app.execute('return document.querySelectorAll(arguments[0]).length;', css);
const textOf = (app, css) =>
  app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
const pwned = (app) => app.execute('return document.body.dataset.pwned ?? null;');

// A real pointer click on an element inside the first suggestions frame.
async function clickInFrame(app, css) {
  const [x, y] = await app.execute(
    `const frame = document.querySelector('iframe.ec-search-suggestions');
     const outer = frame.getBoundingClientRect();
     const inner = frame.contentDocument.querySelector(arguments[0]).getBoundingClientRect();
     return [outer.left + inner.left + inner.width / 2, outer.top + inner.top + inner.height / 2];`,
    css,
  );
  const pointer = [
    { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ];
  await app.session.call('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }],
  });
  await app.session.call('DELETE', '/actions');
}

// Language and theme through the page's stored preferences, as another window would change them.
async function setPreferences(app, preferences) {
  return app.execute(
    `const before = localStorage.getItem('murvanto.ui.v1');
     localStorage.setItem('murvanto.ui.v1', JSON.stringify(arguments[0]));
     window.dispatchEvent(new StorageEvent('storage', { key: 'murvanto.ui.v1' }));
     return before;`,
    preferences,
  );
}

async function restorePreferences(app, stored) {
  await app.execute(
    `if (arguments[0] === null) localStorage.removeItem('murvanto.ui.v1');
     else localStorage.setItem('murvanto.ui.v1', arguments[0]);
     window.dispatchEvent(new StorageEvent('storage', { key: 'murvanto.ui.v1' }));`,
    stored,
  );
}

let ai;
let datasetId;

test('a column is designed with the assistant, tried on three rows and saved', async (app) => {
  ai = await startFakeAi();
  ai.onGemini(answer);
  await useFakeAi(ai);
  const saved = await app.invoke('save_provider_key', { provider: 'gemini', key: 'clave-de-prueba' });
  assert.equal(saved.ok, true, saved.error);

  const file = path.join(app.work, 'empresas.csv');
  fs.writeFileSync(file, `empresa,ciudad\n${COMPANIES.map((name, index) => `${name},Ciudad ${index}`).join('\n')}\n`);
  await openFile(app, file);

  const enrich = await app.execute(
    "return [...document.querySelectorAll('button.mv-primary')].findIndex((b) => b.textContent.includes('Enriquecer'));",
  );
  assert.ok(enrich >= 0, 'the toolbar offers the enrichment panel');
  await app.session.click((await app.session.findAll('button.mv-primary'))[enrich]);
  await eventually(async () => (await count(app, '.enrichment-composer .ec-intro')) === 1, { timeout: 10000 });
  // The key check ends before the assistant can be asked.
  await eventually(async () => (await textOf(app, '.ec-input-status'))?.startsWith('Gemini'), { timeout: 10000 });

  await app.session.type(await app.session.find('#ec-request'), 'Busca la web oficial de cada empresa');
  await app.session.click(await app.session.find('.ec-submit'));
  await eventually(async () => (await count(app, '.ec-proposal')) === 1, { timeout: 20000 });
  assert.equal(await textOf(app, '.ec-proposal-name'), 'Web oficial');
  assert.equal(await textOf(app, '.ec-model-badge'), '✧ Gemini + web');
  assert.equal(await textOf(app, '.ec-flow'), 'empresa → Web oficial');
  assert.deepEqual(await app.execute("return [...document.querySelectorAll('.ec-user-message')].map((e) => e.textContent);"), [
    'Busca la web oficial de cada empresa',
  ]);

  await app.session.click(await app.session.find('.ec-preview-button'));
  await eventually(async () => (await count(app, '.ec-sample-row')) === 3, { timeout: 30000 });
  assert.equal(await textOf(app, '.ec-sample-count'), '3/3 listas');
  assert.deepEqual(
    await app.execute("return [...document.querySelectorAll('.ec-sample-value strong')].map((e) => e.textContent);"),
    ['https://acme.example/', 'https://beta.example/', 'https://gamma.example/'],
  );
  assert.equal(ai.seen('gemini').length, 4, 'one assistant call and one call per row');
  assert.match(await textOf(app, '.ec-footnote'), /^3 llamadas reales\./);
  await app.screenshot('composer-preview');

  // The same preview in English and the dark theme; the stored choice is put back after.
  const stored = await setPreferences(app, { language: 'en', theme: 'dark' });
  await eventually(async () => (await textOf(app, '.ec-sample-head'))?.includes('Real results'), { timeout: 5000 });
  assert.equal(await textOf(app, '.ec-sample-count'), '3/3 ready');
  assert.equal(await textOf(app, '.ec-use-button'), 'Use this column and review scope →');
  await app.screenshot('composer-preview-en-dark');
  await restorePreferences(app, stored);
  await eventually(async () => (await textOf(app, '.ec-sample-count')) === '3/3 listas', { timeout: 5000 });

  await app.session.click(await app.session.find('.ec-use-button'));
  await eventually(async () => (await count(app, '.ec-saved')) === 1, { timeout: 20000 });
  const last = await app.invoke('open_dataset', { path: file, sheet: null });
  assert.equal(last.ok, true, last.error);
  datasetId = last.value.id;
  const listed = await app.invoke('list_enrichments', { datasetId });
  assert.equal(listed.ok, true, listed.error);
  assert.deepEqual(
    listed.value.map((definition) => [definition.name, definition.provider, definition.inputColumns]),
    [['Web oficial', 'gemini', ['empresa']]],
  );
});

test('a search suggestion with a script and a javascript: link does nothing', async (app) => {
  assert.equal(await count(app, 'iframe.ec-search-suggestions'), 3);
  assert.equal(await app.execute("return document.querySelector('iframe.ec-search-suggestions').getAttribute('sandbox');"), 'allow-same-origin');
  const before = await app.session.url();
  // Earlier files of the run may have opened links of their own.
  const openedBefore = app.openedUrls().length;
  const openedSince = () => app.openedUrls().slice(openedBefore);
  assert.equal(await pwned(app), null, 'no script of the suggestions ran');

  await clickInFrame(app, '#bad');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await pwned(app), null, 'the javascript: link ran nothing');
  assert.equal(await app.session.url(), before, 'the window did not navigate');
  assert.deepEqual(openedSince(), []);
  assert.equal(
    await app.execute("return document.querySelector('iframe.ec-search-suggestions').contentDocument.getElementById('bad') !== null;"),
    true,
    'the frame kept its document',
  );

  await clickInFrame(app, '#good');
  await eventually(() => openedSince().includes('https://www.google.com/search?q=acme'), { timeout: 10000 });
  assert.equal(await app.session.url(), before);

  await app.session.click(await app.session.find('.ec-sources a'));
  await eventually(() => openedSince().includes('https://acme.example/'), { timeout: 10000 });
  assert.equal(await app.session.url(), before);
});

test('leaves no key, definition or tab behind', async (app) => {
  if (datasetId) {
    const listed = await app.invoke('list_enrichments', { datasetId });
    for (const definition of listed.value ?? []) {
      await app.invoke('delete_enrichment', { datasetId, enrichmentId: definition.id });
    }
  }
  await app.invoke('remove_provider_key', { provider: 'gemini' });
  await ai?.close();
  await closeAllTabs(app);
});
