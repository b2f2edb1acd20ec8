import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../api/api";
import type { Cell, CellKey, CellState, DatasetInfo, Definition, JsonValue, Page, PageRequest } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { deferred } from "../test/deferred";
import { container, mountEachTest, root } from "../test/root";
import { EnrichmentPanel } from "../enrichment/EnrichmentPanel";
import type { RunStatus } from "../api/types";
import { Explorer, type EnrichmentPanelSlot } from "./Explorer";
import { UNSETTLED_RECHECK_MS } from "./useResultCellStates";

beforeEach(() => {
  localStorage.clear();
  setPreferences({ language: "es" });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
});
mountEachTest();

const dataset: DatasetInfo = {
  id: "ds1",
  name: "crew.csv",
  sourcePath: "/data/crew.csv",
  columns: [
    { id: "name", name: "name", dataType: "VARCHAR", kind: "text" },
    { id: "greet", name: "Saludo", dataType: "VARCHAR", kind: "text" },
  ],
  rowCount: 3,
  revision: "r1",
  typeOverrides: {},
};

const greet: Definition = {
  id: "greet",
  name: "Saludo",
  provider: "gemini",
  model: "gemini-3.8-flash",
  prompt: "Greet {{name}}",
  inputColumns: ["name"],
  outputColumn: "greet",
  outputKind: "text",
  dependsOn: [],
  revision: 1,
};

// The backend as the table reads it: each row's answer in the dataset and
// each cell's state in the job store, changed by the test between reads.
interface Backend {
  api: ApiLike;
  values: (string | null)[];
  cells: Cell[];
  pages: PageRequest[];
}

function cellOf(row: number, state: CellState, value: JsonValue, applied: boolean): Cell {
  return {
    key: { rowId: `ds1:${row}`, enrichmentId: "greet" },
    state,
    generation: 1,
    definitionRevision: 1,
    fingerprint: "f",
    inputSnapshot: {},
    value,
    error: state === "failed" ? "Gemini HTTP 400" : null,
    attempts: 1,
    applied,
    evidence: null,
  };
}

function backend(): Backend {
  const values: (string | null)[] = ["hola Ana", null, "hola Eva"];
  const cells = [cellOf(0, "succeeded", "hola Ana", true), cellOf(1, "running", null, false), cellOf(2, "succeeded", "hola Eva", true)];
  const pages: PageRequest[] = [];
  const names = ["Ana", "Luis", "Eva"];
  const state = { values, cells, pages };
  const api: ApiLike = {
    selectDatasetPath: async () => dataset.sourcePath,
    openDataset: async () => dataset,
    getDataset: async () => dataset,
    loadView: async () => null,
    saveView: async () => ({ path: "/data/crew.csv.murvanto", besideSource: true }),
    queryPage: async (request: PageRequest): Promise<Page> => {
      pages.push(request);
      const rows = names.map((name, index) => {
        const row: Record<string, JsonValue> = { name, greet: state.values[index] };
        const values: Record<string, JsonValue> = {};
        for (const id of request.columns) values[id] = row[id];
        return { id: `ds1:${index}`, values };
      });
      return { rows, filteredCount: 3, datasetRevision: "r1" };
    },
    listEnrichments: async () => [greet],
    getCells: async (_dataset: string, keys: CellKey[]) =>
      keys.map((key) => state.cells.find((cell) => cell.key.rowId === key.rowId && cell.key.enrichmentId === key.enrichmentId)!),
  };
  return Object.assign(state, { api });
}

const flush = async () => {
  for (let index = 0; index < 10; index += 1) await act(async () => await Promise.resolve());
};

const advance = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
};

async function open(fake: Backend) {
  await act(async () => root.render(<Explorer api={fake.api} />));
  await flush();
  await act(async () => (container.querySelector(".mv-primary") as HTMLButtonElement).click());
  await flush();
  await advance(0);
}

const shown = (row: number) => container.querySelector(`td[data-row-id="ds1:${row}"][data-column-id="greet"]`)?.textContent ?? null;

