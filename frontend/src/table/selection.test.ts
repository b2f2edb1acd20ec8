import { describe, expect, it } from "vitest";
import { cellRange, clampWidth, moveInOrder, moveItem } from "./selection";
import { cycleSort } from "./sorting";

const rows = ["r1", "r2", "r3"].map((id) => ({ id, values: {} }));
const columns = ["a", "b", "c", "d"].map((id) => ({ id }));

describe("cellRange", () => {
  it.each([
    ["a rectangle either way round", { rowId: "r3", columnId: "c" }, { rowId: "r2", columnId: "b" }, ["r2b", "r2c", "r3b", "r3c"]],
    ["one cell", { rowId: "r1", columnId: "a" }, { rowId: "r1", columnId: "a" }, ["r1a"]],
    ["anchor off the page", { rowId: "gone", columnId: "a" }, { rowId: "r2", columnId: "d" }, ["r2d"]],
    ["column no longer shown", { rowId: "r1", columnId: "zz" }, { rowId: "r2", columnId: "a" }, ["r2a"]],
  ])("%s", (_name, anchor, cell, expected) => {
    expect(cellRange(rows, columns, anchor, cell).map((ref) => ref.rowId + ref.columnId)).toEqual(expected);
  });
});

describe("moveItem", () => {
  it.each([
    [0, 2, ["b", "c", "a", "d"]],
    [3, 1, ["a", "d", "b", "c"]],
    [1, 1, ["a", "b", "c", "d"]],
    [-1, 2, ["a", "b", "c", "d"]],
    [0, 4, ["a", "b", "c", "d"]],
  ])("from %i to %i", (from, to, expected) => {
    expect(moveItem(["a", "b", "c", "d"], from, to)).toEqual(expected);
  });

  it("moves among shown ids by their places in the whole order, hidden ones included", () => {
    expect(moveInOrder(["a", "hidden1", "hidden2", "b", "c"], "c", "a")).toEqual(["c", "a", "hidden1", "hidden2", "b"]);
    expect(moveInOrder(["a", "hidden", "b"], "a", "b")).toEqual(["hidden", "b", "a"]);
  });
});

describe("sorting and widths", () => {
  it("cycles ascending, descending, none and keeps priorities", () => {
    let sorting = cycleSort([], "A");
    sorting = cycleSort(sorting, "B");
    expect(sorting).toEqual([
      { id: "A", desc: false },
      { id: "B", desc: false },
    ]);
    sorting = cycleSort(sorting, "A");
    expect(sorting).toEqual([
      { id: "A", desc: true },
      { id: "B", desc: false },
    ]);
    expect(cycleSort(sorting, "A")).toEqual([{ id: "B", desc: false }]);
  });

  it.each([
    [60, 90],
    [90, 90],
    [333.4, 333],
    [900, 800],
  ])("clamps %d to %d", (width, expected) => expect(clampWidth(width)).toBe(expected));
});
