import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listenerCount } from "../platform/bridge";
import { setPreferences } from "../preferences/preferences";
import { flushPromises, installFakeShell, type FakeShell } from "../test/fakeShell";
import {
  api,
  formatFilter,
  newRequestId,
  OPEN_PROGRESS_EVENT,
  plotFileName,
  providerIds,
  providerOfModel,
} from "./api";
import { errorMessage, invokeCommand } from "./invoke";
import type { OpenProgress } from "./types";

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  setPreferences({ language: "es" });
});

afterEach(() => {
  shell.remove();
});

describe("invokeCommand", () => {
  it("sends the name and the argument object, an empty one when none", async () => {
    shell.handle("get_last_source", () => null);
    shell.handle("query_page", () => ({ rows: [] }));
    await invokeCommand("get_last_source");
    await invokeCommand("get_last_source", null);
    await expect(invokeCommand("query_page", { request: { limit: 5 } })).resolves.toEqual({ rows: [] });
    expect(shell.sent).toEqual([
      { cmd: "get_last_source", args: {} },
      { cmd: "get_last_source", args: {} },
      { cmd: "query_page", args: { request: { limit: 5 } } },
    ]);
  });

  it.each([
    ["an Error from the window", () => Promise.reject(new Error("Abre primero el archivo de datos"))],
    ["a bare sentence", () => Promise.reject("Abre primero el archivo de datos")],
  ])("rejects with the backend's sentence as a string, given %s", async (_name, reply) => {
    shell.handle("get_dataset", reply);
    await expect(invokeCommand("get_dataset", { datasetId: "ds_1" })).rejects.toBe("Abre primero el archivo de datos");
  });

  it.each([
    ["es", "Abre Murvanto para trabajar con archivos locales."],
    ["en", "Open Murvanto to work with local files."],
  ] as const)("outside the window rejects in the current language (%s)", async (language, message) => {
    shell.remove();
    setPreferences({ language });
    const failure = await invokeCommand("get_last_source").catch((reason: unknown) => reason);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
    await expect(api.openDataset()).rejects.toThrow(message); // the dialog call fails first
    await expect(api.onFileDrop(() => undefined)).rejects.toThrow(message);
  });
});

describe("errorMessage", () => {
  it.each([
    ["a string", "Falló", "Falló"],
    ["an Error", new Error("Falló"), "Falló"],
    ["an object with a message", { message: "Falló" }, "Falló"],
    ["an object with a non-text message", { message: 3 }, "[object Object]"],
    ["a number", 42, "42"],
    ["null", null, ""],
    ["undefined", undefined, ""],
  ])("%s", (_name, reason, expected) => {
    expect(errorMessage(reason)).toBe(expected);
  });
});