describe("the table's result cells", () => {
  it("shows a running cell as running while its call is out", async () => {
    const fake = backend();
    await open(fake);
    expect(shown(1)).toBe("En curso");
    await advance(UNSETTLED_RECHECK_MS * 3);
    expect(shown(1)).toBe("En curso");
  });

  // The run was paused while the call of row 2 was out: nothing follows the
  // run any more when its answer (or its failure) arrives. Only an answer in
  // the dataset has the page read again; any other move, its states.
  const moves: [string, Cell, string | null, string, boolean][] = [
    ["answered", cellOf(1, "succeeded", "hola Luis", true), "hola Luis", "hola Luis", true],
    ["answered, not yet in the dataset", cellOf(1, "succeeded", "hola Luis", false), null, "Completada", false],
    ["failed", cellOf(1, "failed", null, false), null, "Error", false],
    ["interrupted", cellOf(1, "pending", null, false), null, "Pendiente", false],
  ];
  it.each(moves)("shows a cell read while running as it is once %s", async (_name, moved, value, text, pageRead) => {
    const fake = backend();
    await open(fake);
    expect(shown(1)).toBe("En curso");
    const read = fake.pages.length;
    fake.cells[1] = moved;
    fake.values[1] = value;
    await advance(UNSETTLED_RECHECK_MS);
    await advance(0);
    expect(fake.pages.length > read).toBe(pageRead);
    expect(shown(1)).toBe(text);
  });

  // The page and its states are two reads: the answer reaches the dataset
  // after the page was read and before its states are, and nothing moves
  // afterwards (the run paused, or this was its last answer).
  it.each<[string, Cell, string | null]>([
    ["empty", cellOf(1, "running", null, false), null],
    ["holding the answer before", { ...cellOf(1, "running", "hola", true), generation: 1 }, "hola"],
  ])("shows an answer written between the page's read and its states' over a cell %s", async (_case, before, value) => {
    const fake = backend();
    fake.cells[1] = before;
    fake.values[1] = value;
    const getCells = fake.api.getCells!;
    let written = false;
    fake.api.getCells = async (datasetId, keys) => {
      if (!written) {
        written = true;
        fake.cells[1] = { ...cellOf(1, "succeeded", "hola Luis", true), generation: 2, attempts: 2 };
        fake.values[1] = "hola Luis";
      }
      return getCells(datasetId, keys);
    };
    await open(fake);
    expect(shown(1)).toBe("hola Luis");
    expect(shown(0)).toBe("hola Ana");
    const read = fake.pages.length;
    await advance(UNSETTLED_RECHECK_MS * 3);
    expect(fake.pages.length).toBe(read);
  });

  // The job store says the answer is in the dataset, which does not show it:
  // the page is read again once for it, then the cell says it is answered.
  it("reads the page again once for an answer it does not show", async () => {
    const plain = backend();
    await open(plain);
    const once = plain.pages.filter((request) => request.limit > 0).length;
    await act(async () => root.render(<></>));
    const fake = backend();
    fake.cells[1] = cellOf(1, "succeeded", "hola Luis", true);
    await open(fake);
    expect(fake.pages.filter((request) => request.limit > 0).length).toBe(once + 1);
    expect(shown(1)).toBe("Completada");
    await advance(UNSETTLED_RECHECK_MS * 3);
    expect(fake.pages.filter((request) => request.limit > 0).length).toBe(once + 1);
    expect(shown(1)).toBe("Completada");
  });

  // A date answer reads as a timestamp in the dataset, which is no reason to
  // read the page again; a missing one is.
  it("reads the page again for a missing date answer, not for one in the dataset's own form", async () => {
    const plain = backend();
    await open(plain);
    const once = plain.pages.filter((request) => request.limit > 0).length;
    await act(async () => root.render(<></>));
    const fake = backend();
    fake.api.listEnrichments = async () => [{ ...greet, outputKind: "date" }];
    fake.cells[1] = cellOf(1, "succeeded", "2024-01-01", true);
    fake.cells[2] = cellOf(2, "succeeded", "2024-01-02", true);
    fake.values[2] = "2024-01-02 00:00:00";
    const getCells = fake.api.getCells!;
    fake.api.getCells = async (datasetId, keys) => {
      fake.values[1] = "2024-01-01 00:00:00";
      return getCells(datasetId, keys);
    };
    await open(fake);
    await advance(UNSETTLED_RECHECK_MS);
    expect(fake.pages.filter((request) => request.limit > 0).length).toBe(once + 1);
    expect(shown(1)).toBe("2024-01-01 00:00:00");
    expect(shown(2)).toBe("2024-01-02 00:00:00");
  });

  // The file changed on disk while the call was out: the answer is stored
  // and can reach no dataset, whose every read is now refused.
  it("shows an answer that cannot be written as such, keeping the rows and raising no alarm", async () => {
    const fake = backend();
    await open(fake);
    const queryPage = fake.api.queryPage!;
    fake.api.queryPage = async (request) => {
      if (fake.cells[1].state === "succeeded") throw "Source changed; reopen the file to create a new dataset revision";
      return queryPage(request);
    };
    fake.cells[1] = cellOf(1, "succeeded", "hola Luis", false);
    await advance(UNSETTLED_RECHECK_MS);
    await advance(0);
    expect(shown(1)).toBe("Completada");
    expect(shown(0)).toBe("hola Ana");
    expect(container.querySelector(".mv-banner.mv-error")).toBeNull();
    expect(container.querySelector(".mv-table-empty")).toBeNull();
  });

  it("keeps showing a cell's state while the page is read again", async () => {
    const fake = backend();
    fake.cells[0] = cellOf(0, "failed", null, false);
    fake.values[0] = null;
    await open(fake);
    expect(shown(0)).toBe("Error");
    // Row 2's answer reaches the dataset: the page is read again, and its
    // states are held back a while.
    const held = deferred<void>();
    const getCells = fake.api.getCells!;
    const read = fake.pages.length;
    fake.api.getCells = async (datasetId, keys) => {
      if (fake.pages.length > read) await held.promise;
      return getCells(datasetId, keys);
    };
    fake.cells[1] = cellOf(1, "succeeded", "hola Luis", true);
    fake.values[1] = "hola Luis";
    await advance(UNSETTLED_RECHECK_MS);
    await advance(0);
    expect(shown(1)).toBe("hola Luis");
    expect(shown(0)).toBe("Error");
    held.resolve();
    await flush();
    expect(shown(0)).toBe("Error");
  });

  // A regenerate run: the cells hold the answers of the run before.
  it.each([
    ["failed", "Error"],
    ["stale", "Desactualizada"],
    ["cancelled", "Cancelada"],
  ] as const)("shows a cell holding an earlier answer whose state is %s with both", async (state, label) => {
    const fake = backend();
    fake.cells[2] = { ...cellOf(2, state, "hola Eva", true), attempts: 3 };
    await open(fake);
    expect(shown(2)).toBe(`hola Eva${label}`);
    const cell = container.querySelector('td[data-row-id="ds1:2"][data-column-id="greet"]')!;
    expect(cell.getAttribute("title")).toBe(`hola Eva · ${label}`);
    expect(cell.querySelector(".mv-cell-state-tag")?.getAttribute("data-cell-state")).toBe(state);
    expect(shown(0)).toBe("hola Ana");
  });

  it("shows an answer once it is written into the dataset", async () => {
    const fake = backend();
    await open(fake);
    fake.cells[1] = cellOf(1, "succeeded", "hola Luis", false);
    await advance(UNSETTLED_RECHECK_MS);
    await advance(0);
    expect(shown(1)).toBe("Completada");
    fake.cells[1] = cellOf(1, "succeeded", "hola Luis", true);
    fake.values[1] = "hola Luis";
    await advance(UNSETTLED_RECHECK_MS);
    await advance(0);
    expect(shown(1)).toBe("hola Luis");
  });
});

