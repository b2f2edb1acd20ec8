import { describe, expect, it } from "vitest";
import type { DatasetInfo, ProjectSave } from "../api/types";
import { AutoSaveChain, type AutoSaveListener } from "./autosave";
import { defaultView } from "./normalize";
import type { SavedView } from "./types";

const dataset: DatasetInfo = {
  id: "a",
  name: "a.csv",
  sourcePath: "/a.csv",
  columns: [{ id: "x", name: "x", dataType: "DOUBLE", kind: "numeric" }],
  rowCount: 1,
  revision: "1",
  typeOverrides: {},
};

const withWidth = (width: number): SavedView => {
  const view = defaultView(dataset);
  return { ...view, columns: { ...view.columns, widths: { x: width } } };
};

interface Pending {
  datasetId: string;
  width: number | undefined;
  resolve: (save: ProjectSave | null) => void;
  reject: (reason: unknown) => void;
}

function harness(shown: string | null = "a") {
  const pending: Pending[] = [];
  const events: string[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  let retry: (() => void) | null = null;
  const state = { shown };
  const listener: AutoSaveListener = {
    shownDatasetId: () => state.shown,
    onSaving: () => events.push("saving"),
    onSaved: (save) => events.push(save ? `saved:${save.besideSource}:${save.warning ?? ""}` : "saved"),
    onFailed: (message, again) => {
      events.push(`failed:${message}`);
      retry = again;
    },
  };
  const chain = new AutoSaveChain(
    (datasetId, view) =>
      new Promise<ProjectSave | null>((resolve, reject) => {
        inFlight += 1;
        maxInFlight = Math.max(maxInFlight, inFlight);
        const done = () => (inFlight -= 1);
        pending.push({
          datasetId,
          width: view.columns.widths.x,
          resolve: (save) => {
            done();
            resolve(save);
          },
          reject: (reason) => {
            done();
            reject(reason);
          },
        });
      }),
    listener,
  );
  const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { chain, pending, events, state, tick, maxInFlight: () => maxInFlight, retry: () => retry?.() };
}

const beside: ProjectSave = { path: "/a.murvanto", besideSource: true };

describe("AutoSaveChain", () => {
  it("writes the width in flight and then only the last of a quick series", async () => {
    const h = harness();
    h.chain.schedule("a", withWidth(100));
    await h.tick();
    for (const width of [110, 120, 130, 140]) h.chain.schedule("a", withWidth(width));
    await h.tick();
    expect(h.pending.map((step) => step.width)).toEqual([100]);
    h.pending[0].resolve(beside);
    await h.tick();
    expect(h.pending.map((step) => step.width)).toEqual([100, 140]);
    h.pending[1].resolve(beside);
    await h.chain.settled();
    expect(h.maxInFlight()).toBe(1);
    // Only the newest text of the shown dataset reports.
    expect(h.events.filter((event) => event !== "saving")).toEqual(["saved:true:"]);
  });

  it("does not save a view equal to the last one handed over, until told to forget it", async () => {
    const h = harness();
    expect(h.chain.schedule("a", withWidth(100))).toBe(true);
    expect(h.chain.schedule("a", withWidth(100))).toBe(false);
    h.chain.forget();
    expect(h.chain.schedule("a", withWidth(100))).toBe(true);
    await h.tick();
    h.pending[0].resolve(null);
    await h.tick();
    h.pending[1].resolve(null);
    await h.chain.settled();
    expect(h.pending).toHaveLength(2);
  });

  it("writes out an unchanged charts block once however many other changes follow", async () => {
    const h = harness();
    let written = 0;
    const plots = { version: 1, staged: [], draft: null, saved: [{ id: "p", thumbnail: "data:image/png;base64,AAAA" }] };
    const counted = { ...plots, toJSON: () => (written += 1, plots) } as unknown as SavedView["plots"];
    for (const width of [100, 110, 120, 130]) expect(h.chain.schedule("a", { ...withWidth(width), plots: counted })).toBe(true);
    expect(h.chain.schedule("a", { ...withWidth(130), plots: counted })).toBe(false);
    expect(written).toBe(1);
    // A new block (a chart saved) is a change even when the rest is equal.
    expect(h.chain.schedule("a", { ...withWidth(130), plots: { ...plots, staged: ["x"] } })).toBe(true);
  });

  it.each([
    ["beside the source", beside, "saved:true:"],
    ["in the application's storage", { path: "/s", besideSource: false, warning: "W" }, "saved:false:W"],
    ["without an answer", null, "saved"],
  ])("reports a save %s", async (_label, answer, expected) => {
    const h = harness();
    h.chain.schedule("a", withWidth(100));
    await h.tick();
    h.pending[0].resolve(answer as ProjectSave | null);
    await h.chain.settled();
    expect(h.events).toEqual(["saving", expected]);
  });

  it("reports a failure, keeps later steps running and retries the same view", async () => {
    const h = harness();
    h.chain.schedule("a", withWidth(100));
    await h.tick();
    h.pending[0].reject("Invalid column width");
    await h.chain.settled();
    expect(h.events).toEqual(["saving", "failed:Invalid column width"]);
    h.retry();
    await h.tick();
    expect(h.pending.map((step) => step.width)).toEqual([100, 100]);
    h.pending[1].resolve(beside);
    await h.chain.settled();
    expect(h.events.at(-1)).toBe("saved:true:");
  });

  it("a retry after a newer change does not overwrite the newer view", async () => {
    const h = harness();
    h.chain.schedule("a", withWidth(100));
    await h.tick();
    h.chain.schedule("a", withWidth(200));
    h.pending[0].reject("disk full");
    await h.tick();
    h.pending[1].resolve(beside);
    await h.chain.settled();
    h.retry();
    await h.chain.settled();
    expect(h.pending.map((step) => step.width)).toEqual([100, 200]);
  });

  it("finishes a pending save of the previous dataset without touching the new one's state", async () => {
    const h = harness("a");
    h.chain.schedule("a", withWidth(100));
    await h.tick();
    h.state.shown = "b";
    h.chain.schedule("b", withWidth(300));
    h.pending[0].reject("gone");
    await h.tick();
    expect(h.pending.map((step) => [step.datasetId, step.width])).toEqual([
      ["a", 100],
      ["b", 300],
    ]);
    h.pending[1].resolve(beside);
    await h.chain.settled();
    expect(h.events).toEqual(["saving", "saving", "saved:true:"]);
  });

  it("settles only after every queued save finished", async () => {
    const h = harness();
    h.chain.schedule("a", withWidth(100));
    let settled = false;
    void h.chain.settled().then(() => (settled = true));
    await h.tick();
    expect(settled).toBe(false);
    h.pending[0].reject("x");
    await h.tick();
    expect(settled).toBe(true);
  });
});
