import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike, OpenDatasetOptions } from "../../api/api";
import type { DatasetInfo, ModelEntry, QuerySuggestion, SuggestQueryRequest } from "../../api/types";
import { setPreferences } from "../../preferences/preferences";
import { OPEN_SETTINGS_EVENT, PROVIDER_KEYS_CHANGED_EVENT } from "../../shell/events";
import type { DatasetTab } from "../../tabs/types";
import { deferred } from "../../test/deferred";
import { container, mountEachTest, root } from "../../test/root";
import { QueryDialog } from "../QueryDialog";

beforeEach(() => setPreferences({ language: "es", theme: "system" }));
mountEachTest();

const tab = (key: string): DatasetTab => ({ key, path: `/data/${key}.csv`, name: `${key}.csv` });

const dataset = (key: string, columns: string[] = ["id", "value"]): DatasetInfo => ({
  id: `ds_${key}`,
  name: `${key}.csv`,
  sourcePath: `/data/${key}.csv`,
  columns: columns.map((id) => ({ id, name: id, dataType: "BIGINT", kind: "numeric" })),
  rowCount: 3,
  revision: "r",
  typeOverrides: {},
});

const keyOf = (options?: OpenDatasetOptions) => (options?.path ?? "").replace(/^\/data\/(.*)\.csv$/, "$1");

// A backend whose tables open at once unless a test holds one.
function fakeBackend(overrides: ApiLike = {}) {
  const held = new Map<string, ReturnType<typeof deferred<DatasetInfo>>>();
  const base = {
    hasProviderKey: vi.fn(async () => true),
    analysisModels: vi.fn(async (): Promise<ModelEntry[]> => [
      { id: "gemini-2.5-flash", provider: "gemini" },
      { id: "gemini-3.8-flash", provider: "gemini" },
    ]),
    openDataset: vi.fn((options?: OpenDatasetOptions) => {
      const key = keyOf(options);
      return held.get(key)?.promise ?? Promise.resolve(dataset(key));
    }),
    suggestWorkspaceQuery: vi.fn(
      async (_request: SuggestQueryRequest): Promise<QuerySuggestion> => ({ name: "Gasto", sql: "SELECT * FROM t1", explanation: "Une las tablas." }),
    ),
    createQueryDataset: vi.fn(async () => dataset("result")),
  };
  // Overrides are vi.fn too: the mock members stay readable under the base's type.
  const api = Object.assign(base, overrides) as typeof base;
  const hold = (key: string) => {
    const gate = deferred<DatasetInfo>();
    held.set(key, gate);
    return gate;
  };
  return { api, hold };
}

const render = async (api: ApiLike, tabs: DatasetTab[], onResult = vi.fn(async () => undefined), onClose = vi.fn()) => {
  await act(async () => root.render(<QueryDialog api={api} tabs={tabs} onResult={onResult} onClose={onClose} />));
  return { onResult, onClose };
};

const q = <T extends Element = HTMLElement>(selector: string) => container.querySelector(selector) as T | null;
const all = (selector: string) => [...container.querySelectorAll(selector)];
const text = (selector: string) => q(selector)?.textContent ?? null;
const button = (label: string) =>
  all("button").find((element) => element.textContent === label) as HTMLButtonElement | undefined;
const runButton = () => q<HTMLButtonElement>(".mv-query-run")!;
const click = async (element: Element | null | undefined) => {
  await act(async () => (element as HTMLElement).click());
};

