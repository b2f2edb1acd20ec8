import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike, OpenDatasetOptions } from "../api/api";
import type { DatasetInfo, JsonValue, OpenProgress, ProjectSave } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { Explorer } from "../explorer/Explorer";
import { useActiveDataset } from "./context";
import { DatasetSessionProvider, mergeProgress } from "./DatasetSession";
import { ACTIVE_DATASET_KEY, LAST_OPENED_FILE_KEY, OPEN_DATASETS_KEY, tabKey } from "./tabStore";
import type { ActiveDataset } from "./types";
import type { WorkspaceMode } from "../view/types";
import { deferred } from "../test/deferred";

const info = (path: string, sheet?: string): DatasetInfo => ({
  id: `id:${path}:${sheet ?? ""}`,
  name: sheet ? `${path.split("/").pop()} · ${sheet}` : (path.split("/").pop() ?? path),
  sourcePath: path,
  ...(sheet ? { sheet } : {}),
  columns: [
    { id: "c1", name: "uno", dataType: "BIGINT", kind: "numeric" },
    { id: "c2", name: "dos", dataType: "VARCHAR", kind: "text" },
  ],
  rowCount: 2,
  revision: "r",
  typeOverrides: {},
});

interface FakeBackend {
  api: ApiLike;
  opened: { path: string; sheet: string | null }[];
  saves: { datasetId: string; view: JsonValue }[];
  drop: (path: string) => void;
  openHook: (options: OpenDatasetOptions) => Promise<DatasetInfo | null> | undefined;
  saveHook: () => Promise<ProjectSave> | undefined;
}

function fakeBackend(overrides: Partial<ApiLike> = {}): FakeBackend {
  const backend: FakeBackend = {
    opened: [],
    saves: [],
    drop: () => undefined,
    openHook: () => undefined,
    saveHook: () => undefined,
    api: {},
  };
  backend.api = {
    selectDatasetPath: vi.fn(async () => "/picked/a.csv"),
    listSheets: vi.fn(async () => ["Uno", "Dos"]),
    openDataset: vi.fn(async (options: OpenDatasetOptions = {}) => {
      backend.opened.push({ path: options.path ?? "", sheet: options.sheet ?? null });
      const hooked = backend.openHook(options);
      if (hooked) return hooked;
      options.onProgress?.({ requestId: "r", phase: "selected", sourceBytes: 2048 });
      return info(options.path ?? "", options.sheet ?? undefined);
    }),
    datasetStorage: vi.fn(async () => ({ sourceBytes: 10, cacheBytes: 3 * 1024 * 1024 })),
    loadView: vi.fn(async () => null),
    saveView: vi.fn(async (datasetId: string, view: JsonValue) => {
      backend.saves.push({ datasetId, view });
      return (await backend.saveHook()) ?? { path: "/p", besideSource: true };
    }),
    getLastSource: vi.fn(async () => null),
    onFileDrop: vi.fn(async (callback: (path: string) => void) => {
      backend.drop = callback;
      return () => undefined;
    }),
    ...overrides,
  };
  return backend;
}

let session: ActiveDataset | null = null;

function Probe() {
  session = useActiveDataset();
  return null;
}

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

async function mount(api: ApiLike) {
  await act(async () =>
    root.render(
      <DatasetSessionProvider api={api}>
        <Explorer api={api} />
        <Probe />
      </DatasetSessionProvider>,
    ),
  );
  await flush();
}

const current = () => session as ActiveDataset;
const tabLabels = () => [...container.querySelectorAll(".mv-dataset-tab-label")].map((node) => node.textContent);
const run = async <T,>(action: () => Promise<T>): Promise<T> => {
  let result!: T;
  await act(async () => {
    result = await action();
  });
  await flush();
  return result;
};

beforeEach(() => {
  localStorage.clear();
  setPreferences({ language: "es" });
});

afterEach(() => {
  session = null;
});

mountEachTest();