describe("api methods", () => {
  const request = { datasetId: "ds_1" };
  // method, arguments, command, argument object
  const plain: Array<[keyof typeof api, unknown[], string, Record<string, unknown>]> = [
    ["suggestWorkspaceQuery", [request], "suggest_workspace_query", { request }],
    ["createQueryDataset", [request], "create_query_dataset", { request }],
    ["suggestColumn", [request], "suggest_column", { request }],
    ["previewDerivedColumn", [request], "preview_derived_column", { request }],
    ["createDerivedColumn", [request], "create_derived_column", { request }],
    ["openExternalUrl", ["https://example.org"], "open_external_url", { url: "https://example.org" }],
    ["queryPlot", [request], "query_plot", { request }],
    ["suggestEnrichment", [request], "suggest_enrichment", { request }],
    ["previewEnrichment", [request], "preview_enrichment", { request }],
    ["analysisPreviewCast", [request], "analysis_preview_cast", { request }],
    ["analysisCast", [request], "analysis_cast", { request }],
    ["analysisClassify", [request], "analysis_classify", { request }],
    ["analysisModels", ["brisq"], "analysis_models", { provider: "brisq" }],
    ["analysisFilter", [request], "analysis_filter", { request }],
    ["revealDatasetSource", ["ds_1"], "reveal_dataset_source", { datasetId: "ds_1" }],
    ["getLastSource", [], "get_last_source", {}],
    ["getDataset", ["ds_1"], "get_dataset", { datasetId: "ds_1" }],
    ["datasetStorage", ["ds_1"], "dataset_storage", { datasetId: "ds_1" }],
    ["listRuns", ["ds_1"], "list_runs", { datasetId: "ds_1" }],
    [
      "getCells",
      ["ds_1", [{ rowId: "ds_1:0", enrichmentId: "e1" }]],
      "get_cells",
      { datasetId: "ds_1", cells: [{ rowId: "ds_1:0", enrichmentId: "e1" }] },
    ],
    [
      "getCellHistory",
      ["ds_1", { rowId: "ds_1:0", enrichmentId: "e1" }],
      "get_cell_history",
      { datasetId: "ds_1", cell: { rowId: "ds_1:0", enrichmentId: "e1" } },
    ],
    ["listSheets", ["/d/a.xlsx"], "list_sheets", { path: "/d/a.xlsx" }],
    ["queryPage", [request], "query_page", { request }],
    ["getDistributions", [request], "get_distributions", { request }],
    ["loadView", ["ds_1"], "load_view", { datasetId: "ds_1" }],
    ["saveView", ["ds_1", { version: 1 }], "save_view", { datasetId: "ds_1", view: { version: 1 } }],
    ["listEnrichments", ["ds_1"], "list_enrichments", { datasetId: "ds_1" }],
    ["saveEnrichment", ["ds_1", { id: "e1" }], "save_enrichment", { datasetId: "ds_1", definition: { id: "e1" } }],
    ["deleteEnrichment", ["ds_1", "e1"], "delete_enrichment", { datasetId: "ds_1", enrichmentId: "e1" }],
    ["saveProviderKey", ["gemini", "k"], "save_provider_key", { provider: "gemini", key: "k" }],
    ["hasProviderKey", ["gemini"], "has_provider_key", { provider: "gemini" }],
    ["checkProviderKeyAccess", ["brisq"], "check_provider_key_access", { provider: "brisq" }],
    ["removeProviderKey", ["brisq"], "remove_provider_key", { provider: "brisq" }],
    ["planRun", [request], "plan_run", { request }],
    ["startRun", ["run-1"], "start_run", { planId: "run-1" }],
    ["getRunStatus", ["run-1"], "get_run_status", { runId: "run-1" }],
    ["pauseRun", ["run-1"], "pause_run", { runId: "run-1" }],
    ["resumeRun", ["run-1"], "resume_run", { runId: "run-1" }],
    ["cancelRun", ["run-1"], "cancel_run", { runId: "run-1" }],
  ];

  it.each(plain)("%s calls the command with its named arguments", async (method, args, command, expected) => {
    shell.handle(command, () => "answer");
    const call = api[method] as (...a: unknown[]) => Promise<unknown>;
    await expect(call(...args)).resolves.toBe("answer");
    expect(shell.sent).toEqual([{ cmd: command, args: expected }]);
  });

  it("offers one method per command plus the file drop", () => {
    expect(Object.keys(api)).toHaveLength(45);
    expect(providerIds).toEqual(["gemini", "brisq"]);
  });

  it.each([
    ["brisq-latest", "brisq"],
    ["gemini-3.8-flash", "gemini"],
    ["brisq", "gemini"],
  ] as const)("the model %s belongs to %s", (model, provider) => {
    expect(providerOfModel(model)).toBe(provider);
  });
});

