import { describe, expect, it } from "vitest";
import type { Column } from "../api/types";
import type { SavedView, VariablePanelView } from "../view/types";
import {
  applyClassification,
  buildVariableRows,
  groupVariables,
  lanesFor,
  moveVariable,
  revealVariable,
  shownGroupName,
  windowVariableRows,
} from "./grouping";

const column = (id: string, name = id.toUpperCase()): Column => ({ id, name, dataType: "VARCHAR", kind: "categorical" });
const columns = ["a", "b", "c", "d"].map((id) => column(id));

function panel(patch: Partial<VariablePanelView> = {}): VariablePanelView {
  return { search: "", expanded: [], order: ["a", "b", "c", "d"], pinned: [], hidden: [], relative: false, sortModeByColumn: {}, ...patch };
}

const view = (patch: Partial<VariablePanelView> = {}) => ({ variablePanel: panel(patch) }) as unknown as SavedView;
const shape = (groups: { name: string; columns: Column[] }[]) => groups.map((g) => [g.name, g.columns.map((c) => c.id).join("")]);

describe("groupVariables", () => {
  it.each<[string, Partial<VariablePanelView>, (string)[][]]>([
    ["all ungrouped in order", {}, [["Sin grupo", "abcd"]]],
    ["unknown and hidden ids dropped", { order: ["x", "b", "a", "c", "d"], hidden: ["c"] }, [["Sin grupo", "bad"]]],
    ["search on display names, any case", { search: "be", metadata: { b: { name: "Beta" } } }, [["Sin grupo", "b"]]],
    ["pinned first in their own group", { pinned: ["c"] }, [["Fijadas", "c"], ["Sin grupo", "abd"]]],
    ["groups in order of their first member", { metadata: { a: { group: "G2" }, c: { group: "G1" }, d: { group: "G2" } } }, [["G2", "ad"], ["Sin grupo", "b"], ["G1", "c"]]],
    ["role feature skips variables without a role", { roleFilter: "feature", metadata: { b: { role: "feature" } } }, [["Sin grupo", "b"]]],
    ["group filter Sin grupo shows ungrouped ones", { groupFilter: "Sin grupo", metadata: { a: { group: "G" } } }, [["Sin grupo", "bcd"]]],
  ])("%s", (_name, patch, expected) => {
    expect(shape(groupVariables(columns, view(patch)))).toEqual(expected);
  });

  it("shows a user group literally named Fijadas as it is", () => {
    const p = panel({ metadata: { a: { group: "Fijadas" } } });
    expect(shownGroupName("Fijadas", p, columns, () => "Pinned")).toBe("Fijadas");
    expect(shownGroupName("Sin grupo", p, columns, () => "Ungrouped")).toBe("Ungrouped");
  });
});

describe("moveVariable", () => {
  it.each<[string, Partial<VariablePanelView>, string, string, string[] | undefined, Partial<VariablePanelView>]>([
    ["same ids change nothing", {}, "a", "a", undefined, { order: ["a", "b", "c", "d"] }],
    ["unknown target changes nothing", {}, "a", "x", undefined, { order: ["a", "b", "c", "d"] }],
    ["moves to the target's index", {}, "a", "c", undefined, { order: ["b", "c", "a", "d"], pinned: [] }],
    ["onto a pinned card pins it at the end", { pinned: ["b"] }, "d", "b", undefined, { order: ["d", "b", "a", "c"], pinned: ["b", "d"] }],
    ["a pinned card moved onto an unpinned one is unpinned", { pinned: ["a"] }, "a", "c", undefined, { order: ["b", "c", "a", "d"], pinned: [] }],
  ])("%s", (_name, patch, source, target, shown, expected) => {
    expect(moveVariable(panel(patch), source, target, shown)).toMatchObject(expected);
  });

  it("with groups rewrites only the shown positions and moves the card into the target's group", () => {
    const start = panel({ order: ["a", "h", "b", "c", "d"], hidden: ["h"], metadata: { c: { group: "G", role: "target" } } });
    const next = moveVariable(start, "a", "c", ["c", "a", "b", "d"]);
    // shown becomes a c b d; the hidden h keeps its place
    expect(next.order).toEqual(["a", "h", "c", "b", "d"]);
    expect(next.metadata?.a).toEqual({ group: "G", role: "feature" });
    expect(next.metadata?.c).toEqual({ group: "G", role: "target" });
  });
});

describe("virtual rows", () => {
  const groups = [
    { name: "G1", columns: [column("a"), column("b"), column("c")] },
    { name: "G2", columns: [column("d")] },
  ];

  it("builds header and card rows with estimates and measured heights", () => {
    const rows = buildVariableRows(groups, true, ["G2"], 2, new Map([['["a","b"]', 300]]));
    expect(rows.map((r) => [r.key, r.top, r.height])).toEqual([
      ["group:G1", 0, 36],
      ['["a","b"]', 36, 300],
      ['["c"]', 336, 240],
      ["group:G2", 576, 36],
    ]);
  });

  it("without headers has card rows only and ignores collapsed groups", () => {
    expect(buildVariableRows(groups, false, ["G1"], 1, new Map()).map((r) => r.key)).toEqual(['["a"]', '["b"]', '["c"]', '["d"]']);
  });

  it.each<[string, number, number, { start: number; end: number; before: number; after: number }]>([
    ["at the top", 0, 300, { start: 0, end: 3, before: 0, after: 1200 }],
    ["one row above the first visible one", 500, 100, { start: 1, end: 4, before: 240, after: 960 }],
    ["scroll beyond the end is clamped", 99999, 600, { start: 4, end: 8, before: 960, after: 0 }],
  ])("window %s", (_name, scrollTop, height, expected) => {
    const rows = buildVariableRows([{ name: "G", columns: "abcdefgh".split("").map((id) => column(id)) }], false, [], 1, new Map());
    expect(windowVariableRows(rows, scrollTop, height)).toEqual(expected);
  });

  it("has no rows for no groups", () => {
    expect(windowVariableRows([], 0, 600)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });

  it.each([[false, 2000, 1], [true, 899, 2], [true, 900, 3], [true, 10, 1]])("lanes (expanded %s, width %s) = %s", (expanded, width, lanes) => {
    expect(lanesFor(expanded, width)).toBe(lanes);
  });
});

describe("view changes", () => {
  it("applyClassification replaces role and group and keeps the rest", () => {
    const next = applyClassification(view({ metadata: { a: { name: "Alpha", role: "feature" } } }), {
      assignments: [{ column: "a", role: "target", group: "Precio" }],
    });
    expect(next.variablePanel.metadata).toEqual({ a: { name: "Alpha", role: "target", group: "Precio" } });
  });

  it("revealVariable unhides and clears the search and the panel filters", () => {
    const next = revealVariable(
      view({ hidden: ["a", "b"], search: "x", roleFilter: "target", groupFilter: "G", collapsedGroups: ["Sin grupo", "Fijadas", "G"] }),
      "a",
    );
    expect(next.variablePanel).toMatchObject({ hidden: ["b"], search: "", roleFilter: "all", groupFilter: "", collapsedGroups: ["G"] });
  });
});