describe("opening flow", () => {
  it("opens a picked file, remembers it and saves the normalised view once", async () => {
    const backend = fakeBackend();
    await mount(backend.api);
    expect(await run(() => current().openSource())).toBe(true);
    expect(current().dataset?.sourcePath).toBe("/picked/a.csv");
    expect(tabLabels()).toEqual(["a.csv"]);
    expect(localStorage.getItem(LAST_OPENED_FILE_KEY)).toBe("/picked/a.csv");
    expect(JSON.parse(localStorage.getItem(ACTIVE_DATASET_KEY) ?? "")).toEqual({ path: "/picked/a.csv" });
    expect(JSON.parse(localStorage.getItem(OPEN_DATASETS_KEY) ?? "")).toEqual([
      { key: tabKey("/picked/a.csv"), path: "/picked/a.csv", name: "a.csv" },
    ]);
    expect(backend.saves).toHaveLength(1);
    expect((backend.saves[0].view as { columns: { order: string[] } }).columns.order).toEqual(["c1", "c2"]);
    expect(container.querySelector(".mv-tab-storage")?.textContent).toBe("Caché 3 MB");
    expect(container.querySelector(".mv-dataset-tab")?.classList.contains("is-active")).toBe(true);
  });

  it("a cancelled dialog changes nothing and shows nothing", async () => {
    const backend = fakeBackend({ selectDatasetPath: vi.fn(async () => null) });
    await mount(backend.api);
    expect(await run(() => current().openSource())).toBe(false);
    expect(backend.opened).toEqual([]);
    expect(current().opening).toBe(false);
    expect(container.querySelector(".mv-banner")).toBeNull();
  });

  it("registers one tab per sheet of a workbook and opens the first; a sheet's tab does not register them again", async () => {
    const backend = fakeBackend();
    await mount(backend.api);
    await run(() => current().openSource("/w/book.xlsx"));
    expect(backend.opened).toEqual([{ path: "/w/book.xlsx", sheet: "Uno" }]);
    expect(tabLabels()).toEqual(["Uno", "Dos"]);
    expect(container.querySelector(".mv-dataset-tab-file")?.textContent).toBe("book.xlsx · Uno");
    localStorage.removeItem(OPEN_DATASETS_KEY);
    await run(() => current().openSource("/w/book.xlsx", "Dos"));
    expect(backend.opened.at(-1)).toEqual({ path: "/w/book.xlsx", sheet: "Dos" });
    expect(current().tabs.map((tab) => tab.sheet)).toEqual(["Uno", "Dos"]);
    expect(current().tabs[0].name).toBe("book.xlsx · Uno");
    expect(current().tabs[1].name).toBe("book.xlsx · Dos");
  });

  it("shows the phases with the source size of the first event kept", async () => {
    const gate = deferred<DatasetInfo | null>();
    let progress: ((event: OpenProgress) => void) | undefined;
    const backend = fakeBackend();
    backend.openHook = (options) => {
      progress = options.onProgress;
      return gate.promise;
    };
    await mount(backend.api);
    let opening!: Promise<boolean>;
    await act(async () => {
      opening = current().openSource("/d/big.csv");
    });
    await flush();
    expect(container.querySelector(".mv-open-progress strong")?.textContent).toBe("Archivo seleccionado");
    await act(async () => progress?.({ requestId: "r", phase: "selected", sourceBytes: 1536 }));
    await act(async () => progress?.({ requestId: "r", phase: "import" }));
    expect(container.querySelector(".mv-open-progress strong")?.textContent).toBe("Importando datos a la caché local");
    expect(container.querySelector(".mv-open-progress-name")?.getAttribute("title")).toBe("big.csv");
    expect(container.querySelector(".mv-open-progress-detail")?.textContent).toBe(
      "Archivo original: 1,5 KB · El tamaño de la caché local aparecerá al terminar.",
    );
    expect(container.querySelector(".mv-close-tab, .mv-add-dataset")?.hasAttribute("disabled")).toBe(true);
    await act(async () => gate.resolve(info("/d/big.csv")));
    expect(await run(() => opening)).toBe(true);
    expect(container.querySelector(".mv-open-progress")).toBeNull();
  });

  it("a drop during an opening wins and the first result is discarded without a banner", async () => {
    const first = deferred<DatasetInfo | null>();
    const backend = fakeBackend();
    backend.openHook = (options) => (options.path === "/d/slow.csv" ? first.promise : undefined);
    await mount(backend.api);
    let slow!: Promise<boolean>;
    await act(async () => {
      slow = current().openSource("/d/slow.csv");
    });
    await run(async () => backend.drop("/d/dropped.csv"));
    expect(current().dataset?.sourcePath).toBe("/d/dropped.csv");
    await act(async () => first.reject("Supported formats: CSV, XLSX, Parquet, SAV"));
    expect(await run(() => slow)).toBe(false);
    expect(current().dataset?.sourcePath).toBe("/d/dropped.csv");
    expect(container.querySelector(".mv-banner")).toBeNull();
  });

  it("a failed opening shows the message with a retry of the same path and keeps the shown dataset", async () => {
    const backend = fakeBackend();
    await mount(backend.api);
    await run(() => current().openSource("/d/good.csv"));
    let fail = true;
    backend.openHook = (options) => (options.path === "/d/bad.txt" && fail ? Promise.reject("Supported formats: CSV, XLSX, Parquet, SAV") : undefined);
    expect(await run(() => current().openSource("/d/bad.txt"))).toBe(false);
    expect(container.querySelector(".mv-error span")?.textContent).toBe("Supported formats: CSV, XLSX, Parquet, SAV");
    expect(current().dataset?.sourcePath).toBe("/d/good.csv");
    fail = false;
    const retry = [...container.querySelectorAll(".mv-error button")].find((button) => button.textContent === "Reintentar");
    await run(async () => (retry as HTMLButtonElement).click());
    expect(current().dataset?.sourcePath).toBe("/d/bad.txt");
    expect(container.querySelector(".mv-error")).toBeNull();
  });

  it("the banner's retry is disabled while an opening runs and clears the banner before retrying", async () => {
    const backend = fakeBackend();
    await mount(backend.api);
    backend.openHook = (options) => (options.path === "/d/bad.csv" ? Promise.reject("Source changed; reopen the file") : undefined);
    await run(() => current().openSource("/d/bad.csv"));
    const retry = () =>
      [...container.querySelectorAll(".mv-explorer > .mv-error button")].find((button) => button.textContent === "Reintentar") as
        | HTMLButtonElement
        | undefined;
    expect(retry()?.disabled).toBe(false);
    // Another opening under way: the banner stays, its retry may not start a second one.
    const gate = deferred<DatasetInfo | null>();
    backend.openHook = (options) => (options.path === "/d/slow.csv" ? gate.promise : undefined);
    let slow!: Promise<boolean>;
    await act(async () => {
      slow = current().openSource("/d/slow.csv");
    });
    expect(current().opening).toBe(true);
    await act(async () => current().setError({ text: "Source changed; reopen the file", retry: () => void current().openSource("/d/bad.csv") }));
    expect(retry()?.disabled).toBe(true);
    await act(async () => gate.resolve(info("/d/slow.csv")));
    await run(() => slow);
    await act(async () => current().setError({ text: "Source changed; reopen the file", retry: () => void current().openSource("/d/bad.csv") }));
    // The retry's own opening is held: the old banner is gone at once.
    const held = deferred<DatasetInfo | null>();
    backend.openHook = (options) => (options.path === "/d/bad.csv" ? held.promise : undefined);
    await act(async () => retry()!.click());
    expect(container.querySelector(".mv-explorer > .mv-error")).toBeNull();
    await act(async () => held.resolve(info("/d/bad.csv")));
    await flush();
    expect(current().dataset?.sourcePath).toBe("/d/bad.csv");
  });

  it.each<[string, { enrichmentsVisible: boolean; mode: WorkspaceMode }, boolean]>([
    ["shown", { enrichmentsVisible: true, mode: "table" }, true],
    ["switched off", { enrichmentsVisible: false, mode: "table" }, false],
    ["switched on under the charts, where it is not shown", { enrichmentsVisible: true, mode: "plots" }, false],
  ])("a file opened while the enrichment panel is %s keeps it so", async (_case, workspace, kept) => {
    const backend = fakeBackend();
    await mount(backend.api);
    expect(await run(() => current().openSource("/d/a.csv"))).toBe(true);
    await run(async () => current().onView((view) => ({ ...view, workspace: { ...view.workspace, ...workspace } })));
    // The second file's own saved view has the panel off, as every new file's has.
    expect(await run(() => current().openSource("/d/b.csv"))).toBe(true);
    expect(current().dataset?.sourcePath).toBe("/d/b.csv");
    expect(current().view?.workspace.enrichmentsVisible).toBe(kept);
    expect(current().view?.workspace.mode).toBe("table");
  });

  it("opens with the default view and a notice when the project file cannot be read", async () => {
    const backend = fakeBackend({ loadView: vi.fn(async () => Promise.reject("database is locked")) });
    await mount(backend.api);
    expect(await run(() => current().openSource("/d/a.csv"))).toBe(true);
    expect(current().view?.columns.order).toEqual(["c1", "c2"]);
    expect(container.querySelector(".mv-notice span")?.textContent).toBe("No se pudo restaurar la vista: database is locked");
  });

  it("shows the opening's own notice, such as a project file kept aside", async () => {
    const backend = fakeBackend();
    backend.openHook = (options) =>
      Promise.resolve({ ...info(options.path ?? ""), notice: "No se pudo usar el archivo de proyecto /d/a.csv.murvanto.json" });
    await mount(backend.api);
    expect(await run(() => current().openSource("/d/a.csv"))).toBe(true);
    expect(container.querySelector(".mv-notice span")?.textContent).toBe("No se pudo usar el archivo de proyecto /d/a.csv.murvanto.json");
  });

  it("a dataset from a downloaded remote file is never remembered as the last local path", async () => {
    const backend = fakeBackend();
    await mount(backend.api);
    const remote = "/home/u/.local/share/x/remote-sources/source-1/data.parquet";
    await run(() => current().onResult(info(remote)));
    expect(current().dataset?.sourcePath).toBe(remote);
    expect(backend.opened).toEqual([]);
    expect(localStorage.getItem(LAST_OPENED_FILE_KEY)).toBeNull();
    expect(localStorage.getItem(ACTIVE_DATASET_KEY)).toBe(JSON.stringify({ path: remote }));
  });
});