// The panel beside the table, wired as the window wires it.
const withPanel = (api: ApiLike) => (slot: EnrichmentPanelSlot) => (
  <EnrichmentPanel
    key={slot.dataset.id}
    api={api}
    dataset={slot.dataset}
    selectedRowIds={slot.selection.rowIds}
    selectedCells={slot.selection.cells}
    filters={slot.filters}
    onDefinitionsChange={slot.onDataChanged}
    onResultsChange={slot.onDataChanged}
    onCellStatesChange={slot.onCellStatesChange}
    onReopen={slot.onReopen}
  />
);

describe("the table's result cells beside a run", () => {
  // The file changed on disk while a call was out; its answer is stored and
  // counted before the run's next step pauses it, and reaches no dataset.
  it("keeps the rows and raises no alarm when an answer lands after the file changed", async () => {
    const fake = backend();
    let status: RunStatus = { id: "run-1", state: "running", succeeded: 2, failed: 0, pending: 1, error: null };
    Object.assign(fake.api, {
      hasProviderKey: async () => true,
      listRuns: async () => [status],
      getRunStatus: async () => status,
    });
    await act(async () => root.render(<Explorer api={fake.api} renderEnrichmentPanel={withPanel(fake.api)} />));
    await flush();
    await act(async () => (container.querySelector(".mv-empty .mv-primary") as HTMLButtonElement).click());
    await flush();
    await advance(0);
    expect(shown(0)).toBe("hola Ana");
    fake.api.queryPage = async () => {
      throw "Source changed; reopen the file to create a new dataset revision";
    };
    fake.cells[1] = cellOf(1, "succeeded", "hola Luis", false);
    status = { ...status, succeeded: 3, pending: 0 };
    await advance(700);
    await advance(0);
    expect(container.querySelector(".mv-banner.mv-error")).toBeNull();
    expect(container.querySelector(".mv-table-empty")).toBeNull();
    expect(shown(0)).toBe("hola Ana");
  });

  // Row 2 waits for a retry while the run goes on; its last attempt fails and
  // no other cell of the run gets an answer, so the dataset does not change.
  it("shows a waiting cell as failed once its last attempt fails", async () => {
    const fake = backend();
    fake.cells[1] = { ...cellOf(1, "pending", null, false), error: "retryable: Gemini HTTP 429", attempts: 2 };
    let status: RunStatus = { id: "run-1", state: "running", succeeded: 2, failed: 0, pending: 2, error: null };
    Object.assign(fake.api, {
      hasProviderKey: async () => true,
      listRuns: async () => [status],
      getRunStatus: async () => status,
    });
    await act(async () => root.render(<Explorer api={fake.api} renderEnrichmentPanel={withPanel(fake.api)} />));
    await flush();
    await act(async () => (container.querySelector(".mv-empty .mv-primary") as HTMLButtonElement).click());
    await flush();
    await advance(0);
    expect(shown(1)).toBe("Pendiente");
    fake.cells[1] = { ...cellOf(1, "failed", null, false), attempts: 3 };
    status = { ...status, failed: 1, pending: 1 };
    await advance(700);
    await advance(0);
    expect(shown(1)).toBe("Error");
  });
});
