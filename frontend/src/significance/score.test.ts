import { describe, expect, it } from "vitest";
import type { Bin, Distribution, VariableKind } from "../api/types";
import { matchesTokens, rankSignificantVariables, significanceScore } from "./score";
import type { SavedView } from "../view/types";

const bin = (foreground: number, background: number, value: string | null = "v"): Bin => ({
  value,
  foreground,
  background,
  rForeground: null,
  rBackground: null,
});

const dist = (column: string, kind: VariableKind, bins: Bin[], truncated = false): Distribution => ({
  column,
  kind,
  bins,
  truncated,
});

describe("significanceScore", () => {
  const categorical = dist("c", "categorical", [bin(50, 400, "a"), bin(50, 400, "b")]);
  it.each<[string, Distribution, number, number, number]>([
    ["no selection", categorical, 0, 1000, 0],
    ["no analysed rows", categorical, 100, 0, 0],
    ["selection of every row", categorical, 1000, 1000, 0],
    ["no bins", dist("c", "categorical", []), 100, 1000, 0],
    ["shares and missing share", categorical, 100, 1000, 0.2],
    ["same shares, nothing missing", dist("c", "categorical", [bin(50, 500), bin(50, 500)]), 100, 1000, 0],
    ["complete separation", dist("n", "numeric", [bin(100, 100), bin(0, 900)]), 100, 1000, 0.9],
    ["capped at 1 for counts beyond the selection", dist("n", "numeric", [bin(200, 0)]), 100, 1000, 1],
    // 90 of 100 selected values returned against 900 of 1000: the rest counts as missing.
    ["truncated categorical counts unreturned values as missing", dist("c", "categorical", [bin(90, 900)], true), 100, 1000, 0],
    ["multivalued by shares of the bin sums", dist("m", "multivalued", [bin(30, 100), bin(10, 300)]), 40, 1000, 0.5],
    ["truncated multivalued", dist("m", "multivalued", [bin(30, 100), bin(10, 300)], true), 40, 1000, 0],
    ["multivalued without selected counts", dist("m", "multivalued", [bin(0, 100)]), 40, 1000, 0],
  ])("%s", (_name, distribution, selected, total, expected) => {
    expect(significanceScore(distribution, selected, total)).toBeCloseTo(expected, 10);
  });
});

describe("rankSignificantVariables", () => {
  it("keeps scores above the threshold, best first, ties by column id, known columns only", () => {
    const columns = [{ id: "b" }, { id: "a" }, { id: "c" }, { id: "tiny" }];
    const distributions = [
      dist("b", "categorical", [bin(50, 400), bin(50, 400)]),
      dist("a", "categorical", [bin(50, 400), bin(50, 400)]),
      dist("c", "categorical", [bin(100, 100), bin(0, 900)]),
      // (|1 − 0.996| + missing 0.004) / 2 = 0.004: too small to list
      dist("tiny", "categorical", [bin(100, 996)]),
      dist("unknown", "categorical", [bin(100, 100), bin(0, 900)]),
    ];
    expect(rankSignificantVariables(columns, distributions, 100, 1000).map((v) => v.column)).toEqual(["c", "a", "b"]);
  });
});

describe("matchesTokens", () => {
  const view = {
    variablePanel: { metadata: { x: { role: "target", group: "Precio" }, y: {} } },
  } as unknown as SavedView;
  it.each<[string, string, string[], boolean]>([
    ["no tokens list everything", "y", [], true],
    ["a role token", "x", ["role:target"], true],
    ["feature matches variables without a role", "y", ["role:feature"], true],
    ["group token", "x", ["group:Precio"], true],
    ["ungrouped token", "y", ["group:other"], true],
    ["no match", "x", ["group:other", "role:feature"], false],
  ])("%s", (_name, column, tokens, expected) => {
    expect(matchesTokens(view, column, tokens)).toBe(expected);
  });
});
