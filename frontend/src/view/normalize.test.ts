import { describe, expect, it } from "vitest";
import type { Column, DatasetInfo } from "../api/types";
import { defaultView, displayName, normalizeSampling, normalizeView, renameVariable, withDisplayNames } from "./normalize";
import type { SavedView } from "./types";

const column = (id: string, name = id.toUpperCase()): Column => ({ id, name, dataType: "VARCHAR", kind: "text" });

const dataset: DatasetInfo = {
  id: "ds",
  name: "people.csv",
  sourcePath: "/data/people.csv",
  columns: ["a", "b", "c", "d"].map((id) => column(id)),
  rowCount: 10,
  revision: "r1",
  typeOverrides: {},
};

const stored = (overrides: Record<string, unknown>) => ({ ...defaultView(dataset), ...overrides }) as Record<string, unknown>;

describe("normalizeView", () => {
  it("answers the default view without a stored view or for another format version", () => {
    for (const value of [undefined, null, 7, "view", [], { formatVersion: 2 }, { formatVersion: "1" }]) {
      expect(normalizeView(dataset, value)).toEqual(defaultView(dataset));
    }
  });

  it("keeps known ids in the stored order, appends missing columns in dataset order, drops unknown ids everywhere", () => {
    const view = normalizeView(
      dataset,
      stored({
        columns: { order: ["c", "gone", "a", "c"], hidden: ["gone", "b", "b"], widths: { gone: 200, a: 300 } },
        sorting: [
          { id: "gone", desc: true },
          { id: "a", desc: false },
          { id: "a", desc: true },
        ],
        filters: [
          { kind: "categorical", column: "gone", selected: ["x"] },
          { kind: "text", column: "b", terms: ["x"], mode: "any", caseSensitive: false },
        ],
        variablePanel: {
          ...defaultView(dataset).variablePanel,
          order: ["d", "gone"],
          expanded: ["gone", "a"],
          pinned: ["b", "gone"],
          hidden: ["gone"],
          statistics: ["gone", "c"],
          metadata: { gone: { role: "target" }, a: { role: "feature" } },
        },
      }),
    );
    expect(view.columns).toEqual({ order: ["c", "a", "b", "d"], hidden: ["b"], widths: { a: 300 } });
    expect(view.sorting).toEqual([
      { id: "a", desc: false },
      { id: "a", desc: true },
    ]);
    expect(view.filters.map((filter) => filter.column)).toEqual(["b"]);
    expect(view.variablePanel.order).toEqual(["d", "a", "b", "c"]);
    expect(view.variablePanel.expanded).toEqual(["a"]);
    expect(view.variablePanel.pinned).toEqual(["b"]);
    expect(view.variablePanel.hidden).toEqual([]);
    expect(view.variablePanel.statistics).toEqual(["c"]);
    expect(view.variablePanel.metadata).toEqual({ a: { role: "feature" } });
  });

  it.each([
    [40, 90],
    [1200, 800],
    [90, 90],
    [250.5, 250.5],
    ["300", undefined],
    [null, undefined],
    [Number.NaN, undefined],
  ])("clamps a stored width of %s to %s", (width, expected) => {
    const view = normalizeView(dataset, stored({ columns: { order: [], hidden: [], widths: { a: width } } }));
    expect(view.columns.widths.a).toBe(expected);
  });

  it.each([
    [250, 200],
    [-50, 0],
    [99, 0],
    [300, 300],
    ["200", 0],
    [undefined, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("floors a stored page offset of %s to %s", (offset, expected) => {
    const view = normalizeView(dataset, stored({ workspace: { mode: "table", pageOffset: offset } }));
    expect(view.workspace.pageOffset).toBe(expected);
  });

  it.each([
    ["variables", "variables"],
    ["plots", "plots"],
    ["table", "table"],
    ["charts", "table"],
    [undefined, "table"],
  ])("reads the workspace mode %s as %s, keeping the other stored members", (mode, expected) => {
    const view = normalizeView(dataset, stored({ workspace: { mode, variablesVisible: false, extra: 1 } }));
    expect(view.workspace).toEqual({ mode: expected, variablesVisible: false, enrichmentsVisible: false, pageOffset: 0, extra: 1 });
  });

  it("passes other panel members through and keeps stored plots as they are", () => {
    const plots = { version: 1, staged: ["zz"], draft: null, saved: [], activeId: null };
    const view = normalizeView(
      dataset,
      stored({ plots, variablePanel: { search: "ab", relative: true, roleFilter: "target", groupFilter: "g", collapsedGroups: ["Fijadas"], sortModeByColumn: { a: "uplift" } } }),
    );
    expect(view.plots).toEqual(plots);
    expect(view.variablePanel).toMatchObject({ search: "ab", relative: true, roleFilter: "target", groupFilter: "g", collapsedGroups: ["Fijadas"], sortModeByColumn: { a: "uplift" } });
    expect(view.variablePanel.order).toEqual(["a", "b", "c", "d"]);
    expect("plots" in normalizeView(dataset, stored({}))).toBe(false);
  });

  it("rebuilds metadata: bad roles and groups drop the entry, texts are trimmed and cut", () => {
    const view = normalizeView(
      dataset,
      stored({
        variablePanel: {
          metadata: {
            a: { role: "boss", name: "x" },
            b: { role: "target", name: "   ", description: "  about  ", extra: true },
            c: { group: "g".repeat(100), name: ` ${"n".repeat(130)} `, description: 5 },
            d: ["role"],
          },
        },
      }),
    );
    expect(view.variablePanel.metadata).toEqual({
      b: { role: "target", description: "about", extra: true },
      c: { group: "g".repeat(80), name: "n".repeat(120) },
    });
    const grouped = normalizeView(dataset, stored({ variablePanel: { metadata: { a: { group: 3 } } } }));
    expect(grouped.variablePanel.metadata).toEqual({});
  });
});

describe("normalizeSampling", () => {
  it.each([
    [{ mode: "rows", rows: 0 }, { mode: "auto" }],
    [{ mode: "rows", rows: 2.5 }, { mode: "auto" }],
    [{ mode: "rows", rows: 5_000_000 }, { mode: "rows", rows: 5_000_000 }],
    [{ mode: "rows", rows: 5_000_001 }, { mode: "auto" }],
    [{ mode: "rows", rows: "10" }, { mode: "auto" }],
    [{ mode: "full", rows: 10 }, { mode: "full" }],
    [{ mode: "auto" }, { mode: "auto" }],
    [undefined, { mode: "auto" }],
    ["full", { mode: "auto" }],
  ])("reads %j as %j", (value, expected) => {
    expect(normalizeSampling(value)).toEqual(expected);
  });
});

describe("display names", () => {
  const view: SavedView = {
    ...defaultView(dataset),
    variablePanel: { ...defaultView(dataset).variablePanel, metadata: { a: { name: "Edad" }, b: { name: "" } } },
  };

  it("uses a non-empty display name and leaves the backend's dataset unrenamed", () => {
    expect(displayName(view, dataset.columns[0])).toBe("Edad");
    expect(displayName(view, dataset.columns[1])).toBe("B");
    const shown = withDisplayNames(dataset, view);
    expect(shown.columns.map((entry) => entry.name)).toEqual(["Edad", "B", "C", "D"]);
    expect(dataset.columns[0].name).toBe("A");
  });

  it("renames: a name equal to the column's own or a blank description is not stored", () => {
    const renamed = renameVariable(view, dataset.columns[0], "  A ", "  ");
    expect(renamed.variablePanel.metadata?.a).toEqual({});
    const described = renameVariable(view, dataset.columns[2], " Ciudad ", " Where ");
    expect(described.variablePanel.metadata?.c).toEqual({ name: "Ciudad", description: "Where" });
    expect(renameVariable(view, dataset.columns[2], "", "").variablePanel.metadata?.c).toEqual({ name: "" });
    expect(view.variablePanel.metadata?.c).toBeUndefined();
  });
});