describe("opening a dataset", () => {
  const info = { id: "ds_1", name: "a.csv" };

  it("starts the dialog in the documents folder; a cancel sends no command", async () => {
    shell.handle("shell:document_dir", () => "/home/ana/Documentos");
    shell.handle("shell:dialog_open", () => null);
    await expect(api.openDataset()).resolves.toBeNull();
    expect(shell.commands()).toEqual(["shell:document_dir", "shell:dialog_open"]);
    expect(shell.sent[1].args).toEqual({
      title: "Abrir archivo de datos",
      defaultPath: "/home/ana/Documentos",
      multiple: false,
      directory: false,
      filters: [{ name: "Tablas de datos", extensions: ["csv", "xlsx", "parquet", "sav"] }],
    });
  });

  it("remembers the picked file before opening it", async () => {
    shell.handle("shell:document_dir", () => "/docs");
    shell.handle("shell:dialog_open", () => "/docs/a.csv");
    shell.handle("remember_source_access", () => null);
    shell.handle("open_dataset", () => info);
    await expect(api.openDataset()).resolves.toEqual(info);
    expect(shell.commands()).toEqual(["shell:document_dir", "shell:dialog_open", "remember_source_access", "open_dataset"]);
    expect(shell.sent[2].args).toEqual({ path: "/docs/a.csv" });
  });

  it.each([
    ["several paths", ["/a.csv", "/b.csv"]],
    ["nothing", null],
  ])("treats a dialog answer of %s as a cancel", async (_name, answer) => {
    shell.handle("shell:dialog_open", () => answer);
    await expect(api.selectDatasetPath("/data")).resolves.toBeNull();
    expect(shell.commands()).toEqual(["shell:dialog_open"]);
    expect(shell.sent[0].args.defaultPath).toBe("/data");
  });

  it("fails with the permission message and gives no path", async () => {
    shell.handle("shell:dialog_open", () => "/d/a.csv");
    shell.handle("remember_source_access", () => Promise.reject(new Error("No se pudo guardar el permiso del archivo.")));
    await expect(api.selectDatasetPath("/d")).rejects.toBe("No se pudo guardar el permiso del archivo.");
  });

  it("with a path and no progress callback sends a fresh request id and listens to nothing", async () => {
    shell.handle("open_dataset", () => info);
    await api.openDataset({ path: "/d/a.csv" });
    await api.openDataset({ path: "/d/a.csv", sheet: "Hoja 2" });
    const [first, second] = shell.sent.map((message) => message.args);
    expect(first).toMatchObject({ path: "/d/a.csv", sheet: null });
    expect(second).toMatchObject({ path: "/d/a.csv", sheet: "Hoja 2" });
    expect(typeof first.requestId).toBe("string");
    expect(first.requestId).not.toBe(second.requestId);
    expect(listenerCount(OPEN_PROGRESS_EVENT)).toBe(0);
  });

  it("hands each of two concurrent opens only its own progress", async () => {
    const pending = new Map<string, (value: unknown) => void>();
    shell.handle(
      "open_dataset",
      (args) => new Promise((resolve) => pending.set(String(args.requestId), resolve)),
    );
    const seenA: OpenProgress[] = [];
    const seenB: OpenProgress[] = [];
    const openA = api.openDataset({ path: "/a.csv", onProgress: (p) => seenA.push(p) });
    const openB = api.openDataset({ path: "/b.csv", onProgress: (p) => seenB.push(p) });
    await flushPromises();
    const [idA, idB] = shell.sent.map((message) => String(message.args.requestId));
    expect(listenerCount(OPEN_PROGRESS_EVENT)).toBe(2);
    shell.emit(OPEN_PROGRESS_EVENT, { requestId: idA, phase: "inspect" });
    shell.emit(OPEN_PROGRESS_EVENT, { requestId: idB, phase: "selected", sourceBytes: 10 });
    shell.emit(OPEN_PROGRESS_EVENT, { requestId: "someone-else", phase: "ready" });
    pending.get(idA)?.(info);
    pending.get(idB)?.(info);
    await Promise.all([openA, openB]);
    expect(seenA).toEqual([{ requestId: idA, phase: "inspect" }]);
    expect(seenB).toEqual([{ requestId: idB, phase: "selected", sourceBytes: 10 }]);
    expect(listenerCount(OPEN_PROGRESS_EVENT)).toBe(0);
  });

  it("removes the progress subscription when the open fails", async () => {
    shell.handle("open_dataset", () => Promise.reject(new Error("El archivo no existe")));
    await expect(api.openDataset({ path: "/x.csv", onProgress: () => undefined })).rejects.toBe("El archivo no existe");
    expect(listenerCount(OPEN_PROGRESS_EVENT)).toBe(0);
  });

  it("imports a URL with its own request id and progress", async () => {
    shell.handle("import_dataset_url", (args) => {
      shell.emit(OPEN_PROGRESS_EVENT, { requestId: args.requestId, phase: "download", receivedBytes: 5, totalBytes: 9 });
      return info;
    });
    const seen: OpenProgress[] = [];
    await api.importDatasetUrl("https://example.org/a.parquet", (p) => seen.push(p));
    expect(shell.sent[0].args).toEqual({ url: "https://example.org/a.parquet", requestId: expect.any(String) });
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ phase: "download", receivedBytes: 5, totalBytes: 9 });
  });
});

