import { describe, expect, it } from "vitest";
import type { Bin, Filter } from "../api/types";
import type { VariableSortMode } from "../view/types";
import { categoryScore, searchCategories, sortCategories, toggleCategory } from "./categories";
import { automaticRowCount, customSampling, samplingPresets } from "./sampling";

const bin = (value: string | null, foreground: number, background: number, total = 100, selected = 10): Bin => ({
  value,
  foreground,
  background,
  rForeground: foreground / selected,
  rBackground: background / total,
});

describe("sortCategories", () => {
  const bins = [bin(null, 5, 50), bin("a", 1, 10), bin("b", 5, 40), bin("c", 4, 50), bin("d", 5, 20)];
  it.each<[VariableSortMode, string]>([
    ["everything", "c b d a -"],
    ["selection", "b d c a -"],
    ["uplift", "d b a c -"],
    ["tfidf", "d b c a -"],
  ])("%s", (mode, expected) => {
    expect(sortCategories(bins, mode, 100).map((b) => b.value ?? "-").join(" ")).toBe(expected);
  });

  it("breaks ties by the larger background", () => {
    expect(sortCategories([bin("x", 5, 10), bin("y", 5, 30)], "selection", 100).map((b) => b.value)).toEqual(["y", "x"]);
  });

  it("tfidf of a value in every analysed row is its share", () => {
    expect(categoryScore(bin("all", 10, 100), "tfidf", 100)).toBeCloseTo(1, 12);
    expect(categoryScore(bin("rare", 10, 5), "tfidf", 100)).toBeGreaterThan(1);
  });
});

describe("searchCategories", () => {
  const bins = [bin("1", 1, 1), bin("2", 1, 1), bin(null, 1, 1)];
  it.each<[string, string[]]>([
    ["", ["1", "2", "-"]],
    ["  ", ["1", "2", "-"]],
    ["MUJ", ["2"]],
    ["1", ["1"]],
    ["zzz", []],
  ])("search %j", (search, expected) => {
    expect(searchCategories(bins, search, { "1": "Hombre", "2": "Mujer" }).map((b) => b.value ?? "-")).toEqual(expected);
  });
});

describe("toggleCategory", () => {
  it.each<[string, Filter | null, string, Filter | null]>([
    ["adds to no filter", null, "a", { kind: "categorical", column: "c", selected: ["a"] }],
    ["appends", { kind: "categorical", column: "c", selected: ["a"] }, "b", { kind: "categorical", column: "c", selected: ["a", "b"] }],
    ["removes the last value", { kind: "categorical", column: "c", selected: ["a"] }, "a", null],
    ["replaces a filter of another kind", { kind: "text", column: "c", terms: ["x"], mode: "any", caseSensitive: false }, "a", { kind: "categorical", column: "c", selected: ["a"] }],
  ])("%s", (_name, filter, value, expected) => {
    expect(toggleCategory("c", "categorical", filter, value)).toEqual(expected);
  });

  it("builds a multivalued filter for a list column", () => {
    expect(toggleCategory("m", "multivalued", null, "x")).toEqual({ kind: "multivalued", column: "m", selected: ["x"] });
  });
});

describe("sampling choices", () => {
  it("offers only presets below the row count", () => {
    expect(samplingPresets(100_000)).toEqual([10_000, 50_000]);
    expect(samplingPresets(5_000)).toEqual([]);
  });

  it("caps the automatic count at the row count", () => {
    expect(automaticRowCount(1_000, 100_000)).toBe(1_000);
    expect(automaticRowCount(10_000_000, 100_000)).toBe(100_000);
    expect(automaticRowCount(10, undefined)).toBeNull();
  });

  it.each<[string, number | null]>([["25000", 25000], ["1", 1], ["5000000", 5_000_000], ["0", null], ["5000001", null], ["2.5", null], ["", null], ["-3", null]])(
    "custom %j",
    (text, rows) => {
      expect(customSampling(text)).toEqual(rows === null ? null : { mode: "rows", rows });
    },
  );
});