describe("datasets made by the dialogs", () => {
  it("a handed-in dataset that cannot become the shown one fails for the dialog to show", async () => {
    const backend = fakeBackend({ listSheets: vi.fn(async () => Promise.reject("Workbook has no sheets")) });
    await mount(backend.api);
    await expect(run(() => current().onResult(info("/w/book.xlsx", "Uno")))).rejects.toBe("No se pudo activar el dataset importado.");
    expect(current().dataset).toBeNull();
    expect(backend.opened).toEqual([]);
  });
});

describe("closing tabs", () => {
  async function threeTabs() {
    const backend = fakeBackend();
    await mount(backend.api);
    for (const name of ["a", "b", "c"]) await run(() => current().openSource(`/d/${name}.csv`));
    return backend;
  }
  const tab = (name: string) => current().tabs.find((entry) => entry.name === `${name}.csv`)!;

  it.each([
    ["the active middle tab opens its right neighbour", "b", "c", ["a", "c"]],
    ["the active last tab opens its left neighbour", "c", "b", ["a", "b"]],
    ["a tab that is not shown is only removed", "a", "c", ["b", "c"]],
  ])("%s", async (_label, shownFirst, expected, remaining) => {
    await threeTabs();
    if (shownFirst !== "c") await run(() => current().openSource(`/d/${shownFirst}.csv`));
    if (shownFirst === "a") await run(() => current().openSource("/d/c.csv"));
    await run(() => current().closeTab(tab(shownFirst)));
    expect(current().dataset?.name).toBe(`${expected}.csv`);
    expect(tabLabels()).toEqual(remaining.map((name) => `${name}.csv`));
  });

  it("keeps both tabs when the neighbour fails to open", async () => {
    const backend = await threeTabs();
    backend.openHook = (options) => (options.path === "/d/b.csv" ? Promise.reject("gone") : undefined);
    await run(() => current().closeTab(tab("c")));
    expect(tabLabels()).toEqual(["a.csv", "b.csv", "c.csv"]);
    expect(current().dataset?.name).toBe("c.csv");
  });

  it("closing the last tab waits for the saves, clears the view and records the closed state", async () => {
    const backend = fakeBackend();
    const gate = deferred<ProjectSave>();
    await mount(backend.api);
    await run(() => current().openSource("/d/a.csv"));
    backend.saveHook = () => gate.promise;
    await run(async () => current().onView((view) => ({ ...view, sorting: [{ id: "c1", desc: true }] })));
    let closing!: Promise<void>;
    await act(async () => {
      closing = current().closeTab(current().tabs[0]);
    });
    expect(current().dataset).not.toBeNull();
    await act(async () => gate.resolve({ path: "/p", besideSource: true }));
    await run(() => closing);
    expect(current().dataset).toBeNull();
    expect(current().view).toBeNull();
    expect(localStorage.getItem(ACTIVE_DATASET_KEY)).toBe("null");
  });
});

