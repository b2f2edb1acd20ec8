import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlotQuery, PlotResult } from "../../api/types";
import { MISSING_COMMAND, PlotQueryCycle, REVISION_CHANGED, type PlotQueryState } from "../query/queryCycle";
import { answer } from "./fixtures";

const query = (datasetId = "ds"): PlotQuery => ({
  datasetId,
  filters: [],
  mode: "aggregate",
  dimensions: [{ column: "a", binning: "exact" }],
  measures: [{ stat: "count" }],
  limit: 5000,
});

function recorder() {
  const states: PlotQueryState[] = [];
  const cycle = new PlotQueryCycle((state) => states.push(state));
  return { states, cycle, last: () => states[states.length - 1]! };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("PlotQueryCycle", () => {
  it("waits for a pause, then stores the answer", async () => {
    const { cycle, last } = recorder();
    const queryPlot = vi.fn(async () => answer([]));
    cycle.start({ query: query(), api: { queryPlot }, revision: "r1", totalsRows: null });
    expect(last()).toMatchObject({ busy: true, result: null });
    await vi.advanceTimersByTimeAsync(119);
    expect(queryPlot).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(queryPlot).toHaveBeenCalledTimes(1);
    expect(last()).toMatchObject({ busy: false, error: null, result: { datasetRevision: "r1" } });
  });

  it("sends one request for quick edits and drops late answers", async () => {
    const { cycle, last } = recorder();
    let release: (result: PlotResult) => void = () => {};
    const queryPlot = vi.fn((request: PlotQuery) =>
      request.datasetId === "slow" ? new Promise<PlotResult>((resolve) => (release = resolve)) : Promise.resolve(answer([{ d0: "new" }])),
    );
    cycle.start({ query: query("first"), api: { queryPlot }, revision: "r1", totalsRows: null });
    await vi.advanceTimersByTimeAsync(50);
    cycle.start({ query: query("slow"), api: { queryPlot }, revision: "r1", totalsRows: null });
    await vi.advanceTimersByTimeAsync(120);
    cycle.start({ query: query("third"), api: { queryPlot }, revision: "r1", totalsRows: null });
    await vi.advanceTimersByTimeAsync(120);
    release(answer([{ d0: "old" }]));
    await vi.advanceTimersByTimeAsync(0);
    expect(queryPlot.mock.calls.map(([request]) => request.datasetId)).toEqual(["slow", "third"]);
    expect(last().result?.rows).toEqual([{ d0: "new" }]);
  });

  it.each<[string, object, string]>([
    ["no command", {}, MISSING_COMMAND],
    ["a changed revision", { queryPlot: async () => answer([], { datasetRevision: "r2" }) }, REVISION_CHANGED],
    ["a backend failure", { queryPlot: async () => Promise.reject("Plot bins must be between 1 and 100") }, "Plot bins must be between 1 and 100"],
  ])("reports %s", async (_, api, message) => {
    const { cycle, last } = recorder();
    cycle.start({ query: query(), api, revision: "r1", totalsRows: null });
    await vi.advanceTimersByTimeAsync(120);
    expect(last()).toMatchObject({ busy: false, error: message, result: null });
  });

  it("does nothing without a query", async () => {
    const { cycle, states } = recorder();
    const queryPlot = vi.fn(async () => answer([]));
    cycle.start({ query: null, api: { queryPlot }, revision: "r1", totalsRows: null });
    await vi.advanceTimersByTimeAsync(500);
    expect(queryPlot).not.toHaveBeenCalled();
    expect(states).toEqual([{ busy: false, error: null, result: null, totals: null }]);
  });

  it("fetches the pivot totals beside the main answer", async () => {
    const { cycle, last } = recorder();
    const queryPlot = vi.fn(async (request: PlotQuery) => answer([{ groups: JSON.stringify(request.groupDimensions ?? null) }]));
    cycle.start({ query: { ...query(), dimensions: [query().dimensions[0]!, { column: "b", binning: "exact" }] }, api: { queryPlot }, revision: "r1", totalsRows: 1 });
    await vi.advanceTimersByTimeAsync(120);
    expect(queryPlot).toHaveBeenCalledTimes(4);
    expect(last().totals?.rows.rows).toEqual([{ groups: "[0]" }]);
    expect(last().totals?.columns.rows).toEqual([{ groups: "[1]" }]);
    expect(last().totals?.grand.rows).toEqual([{ groups: "[]" }]);
  });

  it("drops the answer once disposed", async () => {
    const { cycle, states } = recorder();
    cycle.start({ query: query(), api: { queryPlot: async () => answer([]) }, revision: "r1", totalsRows: null });
    cycle.dispose();
    await vi.advanceTimersByTimeAsync(500);
    expect(states.at(-1)).toMatchObject({ busy: true });
  });
});
