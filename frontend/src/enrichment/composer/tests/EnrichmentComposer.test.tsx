import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../../../api/api";
import type {
  ColumnProposal,
  ColumnSuggestRequest,
  DatasetInfo,
  Definition,
  EnrichmentPreview,
  EnrichmentPreviewRequest,
  Filter,
  ProviderId,
} from "../../../api/types";
import { setPreferences } from "../../../preferences/preferences";
import { container, mountEachTest, root } from "../../../test/root";
import { EnrichmentComposer, type EnrichmentComposerProps } from "../EnrichmentComposer";

beforeEach(() => {
  setPreferences({ language: "es" });
});

mountEachTest();

const dataset: DatasetInfo = {
  id: "ds",
  name: "a.csv",
  sourcePath: "/a.csv",
  columns: [
    { id: "desc", name: "Descripción", dataType: "VARCHAR", kind: "text" },
    { id: "price", name: "Precio", dataType: "DOUBLE", kind: "numeric" },
  ],
  rowCount: 10,
  revision: "r1",
  typeOverrides: {},
};

const definition: Definition = {
  id: "e1",
  name: "Sector",
  provider: "gemini",
  model: "gemini-3.8-flash",
  prompt: "Clasifica el sector",
  inputColumns: ["desc"],
  outputColumn: "e1_out",
  outputKind: "categorical",
  dependsOn: [],
  revision: 0,
};

const enrichment = (extra: Partial<Definition> = {}): ColumnProposal => ({
  kind: "enrichment",
  definition: { ...definition, ...extra },
  explanation: "Lee la descripción.",
});

const formula: ColumnProposal = {
  kind: "formula",
  formula: { id: "formula_1", name: "Doble", expression: "price * 2" },
  explanation: "Multiplica.",
};

const okRow = (rowId: string, value: string) => ({
  rowId,
  inputs: { desc: "texto " + rowId },
  value,
  error: null,
  evidence: null,
});
const failedRow = (rowId: string) => ({
  rowId,
  inputs: { desc: "texto " + rowId },
  value: null,
  error: "La respuesta no cumple el esquema de la columna",
  evidence: null,
});

const previewOf = (rows: EnrichmentPreview["rows"], revision = "r1"): EnrichmentPreview => ({
  definitionFingerprint: "fp",
  datasetRevision: revision,
  calls: rows.length,
  rows,
});

// A failed answer, queued before anything asks for it.
function refused(message: string): Promise<never> {
  const answer = Promise.reject(new Error(message));
  answer.catch(() => undefined);
  return answer;
}

// A request the test answers when it wants to.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// A backend whose answers come from queues the test fills; every call is kept.
function fakeBackend() {
  const calls: { command: string; args: unknown }[] = [];
  const suggestions: Array<Promise<ColumnProposal>> = [];
  const previews: Array<Promise<EnrichmentPreview>> = [];
  const saves: Array<Promise<null>> = [];
  const access: Array<Promise<null>> = [];
  const next = <T,>(queue: Array<Promise<T>>, command: string) =>
    queue.shift() ?? Promise.reject(new Error(`no answer for ${command}`));
  const api: ApiLike = {
    suggestColumn: (request: ColumnSuggestRequest) => {
      calls.push({ command: "suggest_column", args: request });
      return next(suggestions, "suggest_column");
    },
    previewEnrichment: (request: EnrichmentPreviewRequest) => {
      calls.push({ command: "preview_enrichment", args: request });
      return next(previews, "preview_enrichment");
    },
    saveEnrichment: (datasetId: string, saved: Definition) => {
      calls.push({ command: "save_enrichment", args: { datasetId, definition: saved } });
      return next(saves, "save_enrichment");
    },
    checkProviderKeyAccess: (provider: ProviderId) => {
      calls.push({ command: "check_provider_key_access", args: { provider } });
      return next(access, "check_provider_key_access");
    },
    previewDerivedColumn: (request) => {
      calls.push({ command: "preview_derived_column", args: request });
      return new Promise(() => undefined);
    },
  };
  return { api, calls, suggestions, previews, saves, access, sent: (command: string) => calls.filter((c) => c.command === command) };
}

