// What the enrichment window tests over an edited file share: the four
// companies they open, the sentences of a run whose file changed, and the
// steps from a saved "Sector" definition to a planned run over every row,
// one call at a time.
import { assert, clickButton, closeAllTabs, eventually, setField } from './harness.mjs';

export const SECTOR_ROWS = 'empresa,ciudad\nBanco Uno,Madrid\nError SA,Lugo\nCaja Tres,Soria\nCuarta SL,Vigo\n';
export const CARRIED = 'El archivo cambió y se abrió de nuevo; reanuda para pedir solo las celdas desactualizadas';
export const REFUSED =
  'El archivo cambió durante la ejecución; vuelve a abrirlo y reanúdala allí para pedir solo las celdas desactualizadas.';

export const text = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
export const texts = (app, selector) =>
  app.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', selector);
export const runState = (app) => text(app, '.enrichment-progress strong');
export const buttons = (app, scope) => texts(app, `${scope} button`);
export const promptOf = (request) => request.json?.contents?.[0]?.parts?.map((part) => part.text ?? '').join('') ?? '';

// A provider key and the "Sector" definition saved, and the panel told so.
export async function saveSectorDefinition(app, datasetId) {
  assert.deepEqual(await app.invoke('save_provider_key', { provider: 'gemini', key: 'e2e-gemini-key' }), { ok: true, value: null });
  const saved = await app.invoke('save_enrichment', {
    datasetId,
    definition: {
      id: 'sector',
      name: 'Sector',
      provider: 'gemini',
      model: 'gemini-2.5-flash',
      prompt: 'Sector de {{empresa}}.',
      inputColumns: ['empresa'],
      outputColumn: 'sector',
      outputKind: 'text',
      dependsOn: [],
      revision: 0,
    },
  });
  assert.deepEqual(saved, { ok: true, value: null });
  // As after a key saved in the settings dialog: the panel reads keys and definitions again.
  await app.execute("window.dispatchEvent(new Event('murvanto:provider-keys-changed'));");
}

// A provider key and the "Sector" definition saved, the panel shown, and a
// run over all four rows with one call at a time planned (not yet started).
export async function planSectorRun(app, datasetId) {
  await saveSectorDefinition(app, datasetId);

  const enrich = await app.execute(
    "return [...document.querySelectorAll('button.mv-primary')].findIndex((b) => b.textContent.includes('Enriquecer'));",
  );
  await app.session.click((await app.session.findAll('button.mv-primary'))[enrich]);
  await eventually(async () => (await app.execute("return document.querySelectorAll('.enrichment-definition').length;")) === 1, {
    timeout: 10000,
  });
  await setField(app, '.enrichment-run select', 'all');
  await setField(app, '.enrichment-two input[max="8"]', '1');
  await clickButton(app, '.enrichment-run', 'Calcular alcance');
  await eventually(async () => (await text(app, '.enrichment-plan strong')) === '4 celdas · 4 llamadas previstas', {
    timeout: 10000,
  });
}

// What planSectorRun left: the dataset's definitions, the provider key and the tabs.
export async function removeSectorRun(app, datasetId) {
  const listed = await app.invoke('list_enrichments', { datasetId });
  for (const definition of listed.value ?? []) {
    assert.deepEqual(await app.invoke('delete_enrichment', { datasetId, enrichmentId: definition.id }), { ok: true, value: null });
  }
  assert.deepEqual(await app.invoke('remove_provider_key', { provider: 'gemini' }), { ok: true, value: null });
  await closeAllTabs(app);
}
