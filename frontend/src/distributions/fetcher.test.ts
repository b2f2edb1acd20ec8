import { beforeEach, describe, expect, it } from "vitest";
import type { Distribution, DistributionRequest, DistributionResult, Filter } from "../api/types";
import { CACHE_LIMIT, CallQueue, clearDistributionCache, distributionCacheSize, fetchDistributions } from "./fetcher";

function distribution(column: string): Distribution {
  return { column, kind: "categorical", bins: [], truncated: false };
}

function result(columns: string[], extra: Partial<DistributionResult> = {}): DistributionResult {
  return {
    variables: columns.map(distribution),
    selectedCount: 5,
    totalRows: 10,
    analyzedRows: 10,
    sampled: false,
    automaticRows: 10,
    ...extra,
  };
}

// A command object that answers every call and records what it was asked.
function fakeBridge(answer: (request: DistributionRequest) => DistributionResult | Promise<DistributionResult> = (r) => result(r.columns)) {
  const calls: DistributionRequest[] = [];
  return {
    calls,
    bridge: {
      getDistributions: async (request: DistributionRequest) => {
        calls.push(structuredClone(request));
        return answer(request);
      },
    },
  };
}

const never = () => false;
const filters: Filter[] = [{ kind: "numeric", column: "a", min: 1 }];

beforeEach(() => clearDistributionCache());