const type = async (element: HTMLTextAreaElement | HTMLInputElement, value: string) => {
  await act(async () => {
    const prototype = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
};

const checkbox = (index: number) => all(".mv-query-source input")[index] as HTMLInputElement;
describe("QueryDialog", () => {
  it("checks the key, lists the models and opens every tab once, in tab order", async () => {
    const key = deferred<boolean>();
    const { api } = fakeBackend({ hasProviderKey: vi.fn(() => key.promise) });
    await render(api, [tab("A"), tab("B")]);
    expect(text(".mv-query-ai span")).toBe("Comprobando clave…");
    expect(button("Ajustes de IA…")).toBeUndefined();
    await act(async () => key.resolve(true));
    expect(text(".mv-query-ai span")).toBe("Gemini conectado");
    expect(api.hasProviderKey).toHaveBeenCalledWith("gemini");
    expect(api.analysisModels).toHaveBeenCalledWith("gemini");
    expect(all(".mv-query-model option").map((option) => option.textContent)).toEqual(["gemini-2.5-flash", "gemini-3.8-flash"]);
    expect(text(".mv-query-model summary")).toBe("Modelo Gemini para generar SQL · gemini-3.8-flash");
    expect(api.openDataset.mock.calls.map((call) => call[0])).toEqual([
      { path: "/data/A.csv", sheet: null },
      { path: "/data/B.csv", sheet: null },
    ]);
    expect(all(".mv-query-columns summary").map((summary) => summary.textContent)).toEqual(["Columnas (2)", "Columnas (2)"]);
    expect(all(".mv-query-alias").map((alias) => alias.textContent)).toEqual(["t1", "t2"]);
    expect(text(".mv-query-status")).toBe("2 tablas seleccionadas");
    expect(runButton().textContent).toBe("Preparar consulta");
    expect(runButton().disabled).toBe(true);
    expect(document.activeElement).toBe(q(".mv-query-question"));
  });

  it("prepares with the chosen tabs as sources, each under its own alias, then creates the dataset", async () => {
    const { api } = fakeBackend();
    const { onResult, onClose } = await render(api, [tab("A"), tab("B"), tab("C")]);
    await click(checkbox(0));
    await click(checkbox(1));
    await click(checkbox(1));
    expect(text(".mv-query-status")).toBe("2 tablas seleccionadas");
    // Every tab shows its alias beside its name, chosen or not: unticking A renames nothing.
    expect(all(".mv-query-source").map((entry) => entry.querySelector("label")?.textContent)).toEqual(["A.csvt1", "B.csvt2", "C.csvt3"]);
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "gasto por cliente");
    expect(runButton().disabled).toBe(false);
    await click(runButton());
    expect(api.suggestWorkspaceQuery).toHaveBeenCalledWith({
      message: "gasto por cliente",
      model: "gemini-3.8-flash",
      sources: [
        { datasetId: "ds_B", alias: "t2" },
        { datasetId: "ds_C", alias: "t3" },
      ],
      language: "es",
    });
    expect(text(".mv-query-proposal")).toBe("Consulta preparadaUne las tablas.");
    expect(q<HTMLInputElement>(".mv-query-name")!.value).toBe("Gasto");
    expect(q<HTMLTextAreaElement>(".mv-query-sql-text")!.value).toBe("SELECT * FROM t1");
    expect(runButton().textContent).toBe("Crear dataset");

    await type(q<HTMLTextAreaElement>(".mv-query-sql-text")!, "SELECT * FROM t2");
    expect(text(".mv-query-proposal")).toContain("Has editado la SQL; se ejecutará tu versión.");
    await click(runButton());
    expect(api.createQueryDataset).toHaveBeenCalledWith({
      name: "Gasto",
      sql: "SELECT * FROM t2",
      sources: [
        { datasetId: "ds_B", alias: "t2" },
        { datasetId: "ds_C", alias: "t3" },
      ],
    });
    expect(onResult).toHaveBeenCalledWith(dataset("result"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps a written query's table while earlier tabs are unticked and ticked again", async () => {
    const { api } = fakeBackend();
    const tabs = ["first", "second", "narrow", "fourth", "Result"].map(tab);
    await render(api, tabs);
    await click(button("Escribir SQL manualmente"));
    await type(q<HTMLTextAreaElement>(".mv-query-sql-text")!, "SELECT * FROM t3");
    const aliasesShown = () => all(".mv-query-alias").map((alias) => alias.textContent);
    expect(aliasesShown()).toEqual(["t1", "t2", "t3", "t4", "t5"]);
    for (const index of [0, 1, 3, 4]) await click(checkbox(index));
    expect(aliasesShown()).toEqual(["t1", "t2", "t3", "t4", "t5"]);
    await click(runButton());
    expect(api.createQueryDataset).toHaveBeenLastCalledWith({
      name: "Resultado",
      sql: "SELECT * FROM t3",
      sources: [{ datasetId: "ds_narrow", alias: "t3" }],
    });
    await click(checkbox(0));
    expect(aliasesShown()).toEqual(["t1", "t2", "t3", "t4", "t5"]);
    await click(runButton());
    expect(api.createQueryDataset).toHaveBeenLastCalledWith({
      name: "Resultado",
      sql: "SELECT * FROM t3",
      sources: [
        { datasetId: "ds_first", alias: "t1" },
        { datasetId: "ds_narrow", alias: "t3" },
      ],
    });
  });

  it("shows a failed query once, without the engine's quoted statement", async () => {
    const { api } = fakeBackend({
      createQueryDataset: vi.fn(async () => {
        throw 'Table with name t3 does not exist!\nDid you mean "t1"?\n\nLINE 3: FROM t3\n             ^';
      }),
    });
    await render(api, [tab("A"), tab("B")]);
    await click(checkbox(0));
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "todo");
    await click(runButton());
    await type(q<HTMLTextAreaElement>(".mv-query-sql-text")!, "SELECT * FROM t3");
    await click(runButton());
    expect(text(".mv-query-error")).toBe('Table with name t3 does not exist!\nDid you mean "t1"?');
  });

  it("asks for a new preparation after the question changed and refines the shown SQL", async () => {
    const { api } = fakeBackend();
    await render(api, [tab("A")]);
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "primera");
    await click(runButton());
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "segunda");
    expect(runButton().textContent).toBe("Preparar consulta");
    expect(q(".mv-query-sql")).not.toBeNull();
    expect(q(".mv-query-proposal")).toBeNull();
    expect(q(".mv-query-name")).toBeNull();
    await click(runButton());
    expect(api.suggestWorkspaceQuery.mock.calls[1][0]).toMatchObject({ message: "segunda", previousSql: "SELECT * FROM t1" });
  });

  it("writes the join template in manual mode and goes back to words", async () => {
    const { api, hold } = fakeBackend();
    const first = hold("A");
    hold("B");
    await render(api, [tab("A"), tab("B")]);
    await act(async () => first.resolve(dataset("A", ["k", "id"])));
    await click(q(".mv-query-manual"));
    expect(q(".mv-query-question")).toBeNull();
    expect((q("details.mv-query-sql") as HTMLDetailsElement).open).toBe(true);
    expect(q<HTMLTextAreaElement>(".mv-query-sql-text")!.value).toBe(
      'SELECT a.*, b.*\nFROM t1 AS a\nLEFT JOIN t2 AS b ON a."k" = b."id"',
    );
    expect(q<HTMLInputElement>(".mv-query-name")!.value).toBe("Resultado");
    expect(runButton().textContent).toBe("Crear dataset");
    expect(runButton().disabled).toBe(false);

    await click(checkbox(1));
    await click(button("Insertar ejemplo de JOIN"));
    expect(q<HTMLTextAreaElement>(".mv-query-sql-text")!.value).toBe("SELECT * FROM t1\nLIMIT 1000");
    await click(checkbox(0));
    expect(button("Insertar ejemplo de JOIN")!.disabled).toBe(true);
    expect(runButton().disabled).toBe(true);

    await click(button("Describir en lenguaje natural"));
    expect(q(".mv-query-question")).not.toBeNull();
    expect((q("details.mv-query-sql") as HTMLDetailsElement).open).toBe(false);
    expect(runButton().textContent).toBe("Preparar consulta");
  });

  it("uses id for both keys while the columns are not known", async () => {
    const { api, hold } = fakeBackend();
    hold("A");
    hold("B");
    await render(api, [tab("A"), tab("B")]);
    expect(text(".mv-query-columns summary")).toBe("Columnas (…)");
    await click(q(".mv-query-manual"));
    expect(q<HTMLTextAreaElement>(".mv-query-sql-text")!.value).toBe(
      'SELECT a.*, b.*\nFROM t1 AS a\nLEFT JOIN t2 AS b ON a."id" = b."id"',
    );
  });

  it("opens a tab that is still importing once, however often the choice changes, and fills the others meanwhile", async () => {
    const { api, hold } = fakeBackend();
    const slow = hold("A");
    await render(api, [tab("A"), tab("B"), tab("C")]);
    for (let round = 0; round < 3; round += 1) {
      await click(checkbox(2));
      await click(checkbox(2));
      await click(checkbox(1));
      await click(checkbox(1));
    }
    const calls = () => api.openDataset.mock.calls.map((call) => keyOf(call[0]));
    expect(calls().filter((key) => key === "A")).toHaveLength(1);
    await act(async () => slow.resolve(dataset("A", ["x"])));
    expect(calls().filter((key) => key === "A")).toHaveLength(1);
    expect(all(".mv-query-columns summary").map((summary) => summary.textContent)).toEqual([
      "Columnas (1)",
      "Columnas (2)",
      "Columnas (2)",
    ]);
    expect(calls().filter((key) => key === "B")).toHaveLength(1);
  });

  it("shows a table that failed to open and goes on with the next", async () => {
    const { api } = fakeBackend({
      hasProviderKey: vi.fn(async () => false),
      openDataset: vi.fn(async (options?: OpenDatasetOptions) => {
        if (keyOf(options) === "A") throw "Supported formats: CSV, XLSX, Parquet, SAV";
        return dataset(keyOf(options));
      }),
    });
    await render(api, [tab("A"), tab("B")]);
    expect(text(".mv-query-error")).toBe("Supported formats: CSV, XLSX, Parquet, SAV");
    expect(all(".mv-query-columns summary").map((summary) => summary.textContent)).toEqual(["Columnas (…)", "Columnas (2)"]);
  });

  it("stops a request when a table gives no description", async () => {
    const { api } = fakeBackend({ openDataset: vi.fn(async () => null) });
    await render(api, [tab("A")]);
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "algo");
    await click(runButton());
    expect(text(".mv-query-error")).toBe("No se pudo abrir una tabla.");
    expect(api.suggestWorkspaceQuery).not.toHaveBeenCalled();
  });

  it.each([
    ["no chosen table", 1, true],
    ["33 chosen tables", 33, false],
  ])("disables both main buttons with %s", async (_name, count, untick) => {
    const { api } = fakeBackend();
    const tabs = Array.from({ length: count }, (_, index) => tab(`T${index}`));
    await render(api, tabs);
    if (untick) await click(checkbox(0));
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "algo");
    expect(runButton().textContent).toBe("Preparar consulta");
    expect(runButton().disabled).toBe(true);
    await click(q(".mv-query-manual"));
    await type(q<HTMLTextAreaElement>(".mv-query-sql-text")!, "SELECT 1");
    expect(runButton().textContent).toBe("Crear dataset");
    expect(runButton().disabled).toBe(true);
  });

  it("keeps the choices when the model list has no Gemini model, and shows a failed refresh", async () => {
    const analysisModels = vi
      .fn()
      .mockResolvedValueOnce([{ id: "brisq-large", provider: "gemini" }])
      .mockRejectedValueOnce("Gemini no respondió");
    const { api } = fakeBackend({ analysisModels });
    await render(api, [tab("A")]);
    expect(all(".mv-query-model option").map((option) => option.textContent)).toEqual(["gemini-3.8-flash"]);
    await click(button("Actualizar modelos"));
    expect(text(".mv-query-error")).toBe("Gemini no respondió");
  });

  it("turns to the new model when the list lacks the current one, and a model change asks for a new preparation", async () => {
    const { api } = fakeBackend({
      analysisModels: vi.fn(async (): Promise<ModelEntry[]> => [
        { id: "gemini-a", provider: "gemini" },
        { id: "gemini-b", provider: "gemini" },
      ]),
    });
    await render(api, [tab("A")]);
    expect(q<HTMLSelectElement>(".mv-query-model select")!.value).toBe("gemini-a");
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "algo");
    await click(runButton());
    expect(api.suggestWorkspaceQuery.mock.calls[0][0]).toMatchObject({ model: "gemini-a" });
    expect(runButton().textContent).toBe("Crear dataset");
    await act(async () => {
      const select = q<HTMLSelectElement>(".mv-query-model select")!;
      select.value = "gemini-b";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(runButton().textContent).toBe("Preparar consulta");
  });

  it("connects without reopening when a key is saved in the settings, and opens the settings on request", async () => {
    const hasProviderKey = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const { api } = fakeBackend({ hasProviderKey });
    await render(api, [tab("A")]);
    expect(text(".mv-query-ai span")).toBe("Conecta Gemini para preparar tu consulta");
    expect(q(".mv-query-model")).toBeNull();
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "algo");
    expect(runButton().disabled).toBe(true);
    const opened = vi.fn();
    window.addEventListener(OPEN_SETTINGS_EVENT, opened);
    await click(button("Ajustes de IA…"));
    window.removeEventListener(OPEN_SETTINGS_EVENT, opened);
    expect(opened).toHaveBeenCalledTimes(1);
    await act(async () => window.dispatchEvent(new Event(PROVIDER_KEYS_CHANGED_EVENT)));
    expect(text(".mv-query-ai span")).toBe("Gemini conectado");
    expect(runButton().disabled).toBe(false);
  });

  it("offers a retry when the key check failed", async () => {
    const hasProviderKey = vi.fn().mockRejectedValueOnce("No se pudo consultar el llavero del sistema").mockResolvedValueOnce(true);
    const { api } = fakeBackend({ hasProviderKey });
    await render(api, [tab("A")]);
    expect(text(".mv-query-error")).toBe("No se pudo consultar el llavero del sistema");
    expect(text(".mv-query-ai span")).toBe("Conecta Gemini para preparar tu consulta");
    await click(button("Reintentar"));
    expect(text(".mv-query-ai span")).toBe("Gemini conectado");
  });

  it("keeps its controls and Escape shut while a request runs, and stays open with the failure", async () => {
    const answer = deferred<QuerySuggestion>();
    const { api } = fakeBackend({ suggestWorkspaceQuery: vi.fn(() => answer.promise) });
    const { onClose } = await render(api, [tab("A")]);
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "algo");
    await click(runButton());
    expect(text(".mv-query-status")).toBe("Preparando consulta…");
    expect(runButton().disabled).toBe(true);
    expect(button("Cancelar")!.disabled).toBe(true);
    expect(q<HTMLButtonElement>(".mv-query-close")!.disabled).toBe(true);
    expect(checkbox(0).disabled).toBe(true);
    await act(async () => q("dialog")!.dispatchEvent(new Event("cancel", { cancelable: true })));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer.reject("El modelo no devolvió una propuesta válida."));
    expect(text(".mv-query-error")).toBe("El modelo no devolvió una propuesta válida.");
    expect(runButton().textContent).toBe("Preparar consulta");
    await act(async () => q("dialog")!.dispatchEvent(new Event("cancel", { cancelable: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stays open with the SQL when the new dataset cannot be shown", async () => {
    const { api } = fakeBackend();
    const onResult = vi.fn(async () => {
      throw "No se pudo activar el dataset importado.";
    });
    const { onClose } = await render(api, [tab("A")], onResult);
    await click(q(".mv-query-manual"));
    await click(runButton());
    expect(text(".mv-query-error")).toBe("No se pudo activar el dataset importado.");
    expect(q<HTMLTextAreaElement>(".mv-query-sql-text")!.value).toBe("SELECT * FROM t1\nLIMIT 1000");
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ["es", "1 tabla seleccionada"],
    ["en", "1 table selected"],
  ] as const)("counts one chosen table in the singular in %s", async (language, expected) => {
    setPreferences({ language });
    const { api } = fakeBackend();
    await render(api, [tab("A")]);
    expect(text(".mv-query-status")).toBe(expected);
  });

  it("speaks English with an English name and language", async () => {
    setPreferences({ language: "en" });
    const { api } = fakeBackend();
    await render(api, [tab("A"), tab("B")]);
    expect(text("h2")).toBe("Create dataset");
    expect(text(".mv-query-status")).toBe("2 tables selected");
    expect(text(".mv-query-ai span")).toBe("Gemini connected");
    await type(q<HTMLTextAreaElement>(".mv-query-question")!, "spend");
    await click(runButton());
    expect(api.suggestWorkspaceQuery.mock.calls[0][0]).toMatchObject({ language: "en" });
    expect(text(".mv-query-proposal strong")).toBe("Query ready");
  });

  it("names the result in the interface language when it opens", async () => {
    setPreferences({ language: "en" });
    const { api } = fakeBackend();
    await render(api, [tab("A")]);
    await click(q(".mv-query-manual"));
    expect(q<HTMLInputElement>(".mv-query-name")!.value).toBe("Result");
    expect(runButton().textContent).toBe("Create dataset");
  });
});
