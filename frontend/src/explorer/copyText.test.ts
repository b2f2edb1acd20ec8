import { describe, expect, it } from "vitest";
import type { JsonValue, Row } from "../api/types";
import { cellText, columnsToCopy, selectionToTsv } from "./copyText";

describe("cellText", () => {
  it.each<[string, JsonValue | undefined, string]>([
    ["null", null, ""],
    ["missing", undefined, ""],
    ["integer", 42, "42"],
    ["real", 0.1, "0.1"],
    ["large real", 1e21, "1e+21"],
    ["negative zero", -0, "0"],
    ["true", true, "true"],
    ["false", false, "false"],
    ["text", "hola", "hola"],
    ["list", ["a", 1], '["a",1]'],
    ["object", { b: 1 }, '{"b":1}'],
  ])("%s", (_name, value, expected) => expect(cellText(value)).toBe(expected));
});

const rows: Row[] = [
  { id: "1", values: { a: "x", b: 1, c: null } },
  { id: "2", values: { a: "tab\there", b: 'say "hi"', c: "line\nbreak" } },
  { id: "3", values: { a: "=SUM(A1)", b: "cr\rend", c: true } },
];
const columns = [{ id: "a" }, { id: "b" }, { id: "c" }];

describe("selectionToTsv", () => {
  it.each([
    ["nothing", { cells: [], rowIds: [] }, ""],
    ["whole rows in page order, every shown column", { cells: [], rowIds: ["3", "1"] }, "x\t1\t\n=SUM(A1)\t\"cr\rend\"\ttrue"],
    [
      "quotes around tabs, line feeds and quotes",
      { cells: [], rowIds: ["2"] },
      '"tab\there"\t"say ""hi"""\t"line\nbreak"',
    ],
    [
      "cells: only their columns, empty fields for unselected ones",
      {
        cells: [
          { rowId: "1", columnId: "a" },
          { rowId: "3", columnId: "c" },
        ],
        rowIds: [],
      },
      "x\t\n\ttrue",
    ],
    ["cells of rows off the page are not copied", { cells: [{ rowId: "99", columnId: "a" }], rowIds: [] }, ""],
  ])("%s", (_name, selection, expected) => {
    expect(selectionToTsv(rows, columns, selection)).toBe(expected);
  });

  it("copies the columns with a selected cell, or all shown ones for whole rows", () => {
    expect(columnsToCopy(columns, { cells: [{ rowId: "1", columnId: "c" }], rowIds: [] })).toEqual([{ id: "c" }]);
    expect(columnsToCopy(columns, { cells: [], rowIds: ["1"] })).toEqual(columns);
  });
});