describe("restore at start", () => {
  it.each<[string, string | null, string | null]>([
    ["no record: the backend's last source", null, "/last/backend.csv"],
    ["the closed state: nothing", "null", null],
    ["a record: that dataset", JSON.stringify({ path: "/d/book.xlsx", sheet: "Dos" }), "/d/book.xlsx"],
    ["a damaged record: the backend's last source", "{", "/last/backend.csv"],
  ])("%s", async (_label, stored, expected) => {
    if (stored !== null) localStorage.setItem(ACTIVE_DATASET_KEY, stored);
    const backend = fakeBackend({ getLastSource: vi.fn(async () => ({ path: "/last/backend.csv", sheet: null })) });
    await mount(backend.api);
    await flush();
    expect(backend.opened[0]?.path ?? null).toBe(expected);
    if (expected === "/d/book.xlsx") expect(backend.opened[0].sheet).toBe("Dos");
  });

  it("a failure to ask the backend is a notice and the stored record is not used", async () => {
    localStorage.setItem(ACTIVE_DATASET_KEY, JSON.stringify({ path: "/d/a.csv" }));
    const backend = fakeBackend({ getLastSource: vi.fn(async () => Promise.reject("store closed")) });
    await mount(backend.api);
    expect(backend.opened).toEqual([]);
    expect(container.querySelector(".mv-notice span")?.textContent).toBe("No se pudo recuperar el último archivo: store closed");
  });

  it("reads the stored tabs once at start", async () => {
    localStorage.setItem(OPEN_DATASETS_KEY, JSON.stringify([{ path: "/d/x.csv", name: "x.csv" }]));
    localStorage.setItem(ACTIVE_DATASET_KEY, "null");
    await mount(fakeBackend().api);
    expect(tabLabels()).toEqual(["x.csv"]);
  });
});