type Props = Partial<EnrichmentComposerProps>;

async function render(api: ApiLike, props: Props = {}) {
  const full: EnrichmentComposerProps = {
    api,
    dataset,
    definitions: [],
    rowIds: [],
    filters: [],
    keys: { gemini: true, brisq: true },
    keysLoading: false,
    onSaved: vi.fn(),
    onDerivedCreated: vi.fn(),
    onConfigure: vi.fn(),
    ...props,
  };
  await act(async () => root.render(<EnrichmentComposer {...full} />));
  return full;
}

const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
const field = () => container.querySelector<HTMLTextAreaElement>("#ec-request")!;
const submit = () => container.querySelector<HTMLButtonElement>(".ec-submit")!;
const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;

function typeRequest(value: string) {
  const area = field();
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  act(() => {
    setter.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function design(value: string) {
  typeRequest(value);
  await act(async () => submit().click());
  await settle();
}

function buttonWithText(label: string): HTMLButtonElement | undefined {
  return [...container.querySelectorAll("button")].find((button) => button.textContent?.includes(label));
}

async function click(button: HTMLElement | undefined | null) {
  expect(button).toBeTruthy();
  await act(async () => button!.click());
  await settle();
}

describe("EnrichmentComposer conversation", () => {
  it("treats a lower-case sql: request as the user's formula, with no key and its own footer", async () => {
    const backend = fakeBackend();
    const onConfigure = vi.fn();
    backend.suggestions.push(Promise.resolve(formula));
    await render(backend.api, { keys: { gemini: false, brisq: false }, keysLoading: true, onConfigure });
    typeRequest("sql:");
    expect(text(".ec-input-status")).toBe("DuckDB · local · sin API key");
    expect(submit().disabled).toBe(true);
    await design("  sql: price * 2 ");
    expect(onConfigure).not.toHaveBeenCalled();
    expect(backend.sent("suggest_column").map((c) => c.args)).toEqual([{ datasetId: "ds", message: "sql: price * 2" }]);
    expect(container.querySelector(".ec-derived")).not.toBeNull();
    expect(container.querySelector<HTMLInputElement>(".ec-derived-name")!.value).toBe("Doble");
    expect(field().value).toBe("");
  });

  it("opens the Gemini key form instead of sending an ordinary request without a key", async () => {
    const backend = fakeBackend();
    const onConfigure = vi.fn();
    await render(backend.api, { keys: { gemini: false, brisq: true }, onConfigure });
    await design("Clasifica los registros");
    expect(onConfigure).toHaveBeenCalledWith("gemini");
    expect(backend.calls).toEqual([]);
  });

  it.each([
    ["keys loading", { keysLoading: true }, "Comprobando claves…"],
    ["keys known", {}, "Gemini · 1 llamada · solo nombres de columnas"],
  ])("shows the footer status with %s", async (_name, props, status) => {
    await render(fakeBackend().api, props);
    typeRequest("Clasifica");
    expect(text(".ec-input-status")).toBe(status);
    expect(submit().disabled).toBe("keysLoading" in props);
  });

  it("keeps the last three requests that produced a proposal and sends the current proposal as previous", async () => {
    const backend = fakeBackend();
    await render(backend.api);
    for (let n = 1; n <= 4; n++) backend.suggestions.push(Promise.resolve(enrichment({ name: `Sector ${n}` })));
    backend.suggestions.splice(2, 0, refused("Error: El asistente no respondió"));
    await design("uno");
    await design("dos");
    await design("falla");
    expect(text(".enrichment-error")).toBe("El asistente no respondió");
    expect(field().value).toBe("falla");
    await design("tres");
    await design("cuatro");
    const bubbles = [...container.querySelectorAll(".ec-user-message")].map((e) => e.textContent);
    expect(bubbles).toEqual(["dos", "tres", "cuatro"]);
    expect(container.querySelectorAll(".ec-user-message.is-earlier")).toHaveLength(2);
    const sent = backend.sent("suggest_column").map((c) => c.args as ColumnSuggestRequest);
    expect(sent[0].previous).toBeUndefined();
    expect(sent[1].previous).toEqual(enrichment({ name: "Sector 1" }));
    expect(text(".ec-proposal-name")).toBe("Sector 4");
  });

  it("sends an edited formula back as previous when refining", async () => {
    const backend = fakeBackend();
    backend.suggestions.push(Promise.resolve(formula), Promise.resolve(enrichment()));
    await render(backend.api);
    await design("SQL: price * 2");
    const name = container.querySelector<HTMLInputElement>(".ec-derived-name")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    act(() => {
      setter.call(name, "Doble precio");
      name.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await design("Mejor en euros");
    const previous = (backend.sent("suggest_column")[1].args as ColumnSuggestRequest).previous;
    expect(previous).toEqual({ ...formula, formula: { ...formula.formula, name: "Doble precio" } });
  });

  it("places the templates' request texts in the field, in the chosen language", async () => {
    setPreferences({ language: "en" });
    await render(fakeBackend().api);
    await click(buttonWithText("Classify records"));
    expect(field().value).toBe("Classify these records into useful, specific categories based on their descriptions.");
    await click(buttonWithText("Write a SQL formula"));
    expect(field().value).toBe("SQL: ");
    expect(text(".ec-intro h2")).toBe("One idea.One new column.");
  });
});

describe("EnrichmentComposer proposals", () => {
  async function withProposal(props: Props = {}, proposal = enrichment()) {
    const backend = fakeBackend();
    backend.suggestions.push(Promise.resolve(proposal));
    const full = await render(backend.api, props);
    await design("Clasifica");
    return { backend, full };
  }
  const previewButton = () => container.querySelector<HTMLButtonElement>(".ec-preview-button")!;

  it("shows the proposal's heading, flow and badge", async () => {
    await withProposal({}, enrichment({ options: { webSearch: true }, inputColumns: ["desc", "price"] }));
    expect(text(".ec-model-badge")).toBe("✧ Gemini + web");
    expect(text(".ec-flow")).toBe("Descripción + Precio → Sector");
    expect(text(".ec-privacy")).toBe(
      "Primeras filas del archivo. Solo se envían las entradas indicadas. La búsqueda web puede tener coste adicional.",
    );
  });

  it.each([
    ["five selected rows", ["r:1", "r:2", "r:1", "r:3", "r:4", "r:5"], [], ["r:1", "r:2", "r:3"], "De tu selección"],
    ["filters and no rows", [], [{ kind: "categorical", column: "desc", selected: ["a"] }], undefined, "Respetando tus filtros"],
  ] as const)("previews with %s", async (_name, rowIds, filters, sentRows, note) => {
    const { backend } = await withProposal({ rowIds: [...rowIds], filters: filters as unknown as Filter[] });
    expect(text(".ec-privacy")).toContain(note);
    backend.previews.push(Promise.resolve(previewOf([okRow("r:1", "Retail")])));
    await click(previewButton());
    const sent = backend.sent("preview_enrichment")[0].args as EnrichmentPreviewRequest;
    expect(sent.rowIds).toEqual(sentRows);
    expect(sent.filters).toEqual(filters);
    expect(sent.definition).toEqual(definition);
  });

  it("opens the Brisq key form to preview a Brisq definition without its key", async () => {
    const onConfigure = vi.fn();
    const { backend } = await withProposal({ keys: { gemini: true, brisq: false }, onConfigure }, enrichment({ provider: "brisq" }));
    await click(previewButton());
    expect(onConfigure).toHaveBeenCalledWith("brisq");
    expect(backend.sent("preview_enrichment")).toEqual([]);
  });

  it("shows rows that failed the column's schema and offers no saving when every row failed", async () => {
    const { backend } = await withProposal();
    backend.previews.push(Promise.resolve(previewOf([failedRow("r:1"), failedRow("r:2"), failedRow("r:3")])));
    await click(previewButton());
    expect(text(".ec-sample-count")).toBe("0/3 listas");
    expect(container.querySelectorAll(".ec-sample-row.has-error")).toHaveLength(3);
    expect(text(".ec-sample-error")).toBe("La respuesta no cumple el esquema de la columna");
    expect(container.querySelector(".ec-use-button")).toBeNull();
    expect(text(".ec-footnote")).toBe("3 llamadas reales. La vista previa no modifica tu tabla ni ejecuta el resto del archivo.");
    expect(previewButton().textContent).toContain("Volver a probar");
  });

  it("counts one real call and one row in the singular", async () => {
    const { backend } = await withProposal();
    backend.previews.push(Promise.resolve(previewOf([okRow("r:1", "Retail")])));
    await click(previewButton());
    expect(text(".ec-sample-count")).toBe("1/1 lista");
    expect(text(".ec-footnote")).toBe("1 llamada real. La vista previa no modifica tu tabla ni ejecuta el resto del archivo.");
  });

  it("saves a preview with one good row, awaits onSaved and then offers another column", async () => {
    const hold = deferred<void>();
    const onSaved = vi.fn(() => hold.promise);
    const { backend } = await withProposal({ onSaved });
    backend.previews.push(Promise.resolve(previewOf([okRow("r:1", "Retail"), failedRow("r:2")])));
    await click(previewButton());
    expect(text(".ec-sample-count")).toBe("1/2 listas");
    expect(text(".ec-sample-row strong")).toBe("Retail");
    backend.saves.push(Promise.resolve(null));
    await click(container.querySelector<HTMLButtonElement>(".ec-use-button"));
    expect(backend.sent("save_enrichment")[0].args).toEqual({ datasetId: "ds", definition });
    expect(onSaved).toHaveBeenCalledWith(definition);
    expect(text(".ec-use-button")).toBe("Preparando…");
    expect(container.querySelector(".ec-saved")).toBeNull();
    await act(async () => hold.resolve());
    await settle();
    expect(text(".ec-saved p")).toBe("✓ Columna preparada. Revisa el alcance antes de ejecutar.");
    expect(container.querySelector(".ec-use-button")).toBeNull();
    expect(container.querySelector<HTMLFieldSetElement>(".ec-details fieldset")!.disabled).toBe(true);
    // The next request starts afresh: no previous proposal is sent.
    backend.suggestions.push(Promise.resolve(enrichment({ name: "Otra" })));
    await design("Otra cosa");
    expect((backend.sent("suggest_column")[1].args as ColumnSuggestRequest).previous).toBeUndefined();
    expect(container.querySelector(".ec-saved")).toBeNull();
  });

  it("clears everything with + Crear otra columna", async () => {
    const { backend } = await withProposal();
    backend.previews.push(Promise.resolve(previewOf([okRow("r:1", "Retail")])));
    await click(previewButton());
    backend.saves.push(Promise.resolve(null));
    await click(container.querySelector<HTMLButtonElement>(".ec-use-button"));
    await click(buttonWithText("+ Crear otra columna"));
    expect(container.querySelector(".ec-proposal")).toBeNull();
    expect(container.querySelector(".ec-conversation")).toBeNull();
    expect(container.querySelector(".ec-intro")).not.toBeNull();
  });

  it("refuses a preview made for another revision of the file", async () => {
    const { backend } = await withProposal();
    backend.previews.push(Promise.resolve(previewOf([okRow("r:1", "Retail")], "r0")));
    await click(previewButton());
    expect(text(".enrichment-error")).toBe("El archivo cambió. Vuelve a abrirlo antes de probar.");
    expect(container.querySelector(".ec-sample")).toBeNull();
  });

  it("ignores a preview answer that arrives after an edit", async () => {
    const { backend } = await withProposal();
    const late = deferred<EnrichmentPreview>();
    backend.previews.push(late.promise);
    await click(previewButton());
    expect(container.querySelector(".ec-skeleton")).not.toBeNull();
    expect(previewButton().textContent).toContain("Probando con datos reales…");
    // The disclosure is disabled while previewing; an edit arrives through a change of scope.
    const props = await render(backend.api, { rowIds: ["r:9"] });
    expect(props.rowIds).toEqual(["r:9"]);
    await act(async () => late.resolve(previewOf([okRow("r:1", "Tarde")])));
    await settle();
    expect(container.querySelector(".ec-sample")).toBeNull();
    expect(container.querySelector(".ec-skeleton")).toBeNull();
    expect(previewButton().disabled).toBe(false);
  });

  it("drops the preview when a field of the definition is edited", async () => {
    const { backend } = await withProposal();
    backend.previews.push(Promise.resolve(previewOf([okRow("r:1", "Retail")])));
    await click(previewButton());
    expect(container.querySelector(".ec-sample")).not.toBeNull();
    const prompt = container.querySelector<HTMLTextAreaElement>(".ec-prompt")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    act(() => {
      setter.call(prompt, "Otra instrucción");
      prompt.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(container.querySelector(".ec-sample")).toBeNull();
    backend.previews.push(Promise.resolve(previewOf([okRow("r:1", "Retail")])));
    await click(previewButton());
    expect((backend.sent("preview_enrichment")[1].args as EnrichmentPreviewRequest).definition.prompt).toBe("Otra instrucción");
  });

  it("switches a definition to Brisq and reads typed choices", async () => {
    const { backend } = await withProposal();
    const provider = container.querySelector<HTMLSelectElement>(".ec-details select")!;
    act(() => {
      provider.value = "brisq";
      provider.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(text(".ec-model-badge")).toBe("◈ Brisq");
    const choices = container.querySelector<HTMLTextAreaElement>(".ec-choices")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    act(() => {
      setter.call(choices, "Retail: tiendas\nOtro\n");
      choices.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(choices.value).toBe("Retail: tiendas\nOtro\n");
    backend.previews.push(Promise.resolve(previewOf([okRow("r:1", "Retail")])));
    await click(previewButton());
    const sent = (backend.sent("preview_enrichment")[0].args as EnrichmentPreviewRequest).definition;
    expect(sent).toMatchObject({ provider: "brisq", model: "brisq-latest", outputKind: "categorical" });
    expect(sent.options).toEqual({ webSearch: false, questionType: "choice", threshold: 0.5, choices: { Retail: "tiendas", Otro: "" } });
  });

  it("offers the keyring access check after a refused key read", async () => {
    const backend = fakeBackend();
    backend.suggestions.push(
      refused(
        "Error: No se autorizó el acceso a la clave en el llavero del sistema. Autorízalo en el sistema y vuelve a intentarlo.",
      ),
    );
    await render(backend.api);
    await design("Clasifica");
    expect(text(".enrichment-error")).toContain("revisa el acceso del elemento «com.orbisfield.murvanto.providers»");
    const check = deferred<null>();
    backend.access.push(check.promise);
    await click(buttonWithText("Comprobar acceso al llavero del sistema"));
    expect(buttonWithText("Comprobando…")?.disabled).toBe(true);
    expect(backend.sent("check_provider_key_access")[0].args).toEqual({ provider: "gemini" });
    await act(async () => check.resolve(null));
    await settle();
    expect(container.querySelector(".enrichment-error")).toBeNull();
  });

  it.each([
    ["es", "Columna calculada 2", "Esta fórmula se calcula localmente para toda la columna, sin llamadas de IA por fila."],
    ["en", "Calculated column 2", "This formula is calculated locally for the whole column, with no AI calls per row."],
  ] as const)("starts a typed formula with the backend's default name and explanation in %s", async (language, name, explanation) => {
    setPreferences({ language });
    const backend = fakeBackend();
    backend.suggestions.push(
      Promise.resolve({
        kind: "formula",
        formula: { id: "formula_2", name: "Columna calculada 2", expression: "price * 2" },
        explanation: "Esta fórmula se calcula localmente para toda la columna, sin llamadas de IA por fila.",
      }),
    );
    await render(backend.api);
    await design("sql: price * 2");
    expect(container.querySelector<HTMLInputElement>(".ec-derived-name")!.value).toBe(name);
    expect(text(".ec-derived .ec-explanation")).toBe(explanation);
  });

  it("translates a known backend failure in English", async () => {
    setPreferences({ language: "en" });
    const backend = fakeBackend();
    backend.suggestions.push(refused("Error: La propuesta ha caducado. Vuelve a generarla."));
    await render(backend.api);
    await design("Classify");
    expect(text(".enrichment-error")).toBe("The proposal has expired. Generate it again.");
  });
});