describe("exports", () => {
  it.each([
    ["a/b:c", "png", "a-b-c.png"],
    ["a\\b", "svg", "a-b.svg"],
    ["", "png", "Gráfico.png"],
    ["x".repeat(200), "csv", `${"x".repeat(150)}.csv`],
    ["ñandú ✓", "svg", "ñandú ✓.svg"],
  ])("proposes the chart file name for %j as %s", (name, format, expected) => {
    expect(plotFileName(name, format)).toBe(expected);
  });

  it("names the dialog filter after the format", () => {
    expect(formatFilter("csv")).toEqual({ name: "CSV", extensions: ["csv"] });
  });

  it("asks for a destination, then sends the request with the path", async () => {
    shell.handle("shell:dialog_save", () => "/out/a-b.png");
    shell.handle("export_plot", (args) => (args.request as { path: string }).path);
    const request = { name: "a/b", format: "png" as const, encoding: "base64" as const, content: "iVBOR" };
    await expect(api.exportPlot(request)).resolves.toBe("/out/a-b.png");
    expect(shell.sent[0].args).toEqual({ title: "Exportar gráfico", defaultPath: "a-b.png", filters: [{ name: "PNG", extensions: ["png"] }] });
    expect(shell.sent[1].args).toEqual({ request: { ...request, path: "/out/a-b.png" } });
  });

  it("titles the save dialog of a chart in the interface's language", async () => {
    setPreferences({ language: "en" });
    shell.handle("shell:dialog_save", () => null);
    await expect(api.exportPlot({ name: "a", format: "svg", encoding: "utf8", content: "<svg/>" })).resolves.toBeNull();
    expect(shell.sent[0].args.title).toBe("Export chart");
  });

  it("exports a dataset straight to a given path, without a dialog", async () => {
    shell.handle("export_dataset", () => "/out/x.parquet");
    const request = { datasetId: "ds_1", path: "/out/x.parquet", format: "parquet" as const, filters: [], sorting: [], columns: ["c1"] };
    await expect(api.exportDataset(request)).resolves.toBe("/out/x.parquet");
    expect(shell.commands()).toEqual(["export_dataset"]);
    expect(shell.sent[0].args).toEqual({ request });
  });

  it("gives null and sends nothing when the save dialog is cancelled", async () => {
    shell.handle("shell:dialog_save", () => null);
    const request = { datasetId: "ds_1", format: "csv" as const, filters: [], sorting: [], columns: [] };
    await expect(api.exportDataset(request)).resolves.toBeNull();
    expect(shell.sent).toEqual([
      {
        cmd: "shell:dialog_save",
        args: { title: "Exportar vista filtrada", defaultPath: "export.csv", filters: [{ name: "CSV", extensions: ["csv"] }] },
      },
    ]);
  });
});

describe("file drop", () => {
  it("reports the first path of each drop and nothing else", async () => {
    const callback = vi.fn();
    const unlisten = await api.onFileDrop(callback);
    shell.emit("drag-drop", { type: "enter", paths: ["/a.csv"] });
    shell.emit("drag-drop", { type: "over", paths: ["/a.csv"] });
    shell.emit("drag-drop", { type: "drop", paths: ["/a.csv", "/b.csv", "/c.csv"] });
    shell.emit("drag-drop", { type: "drop", paths: [] });
    shell.emit("drag-drop", { type: "leave", paths: [] });
    expect(callback).toHaveBeenCalledTimes(1);
    expect(callback).toHaveBeenCalledWith("/a.csv");
    unlisten();
    shell.emit("drag-drop", { type: "drop", paths: ["/d.csv"] });
    expect(callback).toHaveBeenCalledTimes(1);
  });
});

describe("request ids", () => {
  const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it("are version-4 UUIDs, also where randomUUID is missing", () => {
    expect(newRequestId()).toMatch(uuid);
    const original = Object.getOwnPropertyDescriptor(crypto, "randomUUID");
    Object.defineProperty(crypto, "randomUUID", { value: undefined, configurable: true });
    try {
      expect(typeof crypto.randomUUID).toBe("undefined");
      const ids = new Set(Array.from({ length: 50 }, () => newRequestId()));
      expect(ids.size).toBe(50);
      for (const id of ids) expect(id).toMatch(uuid);
    } finally {
      if (original) Object.defineProperty(crypto, "randomUUID", original);
      else delete (crypto as { randomUUID?: unknown }).randomUUID;
    }
  });
});
