import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../../api/api";
import type { CastPreview, CastResult, Classification, Column, DatasetInfo, Filter, FilterProposal, ModelEntry } from "../../api/types";
import { setPreferences } from "../../preferences/preferences";
import { container, mountEachTest, root } from "../../test/root";
import { defaultView } from "../../view/normalize";
import type { SavedView, ViewUpdate } from "../../view/types";
import { AnalysisDialog } from "../AnalysisDialog";
import type { AnalysisMode } from "../models";
import { deferred } from "../../test/deferred";


const column = (id: string, kind: Column["kind"] = "text"): Column => ({ id, name: id.toUpperCase(), dataType: "VARCHAR", kind });
const datasetOf = (columns: Column[]): DatasetInfo => ({
  id: "ds_1",
  name: "casas.csv",
  sourcePath: "/tmp/casas.csv",
  columns,
  rowCount: 10,
  revision: "rev-1",
  typeOverrides: {},
});
const FIVE = ["ciudad", "precio", "barrio", "fecha", "codigo"].map((id) => column(id));

beforeEach(() => {
  localStorage.clear();
  setPreferences({ language: "es", theme: "system" });
});
mountEachTest();

interface Rendered {
  onView: ReturnType<typeof vi.fn>;
  onClose: ReturnType<typeof vi.fn>;
  onCast: ReturnType<typeof vi.fn>;
  views: () => SavedView[];
}

async function render(api: ApiLike, mode: AnalysisMode, options: { dataset?: DatasetInfo; view?: SavedView; beforeCast?: () => Promise<void> } = {}) {
  const dataset = options.dataset ?? datasetOf(FIVE);
  const view = options.view ?? defaultView(dataset);
  const applied: SavedView[] = [];
  const onView = vi.fn((update: ViewUpdate) => void applied.push(update(view)));
  const onClose = vi.fn();
  const onCast = vi.fn();
  await act(async () =>
    root.render(
      <AnalysisDialog
        api={api}
        dataset={dataset}
        view={view}
        opening={false}
        onView={onView}
        beforeCast={options.beforeCast ?? (async () => undefined)}
        onCast={onCast}
        mode={mode}
        onClose={onClose}
      />,
    ),
  );
  return { onView, onClose, onCast, views: () => applied } satisfies Rendered;
}

