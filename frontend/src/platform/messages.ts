// Backend failure texts as the page shows them. The enrichment engine marks a
// provider failure that may succeed on a later try with a leading
// "retryable:"; that is bookkeeping between its parts, not news for the user.
// The store's changed-source failure is written in English by the engine and
// is shown as the page's own text in the language of the moment (it usually
// follows a banner's prefix, whose tail is never translated later).
import { t } from "../preferences/translate";

const RETRY_MARKER = /^retryable:\s*/;

export const ENGINE_SOURCE_CHANGED = "Source changed; reopen the file to create a new dataset revision";
export const SOURCE_CHANGED = "El archivo de origen cambió. Vuelve a abrirlo para crear una nueva revisión del dataset.";
// The engine's refusal to resume a run over a file that changed: it goes on
// only in the file opened again.
export const RESUME_SOURCE_CHANGED =
  "El archivo cambió durante la ejecución; vuelve a abrirlo y reanúdala allí para pedir solo las celdas desactualizadas.";

export function shownMessage(text: string): string {
  return text.replace(RETRY_MARKER, "").split(ENGINE_SOURCE_CHANGED).join(t(SOURCE_CHANGED));
}

// A failure the page cannot repeat its way out of: only opening the file again helps.
export function saysSourceChanged(text: string): boolean {
  return [SOURCE_CHANGED, t(SOURCE_CHANGED), ENGINE_SOURCE_CHANGED, RESUME_SOURCE_CHANGED, t(RESUME_SOURCE_CHANGED)].some((form) =>
    text.includes(form),
  );
}
