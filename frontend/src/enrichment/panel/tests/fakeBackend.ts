// An in-memory backend for the panel's tests: the commands the panel calls,
// with answers the test can hold back or turn into failures.
import { vi } from "vitest";
import type { ApiLike } from "../../../api/api";
import type { Cell, CellKey, Column, DatasetInfo, Definition, ProviderId, RunPlan, RunRequest, RunStatus } from "../../../api/types";

export const DATASET_ID = "ds-1";

export function column(id: string, name = id): Column {
  return { id, name, dataType: "VARCHAR", kind: "text" };
}

export function dataset(revision = "r1", columns: Column[] = [column("empresa", "Empresa"), column("web", "Web")]): DatasetInfo {
  return { id: DATASET_ID, name: "empresas.csv", sourcePath: "/tmp/empresas.csv", columns, rowCount: 3, revision, typeOverrides: {} };
}

export function definition(id: string, extra: Partial<Definition> = {}): Definition {
  return {
    id,
    name: `Columna ${id}`,
    provider: "gemini",
    model: "gemini-2.5-flash",
    prompt: "Clasifica {{empresa}}",
    inputColumns: ["empresa"],
    outputColumn: `out_${id}`,
    outputKind: "text",
    dependsOn: [],
    revision: 1,
    ...extra,
  };
}

export function status(id: string, state: RunStatus["state"], counts: Partial<RunStatus> = {}): RunStatus {
  return { id, state, succeeded: 0, failed: 0, pending: 0, error: null, ...counts };
}

export function cell(rowId: string, enrichmentId: string, extra: Partial<Cell> = {}): Cell {
  return {
    key: { rowId, enrichmentId },
    state: "succeeded",
    generation: 1,
    definitionRevision: 1,
    fingerprint: "f",
    inputSnapshot: {},
    value: "Banca",
    error: null,
    attempts: 1,
    applied: true,
    evidence: null,
    ...extra,
  };
}

export interface FakeBackend {
  api: ApiLike;
  definitions: Definition[];
  runs: RunStatus[];
  keys: { gemini: boolean; brisq: boolean };
  plans: RunRequest[];
  // What plan_run answers, from the request.
  plan: (request: RunRequest) => Partial<RunPlan>;
  // Each status read takes the next entry; an Error entry is a failure. When
  // the list runs out the last run status stays.
  statuses: Array<RunStatus | Error>;
  stored: Map<string, Cell>;
  histories: Map<string, Cell[]>;
  calls: () => string[];
}

export function fakeBackend(initial: { definitions?: Definition[]; runs?: RunStatus[]; keys?: Partial<FakeBackend["keys"]> } = {}) {
  const log: string[] = [];
  const backend: FakeBackend = {
    api: {},
    definitions: initial.definitions ?? [],
    runs: initial.runs ?? [],
    keys: { gemini: true, brisq: true, ...initial.keys },
    plans: [],
    plan: () => ({}),
    statuses: [],
    stored: new Map(),
    histories: new Map(),
    calls: () => [...log],
  };
  let lastStatus: RunStatus | null = null;
  const record = (name: string) => log.push(name);
  const keyText = (key: CellKey) => JSON.stringify(key);
  backend.api = {
    hasProviderKey: vi.fn(async (provider: ProviderId) => (record(`has_provider_key ${provider}`), backend.keys[provider])),
    saveProviderKey: vi.fn(async (provider: ProviderId, key: string) => {
      record(`save_provider_key ${provider} ${key}`);
      backend.keys[provider] = true;
      return null;
    }),
    checkProviderKeyAccess: vi.fn(async (provider: ProviderId) => (record(`check_provider_key_access ${provider}`), null)),
    removeProviderKey: vi.fn(async (provider: ProviderId) => {
      record(`remove_provider_key ${provider}`);
      backend.keys[provider] = false;
      return null;
    }),
    listEnrichments: vi.fn(async () => (record("list_enrichments"), structuredClone(backend.definitions))),
    listRuns: vi.fn(async () => (record("list_runs"), structuredClone(backend.runs))),
    saveEnrichment: vi.fn(async (_datasetId: string, saved: Definition) => {
      record(`save_enrichment ${saved.id}`);
      backend.definitions = [...backend.definitions.filter((d) => d.id !== saved.id), saved];
      return null;
    }),
    deleteEnrichment: vi.fn(async (_datasetId: string, id: string) => {
      record(`delete_enrichment ${id}`);
      backend.definitions = backend.definitions.filter((d) => d.id !== id);
      return null;
    }),
    planRun: vi.fn(async (request: RunRequest) => {
      record("plan_run");
      backend.plans.push(structuredClone(request));
      return {
        id: "run-1700000000000000001",
        datasetRevision: "r1",
        cellCount: 3,
        estimatedCalls: 3,
        missingInputs: [],
        cells: [],
        mode: request.mode,
        concurrency: request.concurrency ?? 3,
        maxCalls: request.maxCalls ?? 1000,
        definitionRevisions: {},
        ...backend.plan(request),
      } satisfies RunPlan;
    }),
    startRun: vi.fn(async (planId: string) => {
      record(`start_run ${planId}`);
      lastStatus = status(planId, "running", { pending: 3 });
      return lastStatus;
    }),
    getRunStatus: vi.fn(async (runId: string) => {
      record(`get_run_status ${runId}`);
      const next = backend.statuses.shift();
      if (next instanceof Error) throw next.message;
      if (next) lastStatus = next;
      return lastStatus ?? backend.runs.find((run) => run.id === runId) ?? status(runId, "completed");
    }),
    pauseRun: vi.fn(async (runId: string) => (record(`pause_run ${runId}`), null)),
    resumeRun: vi.fn(async (runId: string) => (record(`resume_run ${runId}`), null)),
    cancelRun: vi.fn(async (runId: string) => (record(`cancel_run ${runId}`), null)),
    suggestColumn: vi.fn(async () => {
      record("suggest_column");
      return { kind: "enrichment" as const, definition: definition("nuevo"), explanation: "Lee la empresa." };
    }),
    previewEnrichment: vi.fn(async () => {
      record("preview_enrichment");
      return {
        definitionFingerprint: "fp",
        datasetRevision: "r1",
        calls: 1,
        rows: [{ rowId: "ds-1:1", inputs: { empresa: "Banco Uno" }, value: "Banca", error: null, evidence: null }],
      };
    }),
    getCells: vi.fn(async (_datasetId: string, keys: CellKey[]) => {
      record(`get_cells ${keys.length}`);
      return keys.flatMap((key) => {
        const stored = backend.stored.get(keyText(key));
        return stored ? [stored] : [];
      });
    }),
    getCellHistory: vi.fn(async (_datasetId: string, key: CellKey) => {
      record("get_cell_history");
      return backend.histories.get(keyText(key)) ?? [];
    }),
  };
  return backend;
}