const flush = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
const q = <E extends Element = HTMLElement>(selector: string) => container.querySelector<E & Element>(selector) as unknown as E;
const all = (selector: string) => [...container.querySelectorAll<HTMLElement>(selector)];
const text = (selector: string) => q(selector)?.textContent ?? null;
const button = (label: string) => all("button").find((element) => element.textContent === label) as HTMLButtonElement;
const click = (element: Element) => act(async () => void (element as HTMLElement).click());
const setValue = async (element: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) => {
  await act(async () => {
    const prototype = Object.getPrototypeOf(element);
    Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
};
const submit = (form: Element) => act(async () => void form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
const escape = () =>
  act(async () => void q("dialog").dispatchEvent(new Event("cancel", { cancelable: true })));

const keysApi = (stored: Partial<Record<"brisq" | "gemini", boolean>>) =>
  vi.fn(async (provider: "brisq" | "gemini") => stored[provider] ?? false);

const classification = (groups: Record<string, string>, revision = "rev-1"): Classification => ({
  datasetRevision: revision,
  explanation: "Según los nombres.",
  assignments: Object.entries(groups).map(([id, group]) => ({ column: id, role: "feature", group })),
});

describe("classify mode", () => {
  it("checks both keys, offers the scope and applies an edited classification", async () => {
    const brisq = deferred<boolean>();
    const hasProviderKey = vi.fn((provider: string) => (provider === "brisq" ? brisq.promise : Promise.resolve(false)));
    const analysisClassify = vi.fn(async () => classification({ ciudad: "Ubicación", precio: "Economía" }));
    const rendered = await render({ hasProviderKey, analysisClassify }, { kind: "classify" });

    expect(hasProviderKey.mock.calls.map((call) => call[0])).toEqual(["brisq", "gemini"]);
    expect(q("dialog").getAttribute("aria-labelledby")).toBe("mv-analysis-title");
    expect(text("#mv-analysis-title")).toBe("Clasificar variables con IA");
    expect(text(".mv-analysis-eyebrow")).toBe("BRISQ · UNA CONSULTA");
    expect(all(".mv-key-entry")[0].textContent).toBe("Comprobando claves… Brisq");
    expect(q(".mv-key-form")).not.toBeNull();
    expect(text(".mv-analysis-scope summary")).toBe("5 de 5 variables · elegir alcance");
    expect(button("Seleccionar 5")).toBeTruthy();
    expect(button("Proponer clasificación").disabled).toBe(true);
    expect(text(".mv-analysis-privacy")).toBe(
      "Se envían solo los nombres y tipos de las variables seleccionadas. No se envían filas. Una consulta por clic; el coste depende de tu proveedor.",
    );
    expect(all(".mv-analysis-model-select optgroup").map((group) => group.getAttribute("label"))).toEqual(["Brisq", "Gemini Flash"]);

    await act(async () => brisq.resolve(true));
    expect(all(".mv-key-entry")[0].textContent).toBe("✓ Brisq configurado en este equipo");
    expect(button("Proponer clasificación").disabled).toBe(false);
    expect(button("Aplicar clasificación").disabled).toBe(true);

    await click(button("Proponer clasificación"));
    await flush();
    expect(analysisClassify).toHaveBeenCalledWith({
      datasetId: "ds_1",
      columns: ["ciudad", "precio", "barrio", "fecha", "codigo"],
      model: "brisq-latest",
      prompt: "",
    });
    expect(all(".mv-classification-row strong").map((element) => [element.textContent, element.title])).toEqual([
      ["CIUDAD", "ciudad"],
      ["PRECIO", "precio"],
    ]);

    const group = q<HTMLInputElement>('input[aria-label="Grupo propuesto de precio"]');
    await setValue(group, "  ");
    expect(button("Aplicar clasificación").disabled).toBe(true);
    await setValue(group, "Precio");
    await setValue(q<HTMLSelectElement>('select[aria-label="Función propuesta de ciudad"]'), "target");
    await click(button("Aplicar clasificación"));
    expect(rendered.onClose).toHaveBeenCalled();
    expect(rendered.views()[0].variablePanel.metadata).toEqual({
      ciudad: { role: "target", group: "Ubicación" },
      precio: { role: "feature", group: "Precio" },
    });
  });

  it("a dataset of 300 columns starts with 128 chosen and refuses a 129th", async () => {
    const columns = Array.from({ length: 300 }, (_, index) => column(`v${index}`));
    await render({ hasProviderKey: keysApi({ brisq: true }) }, { kind: "classify" }, { dataset: datasetOf(columns) });
    expect(text(".mv-analysis-scope summary")).toBe("128 de 300 variables · elegir alcance");
    expect(button("Seleccionar 128")).toBeTruthy();
    const boxes = all(".mv-variable-checklist-row input") as HTMLInputElement[];
    expect(boxes.filter((box) => box.checked)).toHaveLength(128);
    expect(boxes[128].disabled).toBe(true);
  });

  it("an empty scope disables the proposal and a change of scope discards the shown one", async () => {
    const analysisClassify = vi.fn(async () => classification({ ciudad: "Ubicación" }));
    await render({ hasProviderKey: keysApi({ brisq: true }), analysisClassify }, { kind: "classify" });
    await flush();
    await click(button("Proponer clasificación"));
    await flush();
    expect(q(".mv-classification-list")).not.toBeNull();
    await click(button("Ninguna"));
    expect(q(".mv-classification-list")).toBeNull();
    expect(text(".mv-analysis-scope summary")).toBe("0 de 5 variables · elegir alcance");
    expect(button("Proponer clasificación").disabled).toBe(true);
    await click(button("Seleccionar 5"));
    expect(button("Proponer clasificación").disabled).toBe(false);
  });

  it.each([
    ["gemini-3.7-flash", "GEMINI · UNA CONSULTA", { gemini: true }, false],
    ["gemini-3.7-flash", "GEMINI · UNA CONSULTA", { brisq: true }, true],
    ["brisq-latest", "BRISQ · UNA CONSULTA", { gemini: true }, true],
  ] as const)("model %s reads %s and needs its own key (%j: disabled %s)", async (model, eyebrow, stored, disabled) => {
    await render({ hasProviderKey: keysApi(stored) }, { kind: "classify" });
    await flush();
    await setValue(q<HTMLSelectElement>(".mv-analysis-model-select"), model);
    expect(text(".mv-analysis-eyebrow")).toBe(eyebrow);
    expect(button("Proponer clasificación").disabled).toBe(disabled);
  });

  it("a proposal made for another revision is refused and leaves the view alone", async () => {
    const analysisClassify = vi.fn(async () => classification({ ciudad: "Ubicación" }, "rev-0"));
    const rendered = await render({ hasProviderKey: keysApi({ brisq: true }), analysisClassify }, { kind: "classify" });
    await flush();
    await click(button("Proponer clasificación"));
    await flush();
    await click(button("Aplicar clasificación"));
    expect(text(".mv-analysis-error")).toBe("La propuesta ha caducado. Vuelve a generarla.");
    expect(q(".mv-analysis-error").getAttribute("role")).toBe("alert");
    expect(rendered.onView).not.toHaveBeenCalled();
    expect(rendered.onClose).not.toHaveBeenCalled();
  });

  it("shows the working line and reads Close while busy; a failure keeps the dialog open", async () => {
    const answer = deferred<Classification>();
    await render({ hasProviderKey: keysApi({ brisq: true }), analysisClassify: () => answer.promise }, { kind: "classify" });
    await flush();
    await click(button("Proponer clasificación"));
    expect(text(".mv-analysis-working")).toBe("Brisq está preparando la propuesta…");
    expect(button("Cerrar")).toBeTruthy();
    expect(q<HTMLFieldSetElement>(".mv-analysis-fields").disabled).toBe(true);
    await act(async () => answer.reject("Brisq HTTP 500"));
    expect(text(".mv-analysis-error")).toBe("Brisq HTTP 500");
    expect(button("Cancelar")).toBeTruthy();
  });

  it("a failed key check shows the key form; saving a key trims it and marks it stored", async () => {
    const hasProviderKey = vi.fn(async (provider: string) => {
      if (provider === "gemini") throw "No se pudo consultar el llavero del sistema";
      return true;
    });
    const saveProviderKey = vi.fn(async () => null);
    const changed = vi.fn();
    window.addEventListener("murvanto:provider-keys-changed", changed);
    await render({ hasProviderKey, saveProviderKey }, { kind: "classify" });
    await flush();
    expect(text(".mv-analysis-error")).toBe("No se pudo consultar el llavero del sistema");
    const input = q<HTMLInputElement>(".mv-key-form input");
    expect(input.type).toBe("password");
    expect(input.getAttribute("autocomplete")).toBe("off");
    expect(button("Guardar en el llavero").disabled).toBe(true);
    await setValue(input, "  clave  ");
    await submit(q(".mv-key-form"));
    await flush();
    expect(saveProviderKey).toHaveBeenCalledWith("gemini", "clave");
    expect(all(".mv-key-entry").map((entry) => entry.textContent)).toEqual([
      "✓ Brisq configurado en este equipo",
      "✓ Gemini configurado en este equipo",
    ]);
    expect(q(".mv-analysis-error")).toBeNull();
    expect(changed).toHaveBeenCalledTimes(1);
    window.removeEventListener("murvanto:provider-keys-changed", changed);
  });

  it("a refresh whose Gemini list lacks the chosen model switches to its first model and drops the proposal", async () => {
    const models = deferred<ModelEntry[]>();
    const analysisModels = vi.fn((provider: string) =>
      provider === "brisq" ? Promise.reject("No se pudo consultar los modelos de Brisq") : models.promise,
    );
    const analysisClassify = vi.fn(async () => classification({ ciudad: "Ubicación" }));
    await render({ hasProviderKey: keysApi({ brisq: true, gemini: true }), analysisModels, analysisClassify }, { kind: "classify" });
    await flush();
    await setValue(q<HTMLSelectElement>(".mv-analysis-model-select"), "gemini-3.8-flash");
    await click(button("Proponer clasificación"));
    await flush();
    expect(q(".mv-classification-list")).not.toBeNull();
    await click(button("Actualizar modelos disponibles"));
    expect(text(".mv-analysis-working")).toBe("Consultando modelos disponibles…");
    expect(analysisModels.mock.calls.map((call) => call[0])).toEqual(["brisq", "gemini"]);
    await act(async () => models.resolve([{ id: "gemini-2.5-flash", provider: "gemini" }, { id: "gemini-2.5-pro", provider: "gemini" }]));
    await flush();
    expect(q<HTMLSelectElement>(".mv-analysis-model-select").value).toBe("gemini-2.5-flash");
    expect(all(".mv-analysis-model-select option").map((option) => option.textContent)).toEqual(["gemini-2.5-pro", "gemini-2.5-flash"]);
    expect(q(".mv-classification-list")).toBeNull();
    expect(text(".mv-analysis-error")).toBe("No se pudo consultar los modelos de Brisq");
  });
});

describe("filter mode", () => {
  const proposal = (filters: Filter[], revision = "rev-1"): FilterProposal => ({ datasetRevision: revision, filters, explanation: "Ciudad Madrid." });

  it("asks only Gemini, sends the request and merges the proposed filters", async () => {
    const key = deferred<boolean>();
    const hasProviderKey = vi.fn((_provider: string) => key.promise);
    const analysisFilter = vi.fn(async () => proposal([{ kind: "categorical", column: "ciudad", selected: ["Madrid"] }]));
    const dataset = datasetOf(FIVE);
    const view = defaultView(dataset);
    view.filters = [
      { kind: "categorical", column: "ciudad", selected: ["Bilbao"] },
      { kind: "text", column: "barrio", terms: ["centro"], mode: "any", caseSensitive: false },
      { kind: "categorical", column: "ciudad", selected: ["Vigo"] },
    ];
    view.workspace = { ...view.workspace, pageOffset: 200 };
    const rendered = await render({ hasProviderKey, analysisFilter }, { kind: "filter" }, { dataset, view });
    expect(hasProviderKey.mock.calls.map((call) => call[0])).toEqual(["gemini"]);
    expect(text("#mv-analysis-title")).toBe("Filtrar con lenguaje natural");
    expect(text(".mv-analysis-eyebrow")).toBe("GEMINI · UNA CONSULTA");
    expect(all(".mv-analysis-model-select optgroup").map((group) => group.getAttribute("label"))).toEqual(["Gemini Flash"]);
    expect(q<HTMLSelectElement>(".mv-analysis-model-select").value).toBe("gemini-3.8-flash");
    expect(text(".mv-analysis-privacy")).toContain("seleccionadas y tu petición. No se envían filas.");
    expect(button("Actualizar modelos disponibles").disabled).toBe(true);
    await act(async () => key.resolve(true));
    expect(button("Actualizar modelos disponibles").disabled).toBe(false);

    const area = q<HTMLTextAreaElement>(".mv-analysis-prompt textarea");
    expect(document.activeElement).toBe(area);
    expect(area.maxLength).toBe(4000);
    expect(area.getAttribute("rows")).toBe("3");
    expect(button("Proponer filtros").disabled).toBe(true);
    await setValue(area, "   ");
    expect(button("Proponer filtros").disabled).toBe(true);
    await setValue(area, "Ciudad es Madrid ");
    await submit(q(".mv-analysis-prompt"));
    await flush();
    expect(analysisFilter).toHaveBeenCalledWith({ datasetId: "ds_1", columns: FIVE.map((c) => c.id), model: "gemini-3.8-flash", prompt: "Ciudad es Madrid " });
    expect(all(".mv-proposed-filter").map((box) => box.textContent)).toEqual(["CIUDAD Es: Madrid"]);
    // In English the line reads as a phrase after the variable's name.
    setPreferences({ language: "en" });
    await flush();
    expect(all(".mv-proposed-filter").map((box) => box.textContent)).toEqual(["CIUDAD is Madrid"]);
    setPreferences({ language: "es" });
    await flush();
    expect(text(".mv-analysis-note")).toBe("Se combinan con los filtros actuales. Si una variable ya tiene un filtro, se sustituye por el propuesto.");

    await click(button("Aplicar filtros"));
    expect(rendered.views()[0].filters).toEqual([
      { kind: "text", column: "barrio", terms: ["centro"], mode: "any", caseSensitive: false },
      { kind: "categorical", column: "ciudad", selected: ["Madrid"] },
    ]);
    expect(rendered.views()[0].workspace.pageOffset).toBe(0);
    expect(rendered.onClose).toHaveBeenCalled();
  });

  it("a proposal without filters cannot be applied and shows no note; editing the request discards it", async () => {
    await render({ hasProviderKey: keysApi({ gemini: true }), analysisFilter: async () => proposal([]) }, { kind: "filter" });
    await flush();
    await setValue(q<HTMLTextAreaElement>(".mv-analysis-prompt textarea"), "sin sentido");
    await submit(q(".mv-analysis-prompt"));
    await flush();
    expect(text(".mv-analysis-result p")).toBe("Ciudad Madrid.");
    expect(q(".mv-analysis-note")).toBeNull();
    expect(button("Aplicar filtros").disabled).toBe(true);
    await setValue(q<HTMLTextAreaElement>(".mv-analysis-prompt textarea"), "otra cosa");
    expect(q(".mv-analysis-result")).toBeNull();
  });

  it("a submit without a key or with an empty scope sends nothing", async () => {
    const analysisFilter = vi.fn(async () => proposal([]));
    await render({ hasProviderKey: keysApi({}), analysisFilter }, { kind: "filter" });
    await flush();
    await setValue(q<HTMLTextAreaElement>(".mv-analysis-prompt textarea"), "Ciudad es Madrid");
    await submit(q(".mv-analysis-prompt"));
    expect(analysisFilter).not.toHaveBeenCalled();
  });
});

describe("cast mode", () => {
  const preview = (invalidCount: number): CastPreview => ({ datasetRevision: "rev-1", invalidCount, nonNullCount: 12345, physicalType: "DOUBLE" });

  it.each([
    [1, "1de 12.345 valores no vacíos pasará a vacío"],
    [0, "0de 12.345 valores no vacíos pasarán a vacío"],
    [2500, "2500de 12.345 valores no vacíos pasarán a vacío"],
  ])("%i invalid values read %j", async (count, expected) => {
    await render({ analysisPreviewCast: async () => preview(count) }, { kind: "cast", column: FIVE[1], target: "numeric" });
    await flush();
    expect(text(".mv-cast-count")?.replace(/\s/g, " ")).toBe(expected.replace("2500", new Intl.NumberFormat("es-ES").format(2500)));
  });

  it("previews Auto with kind null, waits for the saves and applies with the preview's revision", async () => {
    const answer = deferred<CastPreview>();
    const analysisPreviewCast = vi.fn(() => answer.promise);
    const saves = deferred<void>();
    const result = { dataset: datasetOf(FIVE), column: FIVE[4], save: { path: "/tmp/p", besideSource: true } } as CastResult;
    const analysisCast = vi.fn(async () => result);
    const rendered = await render({ analysisPreviewCast, analysisCast }, { kind: "cast", column: FIVE[4], target: null }, { beforeCast: () => saves.promise });
    expect(analysisPreviewCast).toHaveBeenCalledWith({ datasetId: "ds_1", column: "codigo", kind: null });
    expect(text("#mv-analysis-title")).toBe("Tipo de CODIGO");
    expect(text(".mv-analysis-eyebrow")).toBe("CONVERSIÓN LOCAL");
    expect(text(".mv-cast-review p")).toBe("Convertir a Auto (detectado). Se actualizarán la tabla, las distribuciones, los filtros y las exportaciones.");
    expect(text(".mv-cast-status")).toBe("Comprobando todos los valores…");
    expect(q(".mv-analysis-keys")).toBeNull();
    expect(button("Aplicar tipo").disabled).toBe(true);
    await act(async () => answer.resolve({ ...preview(3), datasetRevision: "rev-preview" }));
    expect(q(".mv-cast-status")).toBeNull();

    await click(button("Aplicar tipo"));
    expect(analysisCast).not.toHaveBeenCalled();
    expect(button("Cerrar").disabled).toBe(true);
    expect(q<HTMLButtonElement>(".mv-analysis-close").disabled).toBe(true);
    await escape();
    expect(rendered.onClose).not.toHaveBeenCalled();
    await act(async () => saves.resolve());
    await flush();
    expect(analysisCast).toHaveBeenCalledWith({ datasetId: "ds_1", column: "codigo", kind: null, expectedRevision: "rev-preview" });
    expect(rendered.onCast).toHaveBeenCalledWith(result, "codigo");
    expect(rendered.onClose).toHaveBeenCalled();
  });

  it("a refused cast keeps the preview and shows why; the list note only for lists", async () => {
    const analysisCast = vi.fn(async () => Promise.reject("Pausa los enriquecimientos antes de cambiar un tipo."));
    const rendered = await render(
      { analysisPreviewCast: async () => preview(0), analysisCast },
      { kind: "cast", column: FIVE[2], target: "multivalued" },
    );
    await flush();
    expect(text(".mv-cast-note")).toBe("Las listas deben estar escritas entre corchetes, como [Madrid, Barcelona].");
    await click(button("Aplicar tipo"));
    await flush();
    expect(text(".mv-analysis-error")).toBe("Pausa los enriquecimientos antes de cambiar un tipo.");
    expect(q(".mv-cast-count")).not.toBeNull();
    expect(button("Aplicar tipo").disabled).toBe(false);
    expect(rendered.onCast).not.toHaveBeenCalled();
    await escape();
    expect(rendered.onClose).toHaveBeenCalled();
  });

  it("a failed preview shows its message", async () => {
    await render({ analysisPreviewCast: async () => Promise.reject("Variable desconocida.") }, { kind: "cast", column: FIVE[0], target: "date" });
    await flush();
    expect(text(".mv-analysis-error")).toBe("Variable desconocida.");
    expect(button("Aplicar tipo").disabled).toBe(true);
  });
});

describe("in English", () => {
  it("translates the texts, keeping the spaces around them", async () => {
    setPreferences({ language: "en" });
    await render({ hasProviderKey: keysApi({ gemini: true }) }, { kind: "classify" });
    await flush();
    expect(text("#mv-analysis-title")).toBe("Classify variables with AI");
    expect(text(".mv-analysis-scope summary")).toBe("5 of 5 variables · choose scope");
    expect(button("Select 5")).toBeTruthy();
    expect(all(".mv-key-entry")[1].textContent).toBe("✓ Gemini configured on this computer");
    expect(text(".mv-analysis-privacy")).toBe("Only the names and types of the selected variables are sent. No rows are sent. One request per click; cost depends on your provider.");
    expect(button("Suggest classification")).toBeTruthy();
    expect(button("Apply classification")).toBeTruthy();
  });

  it("words the cast review", async () => {
    setPreferences({ language: "en" });
    await render({ analysisPreviewCast: async () => ({ datasetRevision: "r", invalidCount: 1, nonNullCount: 4, physicalType: "DATE" }) }, { kind: "cast", column: FIVE[3], target: "date" });
    await flush();
    expect(text(".mv-cast-review p")).toBe("Convert to Date. The table, distributions, filters and exports will be updated.");
    expect(text(".mv-cast-count")).toBe("1of 4 non-empty values will become empty");
  });
});
