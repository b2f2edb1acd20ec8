// One method per backend command, plus the file-drop subscription. Views get
// this object as a prop and never reach the window themselves.
import { dialog, listen, path as shellPath, type UnlistenFn } from "../platform/bridge";
import { t } from "../preferences/translate";
import { invokeCommand } from "./invoke";
import type {
  AnalysisRequest,
  CastPreview,
  CastRequest,
  CastResult,
  Cell,
  CellKey,
  Classification,
  ColumnProposal,
  ColumnSuggestRequest,
  CreateDerivedRequest,
  DatasetInfo,
  DatasetStorage,
  Definition,
  DerivedColumnResult,
  DerivedPreview,
  DerivedPreviewRequest,
  DistributionRequest,
  DistributionResult,
  EnrichmentPreview,
  EnrichmentPreviewRequest,
  EnrichmentSuggestion,
  EnrichmentSuggestRequest,
  ExportPlotRequest,
  ExportRequest,
  FilterProposal,
  JsonValue,
  LastSource,
  ModelEntry,
  OpenProgress,
  Page,
  PageRequest,
  PlotQuery,
  PlotResult,
  ProjectSave,
  ProviderId,
  QueryRequest,
  QuerySuggestion,
  RunPlan,
  RunRequest,
  RunStatus,
  SuggestQueryRequest,
} from "./types";

export const providerIds: readonly ProviderId[] = ["gemini", "brisq"];

// A model id beginning "brisq-" belongs to Brisq, any other to Gemini.
export function providerOfModel(model: string): ProviderId {
  return model.startsWith("brisq-") ? "brisq" : "gemini";
}

export const OPEN_PROGRESS_EVENT = "dataset-open-progress";
export const DRAG_DROP_EVENT = "drag-drop";
export const DATA_TABLE_EXTENSIONS = ["csv", "xlsx", "parquet", "sav"] as const;

export type ProgressCallback = (progress: OpenProgress) => void;

export interface OpenDatasetOptions {
  path?: string | null;
  sheet?: string | null;
  onProgress?: ProgressCallback;
}