describe("fetchDistributions", () => {
  it("asks two columns per call in the given order and publishes growing partial results", async () => {
    const { bridge, calls } = fakeBridge();
    const partials: string[][] = [];
    const final = await fetchDistributions(bridge, "ds_1", ["a", "b", "c", "d", "e"], filters, never, {
      statistics: ["c", "a"],
      onPartial: (partial) => partials.push(partial.variables.map((v) => v.column)),
    });
    expect(calls.map((call) => call.columns)).toEqual([["a", "b"], ["c", "d"], ["e"]]);
    expect(calls.map((call) => call.statistics)).toEqual([["a"], ["c"], []]);
    expect(calls[0]).toMatchObject({ datasetId: "ds_1", filters, sampling: { mode: "auto" } });
    expect(partials).toEqual([["a", "b"], ["a", "b", "c", "d"], ["a", "b", "c", "d", "e"]]);
    expect(final?.variables.map((v) => v.column)).toEqual(["a", "b", "c", "d", "e"]);
  });

  it("makes one call with no columns when none are asked for", async () => {
    const { bridge, calls } = fakeBridge();
    const final = await fetchDistributions(bridge, "ds_1", [], [], never);
    expect(calls.map((call) => call.columns)).toEqual([[]]);
    expect(final?.variables).toEqual([]);
  });

  it("serves cached columns first, asks only for the rest, and makes no call when all are cached", async () => {
    const { bridge, calls } = fakeBridge();
    const options = { revision: "rev:0", sampling: { mode: "full" } as const };
    await fetchDistributions(bridge, "ds_1", ["a", "b"], filters, never, options);
    const partials: string[][] = [];
    await fetchDistributions(bridge, "ds_1", ["c", "b", "a"], filters, never, {
      ...options,
      onPartial: (partial) => partials.push(partial.variables.map((v) => v.column)),
    });
    expect(calls.map((call) => call.columns)).toEqual([["a", "b"], ["c"]]);
    expect(partials).toEqual([["b", "a"], ["c", "b", "a"]]);

    const onlyCached: string[][] = [];
    const final = await fetchDistributions(bridge, "ds_1", ["a", "c"], filters, never, {
      ...options,
      onPartial: (partial) => onlyCached.push(partial.variables.map((v) => v.column)),
    });
    expect(calls).toHaveLength(2);
    expect(onlyCached).toEqual([["a", "c"]]);
    expect(final?.variables.map((v) => v.column)).toEqual(["a", "c"]);
  });

  it.each<[string, Partial<{ revision: string; filters: Filter[]; statistics: string[]; sampling: { mode: "full" }; dataset: string }>]>([
    ["another revision", { revision: "rev:1" }],
    ["other filters", { filters: [] }],
    ["statistics asked for", { statistics: ["a"] }],
    ["another sampling", { sampling: { mode: "full" } }],
    ["another dataset", { dataset: "ds_2" }],
  ])("does not reuse an entry under %s", async (_name, change) => {
    const { bridge, calls } = fakeBridge();
    await fetchDistributions(bridge, "ds_1", ["a"], filters, never, { revision: "rev:0" });
    await fetchDistributions(bridge, change.dataset ?? "ds_1", ["a"], change.filters ?? filters, never, {
      revision: change.revision ?? "rev:0",
      statistics: change.statistics,
      sampling: change.sampling,
    });
    expect(calls).toHaveLength(2);
  });

  it("neither reads nor writes the cache without a revision key", async () => {
    const { bridge, calls } = fakeBridge();
    await fetchDistributions(bridge, "ds_1", ["a"], [], never);
    await fetchDistributions(bridge, "ds_1", ["a"], [], never);
    expect(calls).toHaveLength(2);
    expect(distributionCacheSize()).toBe(0);
  });

  it("keeps at most the limit of entries, dropping the least recently used", async () => {
    const { bridge, calls } = fakeBridge();
    const options = { revision: "r" };
    const columns = Array.from({ length: CACHE_LIMIT }, (_, index) => `c${index}`);
    await fetchDistributions(bridge, "ds_1", columns, [], never, options);
    await fetchDistributions(bridge, "ds_1", ["c0"], [], never, options); // c0 is now the most recent
    await fetchDistributions(bridge, "ds_1", ["new"], [], never, options); // drops c1
    expect(distributionCacheSize()).toBe(CACHE_LIMIT);
    const before = calls.length;
    await fetchDistributions(bridge, "ds_1", ["c0", "c2"], [], never, options);
    expect(calls.length).toBe(before);
    await fetchDistributions(bridge, "ds_1", ["c1"], [], never, options);
    expect(calls.length).toBe(before + 1);
  });

  it("stops at a deferred answer and caches nothing of it", async () => {
    const { bridge, calls } = fakeBridge((request) => result(request.columns, { deferredReason: "remote_source" }));
    const final = await fetchDistributions(bridge, "ds_1", ["a", "b", "c"], [], never, { revision: "r" });
    expect(calls).toHaveLength(1);
    expect(final?.deferredReason).toBe("remote_source");
    expect(distributionCacheSize()).toBe(0);
  });

  it("returns nothing and publishes nothing once cancelled; a call in flight is still cached", async () => {
    let cancelled = false;
    const { bridge, calls } = fakeBridge((request) => {
      cancelled = true; // the pass goes stale while its first call runs
      return result(request.columns);
    });
    const partials: DistributionResult[] = [];
    const final = await fetchDistributions(bridge, "ds_1", ["a", "b", "c"], [], () => cancelled, {
      revision: "r",
      onPartial: (partial) => partials.push(partial),
    });
    expect(final).toBeNull();
    expect(partials).toEqual([]);
    expect(calls).toHaveLength(1);
    expect(distributionCacheSize()).toBe(2);
  });

  it("skips a queued call whose pass was cancelled before its turn", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { bridge, calls } = fakeBridge(async (request) => {
      if (request.columns[0] === "slow") await gate;
      return result(request.columns);
    });
    let stale = false;
    const first = fetchDistributions(bridge, "ds_1", ["slow"], [], never);
    const second = fetchDistributions(bridge, "ds_1", ["b"], [], () => stale);
    await Promise.resolve();
    stale = true;
    release();
    expect((await first)?.variables.map((v) => v.column)).toEqual(["slow"]);
    expect(await second).toBeNull();
    expect(calls.map((call) => call.columns)).toEqual([["slow"]]);
  });

  it("rejects a failed call without blocking the next one", async () => {
    const { bridge, calls } = fakeBridge((request) => {
      if (request.columns[0] === "bad") throw new Error("Unknown column");
      return result(request.columns);
    });
    await expect(fetchDistributions(bridge, "ds_1", ["bad", "x"], [], never)).rejects.toThrow("Unknown column");
    expect((await fetchDistributions(bridge, "ds_1", ["ok"], [], never))?.variables).toHaveLength(1);
    expect(calls).toHaveLength(2);
  });
});

describe("CallQueue", () => {
  it("runs calls one at a time in queue order", async () => {
    const queue = new CallQueue();
    const events: string[] = [];
    const call = (name: string, ms: number) => () =>
      new Promise<string>((resolve) => {
        events.push(`start ${name}`);
        setTimeout(() => {
          events.push(`end ${name}`);
          resolve(name);
        }, ms);
      });
    await Promise.all([queue.run(call("a", 5), never), queue.run(call("b", 0), never)]);
    expect(events).toEqual(["start a", "end a", "start b", "end b"]);
  });
});