describe("auto-save in the session", () => {
  it("saves each change, shows the save warning and saves beside the original again on request", async () => {
    const backend = fakeBackend();
    await mount(backend.api);
    await run(() => current().openSource("/d/a.csv"));
    backend.saveHook = async () => ({ path: "/app/p", besideSource: false, warning: "No se pudo escribir junto al archivo original. Los ajustes están guardados en este equipo: read-only" });
    await run(async () => current().onView((view) => ({ ...view, workspace: { ...view.workspace, mode: "variables" } })));
    expect(current().saveState).toBe("saved-local");
    const banner = container.querySelector(".mv-save-warning");
    expect(banner?.getAttribute("role")).toBe("status");
    expect(banner?.querySelector("button")?.textContent).toBe("Guardar junto al original");
    backend.saveHook = async () => ({ path: "/d/a.murvanto", besideSource: true });
    await run(async () => (banner?.querySelector("button") as HTMLButtonElement).click());
    expect(backend.saves).toHaveLength(3);
    expect(backend.saves[2].view).toEqual(backend.saves[1].view);
    expect(container.querySelector(".mv-save-warning")).toBeNull();
    expect(current().saveState).toBe("saved-beside");
  });

  it("a failed save shows the prefixed message with a retry", async () => {
    const backend = fakeBackend();
    await mount(backend.api);
    await run(() => current().openSource("/d/a.csv"));
    backend.saveHook = () => Promise.reject("Invalid column width");
    await run(async () => current().onView((view) => ({ ...view, columns: { ...view.columns, widths: { c1: 5000 } } })));
    expect(current().saveState).toBe("unsaved");
    expect(container.querySelector(".mv-error span")?.textContent).toBe("No se pudo guardar la vista: Invalid column width");
  });

  it.each([
    ["the store's sentence", "Source changed; reopen the file to create a new dataset revision"],
    ["the page's sentence", "El archivo de origen cambió. Vuelve a abrirlo para crear una nueva revisión del dataset."],
  ])("a save refused because the source changed (%s) retries by opening the file again", async (_name, refusal) => {
    const backend = fakeBackend();
    await mount(backend.api);
    await run(() => current().openSource("/d/a.csv"));
    setPreferences({ language: "en" });
    backend.saveHook = () => Promise.reject(refusal);
    await run(async () => current().onView((view) => ({ ...view, columns: { ...view.columns, widths: { c1: 300 } } })));
    expect(container.querySelector(".mv-error span")?.textContent).toBe(
      "Could not save the view: The source file changed. Open it again to create a new dataset revision.",
    );
    backend.saveHook = () => undefined;
    const saves = backend.saves.length;
    const retry = [...container.querySelectorAll<HTMLButtonElement>(".mv-error button")].find((button) => button.textContent === "Retry")!;
    await run(async () => retry.click());
    await flush();
    // The file was opened again (not the same view saved again) and its rows are asked for anew.
    expect(backend.opened.map((entry) => entry.path)).toEqual(["/d/a.csv", "/d/a.csv"]);
    expect(backend.api.loadView).toHaveBeenCalledTimes(2);
    expect(container.querySelector(".mv-error")).toBeNull();
    expect(backend.saves.length).toBe(saves + 1);
  });

  it("merges progress events, later fields replacing earlier ones", () => {
    const first = mergeProgress(null, { requestId: "r", phase: "selected", sourceBytes: 5 }, "a.csv");
    const next = mergeProgress(first, { requestId: "r", phase: "download", receivedBytes: 1, totalBytes: 9 }, "a.csv");
    expect(next).toEqual({ phase: "download", name: "a.csv", sourceBytes: 5, receivedBytes: 1, totalBytes: 9 });
  });
});