export interface DragDropPayload {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

// Backslash, slash and colon cannot stand in a file name on every system.
export function plotFileName(name: string, format: string): string {
  const cleaned = [...name.replace(/[\\/:]/g, "-")].slice(0, 150).join("");
  return `${cleaned || "Gráfico"}.${format}`;
}

export function formatFilter(format: string): { name: string; extensions: string[] } {
  return { name: format.toUpperCase(), extensions: [format] };
}

// A random UUID; randomUUID exists only in secure contexts, so build the same
// version-4 form from random bytes where it is missing.
export function newRequestId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Subscribes before the command is sent, so no early event is lost, keeps only
// this call's own events and always unsubscribes, whatever the outcome.
export async function withOpenProgress<T>(
  requestId: string,
  onProgress: ProgressCallback | undefined,
  run: () => Promise<T>,
): Promise<T> {
  let unlisten: UnlistenFn | null = null;
  if (onProgress) {
    unlisten = await listen<OpenProgress>(OPEN_PROGRESS_EVENT, (payload) => {
      if (payload && payload.requestId === requestId) onProgress(payload);
    });
  }
  try {
    return await run();
  } finally {
    unlisten?.();
  }
}

async function selectDatasetPath(defaultFolder?: string | null): Promise<string | null> {
  const folder = defaultFolder ?? (await shellPath.documentDir());
  const picked = await dialog.open({
    title: t("Abrir archivo de datos"),
    defaultPath: folder,
    multiple: false,
    directory: false,
    filters: [{ name: t("Tablas de datos"), extensions: [...DATA_TABLE_EXTENSIONS] }],
  });
  if (typeof picked !== "string") return null;
  await invokeCommand<null>("remember_source_access", { path: picked });
  return picked;
}

async function openDataset(options: OpenDatasetOptions = {}): Promise<DatasetInfo | null> {
  const path = options.path ?? (await selectDatasetPath());
  if (path === null || path === undefined) return null;
  const requestId = newRequestId();
  return withOpenProgress(requestId, options.onProgress, () =>
    invokeCommand<DatasetInfo>("open_dataset", { path, sheet: options.sheet ?? null, requestId }),
  );
}

function importDatasetUrl(url: string, onProgress?: ProgressCallback): Promise<DatasetInfo> {
  const requestId = newRequestId();
  return withOpenProgress(requestId, onProgress, () =>
    invokeCommand<DatasetInfo>("import_dataset_url", { url, requestId }),
  );
}

async function exportDataset(request: ExportRequest): Promise<string | null> {
  const path =
    request.path ??
    (await dialog.save({
      title: t("Exportar vista filtrada"),
      defaultPath: `export.${request.format}`,
      filters: [formatFilter(request.format)],
    }));
  if (typeof path !== "string") return null;
  return invokeCommand<string>("export_dataset", { request: { ...request, path } });
}

async function exportPlot(request: ExportPlotRequest): Promise<string | null> {
  const path =
    request.path ??
    (await dialog.save({
      title: t("Exportar gráfico"),
      defaultPath: plotFileName(request.name, request.format),
      filters: [formatFilter(request.format)],
    }));
  if (typeof path !== "string") return null;
  return invokeCommand<string>("export_plot", { request: { ...request, path } });
}

// Only drops count, and only the first of several files.
function onFileDrop(callback: (path: string) => void): Promise<UnlistenFn> {
  return listen<DragDropPayload>(DRAG_DROP_EVENT, (payload) => {
    if (payload?.type === "drop" && Array.isArray(payload.paths) && payload.paths.length > 0) {
      callback(payload.paths[0]);
    }
  });
}

const request =
  <Req, Res>(command: string) =>
  (value: Req): Promise<Res> =>
    invokeCommand<Res>(command, { request: value });

const byDataset =
  <Res>(command: string) =>
  (datasetId: string): Promise<Res> =>
    invokeCommand<Res>(command, { datasetId });

const byProvider =
  <Res>(command: string) =>
  (provider: ProviderId): Promise<Res> =>
    invokeCommand<Res>(command, { provider });

const byRun =
  <Res>(command: string) =>
  (runId: string): Promise<Res> =>
    invokeCommand<Res>(command, { runId });

export const api = {
  suggestWorkspaceQuery: request<SuggestQueryRequest, QuerySuggestion>("suggest_workspace_query"),
  createQueryDataset: request<QueryRequest, DatasetInfo>("create_query_dataset"),
  suggestColumn: request<ColumnSuggestRequest, ColumnProposal>("suggest_column"),
  previewDerivedColumn: request<DerivedPreviewRequest, DerivedPreview>("preview_derived_column"),
  createDerivedColumn: request<CreateDerivedRequest, DerivedColumnResult>("create_derived_column"),
  openExternalUrl: (url: string): Promise<null> => invokeCommand<null>("open_external_url", { url }),
  queryPlot: request<PlotQuery, PlotResult>("query_plot"),
  exportPlot,
  suggestEnrichment: request<EnrichmentSuggestRequest, EnrichmentSuggestion>("suggest_enrichment"),
  previewEnrichment: request<EnrichmentPreviewRequest, EnrichmentPreview>("preview_enrichment"),
  analysisPreviewCast: request<CastRequest, CastPreview>("analysis_preview_cast"),
  analysisCast: request<CastRequest, CastResult>("analysis_cast"),
  analysisClassify: request<AnalysisRequest, Classification>("analysis_classify"),
  analysisModels: byProvider<ModelEntry[]>("analysis_models"),
  analysisFilter: request<AnalysisRequest, FilterProposal>("analysis_filter"),
  selectDatasetPath,
  revealDatasetSource: byDataset<null>("reveal_dataset_source"),
  getLastSource: (): Promise<LastSource | null> => invokeCommand<LastSource | null>("get_last_source"),
  getDataset: byDataset<DatasetInfo>("get_dataset"),
  datasetStorage: byDataset<DatasetStorage>("dataset_storage"),
  listRuns: byDataset<RunStatus[]>("list_runs"),
  getCells: (datasetId: string, cells: CellKey[]): Promise<Cell[]> =>
    invokeCommand<Cell[]>("get_cells", { datasetId, cells }),
  getCellHistory: (datasetId: string, cell: CellKey): Promise<Cell[]> =>
    invokeCommand<Cell[]>("get_cell_history", { datasetId, cell }),
  onFileDrop,
  importDatasetUrl,
  openDataset,
  listSheets: (path: string): Promise<string[]> => invokeCommand<string[]>("list_sheets", { path }),
  queryPage: request<PageRequest, Page>("query_page"),
  getDistributions: request<DistributionRequest, DistributionResult>("get_distributions"),
  loadView: byDataset<JsonValue>("load_view"),
  saveView: (datasetId: string, view: JsonValue): Promise<ProjectSave> =>
    invokeCommand<ProjectSave>("save_view", { datasetId, view }),
  exportDataset,
  listEnrichments: byDataset<Definition[]>("list_enrichments"),
  saveEnrichment: (datasetId: string, definition: Definition): Promise<null> =>
    invokeCommand<null>("save_enrichment", { datasetId, definition }),
  deleteEnrichment: (datasetId: string, enrichmentId: string): Promise<null> =>
    invokeCommand<null>("delete_enrichment", { datasetId, enrichmentId }),
  saveProviderKey: (provider: ProviderId, key: string): Promise<null> =>
    invokeCommand<null>("save_provider_key", { provider, key }),
  hasProviderKey: byProvider<boolean>("has_provider_key"),
  checkProviderKeyAccess: byProvider<null>("check_provider_key_access"),
  removeProviderKey: byProvider<null>("remove_provider_key"),
  planRun: request<RunRequest, RunPlan>("plan_run"),
  startRun: (planId: string): Promise<RunStatus> => invokeCommand<RunStatus>("start_run", { planId }),
  getRunStatus: byRun<RunStatus>("get_run_status"),
  pauseRun: byRun<null>("pause_run"),
  resumeRun: byRun<null>("resume_run"),
  cancelRun: byRun<null>("cancel_run"),
};

export type Api = typeof api;

// Views accept a substitute object and test the optional members before use.
export type ApiLike = Partial<Api>;
