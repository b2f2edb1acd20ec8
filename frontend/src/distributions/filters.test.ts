import { afterEach, describe, expect, it } from "vitest";
import type { ColumnStatistics, Filter, VariableKind } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import {
  describeFilter,
  formatStatisticValue,
  mergeFilters,
  parseStatisticValue,
  quantileFilter,
  replaceColumnFilter,
  sameRangeFilter,
  type QuantilePart,
} from "./filters";

const statistics = (values: Partial<ColumnStatistics>): ColumnStatistics => ({
  count: 10,
  missing: 0,
  distinct: 10,
  min: null,
  p25: null,
  median: null,
  mean: null,
  p75: null,
  max: null,
  ...values,
});

afterEach(() => setPreferences({ language: "es" }));

describe("parseStatisticValue", () => {
  it.each<[string | null, VariableKind, number | null]>([
    [null, "numeric", null],
    ["12.5", "numeric", 12.5],
    ["-3", "numeric", -3],
    ["", "numeric", null],
    ["abc", "numeric", null],
    ["9007199254740991", "numeric", 9007199254740991],
    ["9007199254740993", "numeric", null],
    ["1e400", "numeric", null],
    ["2024-01-01", "date", Date.UTC(2024, 0, 1)],
    ["2024-01-01 10:30:00", "date", Date.UTC(2024, 0, 1, 10, 30)],
    ["2024-01-01 10:30:00.123456", "date", Date.UTC(2024, 0, 1, 10, 30, 0, 123)],
    ["2024-01-01T10:30:00Z", "date", Date.UTC(2024, 0, 1, 10, 30)],
    ["2024-01-01 10:30:00+01", "date", Date.UTC(2024, 0, 1, 9, 30)],
    ["2024-01-01 10:30:00+01:30", "date", Date.UTC(2024, 0, 1, 9, 0)],
    ["2024-01-01 10:30:00-0200", "date", Date.UTC(2024, 0, 1, 12, 30)],
    ["not a date", "date", null],
    // Times of day, as the backend bins them: that time on 1970-01-01, as written.
    ["10:30:00", "date", Date.UTC(1970, 0, 1, 10, 30)],
    ["10:30:00.123456", "date", Date.UTC(1970, 0, 1, 10, 30, 0, 123)],
    ["10:30:00+02", "date", Date.UTC(1970, 0, 1, 10, 30)],
    ["10:30", "date", Date.UTC(1970, 0, 1, 10, 30)],
  ])("%s as %s", (text, kind, expected) => {
    expect(parseStatisticValue(text, kind)).toBe(expected);
  });
});

describe("quantileFilter", () => {
  const numbers = statistics({ min: "1", p25: "2.5", median: "5", p75: "7.5", max: "10" });
  it.each<[QuantilePart, Filter]>([
    ["p25", { kind: "numeric", column: "x", min: 1, max: 2.5 }],
    ["median", { kind: "numeric", column: "x", min: 2.5, max: 7.5 }],
    ["p75", { kind: "numeric", column: "x", min: 7.5, max: 10 }],
  ])("numeric part %s", (part, expected) => {
    expect(quantileFilter({ id: "x", kind: "numeric" }, numbers, part)).toEqual(expected);
  });

  it("date parts become ISO instants", () => {
    const dates = statistics({ min: "2024-01-01", p25: "2024-02-01 00:00:00", p75: "2024-03-01", max: "2024-04-01" });
    expect(quantileFilter({ id: "d", kind: "date" }, dates, "median")).toEqual({
      kind: "date",
      column: "d",
      start: "2024-02-01T00:00:00.000Z",
      end: "2024-03-01T00:00:00.000Z",
    });
  });

  it.each<[string, VariableKind, ColumnStatistics | null]>([
    ["no statistics", "numeric", null],
    ["a categorical column", "categorical", numbers],
    ["a missing end", "numeric", statistics({ min: "1", p25: null })],
    ["a low end above the high end", "numeric", statistics({ min: "5", p25: "2" })],
  ])("none for %s", (_name, kind, values) => {
    expect(quantileFilter({ id: "x", kind }, values, "p25")).toBeNull();
  });
});

describe("sameRangeFilter", () => {
  const numeric: Filter = { kind: "numeric", column: "x", min: 1, max: 2 };
  it.each<[string, Filter | null, Filter | null, boolean]>([
    ["equal numeric", numeric, { ...numeric }, true],
    ["other maximum", numeric, { kind: "numeric", column: "x", min: 1, max: 3 }, false],
    ["missing", numeric, null, false],
    ["kinds differ", numeric, { kind: "date", column: "x", start: "a", end: "b" }, false],
    ["equal dates", { kind: "date", column: "x", start: "a", end: "b" }, { kind: "date", column: "x", start: "a", end: "b" }, true],
    ["categorical never", { kind: "categorical", column: "x", selected: ["a"] }, { kind: "categorical", column: "x", selected: ["a"] }, false],
  ])("%s", (_name, a, b, expected) => {
    expect(sameRangeFilter(a, b)).toBe(expected);
  });
});

describe("describeFilter", () => {
  it.each<[string, "es" | "en", Filter, string]>([
    ["both ends", "es", { kind: "numeric", column: "x", min: 1.5, max: 1000 }, "≥ 1,5 y ≤ 1000"],
    ["both ends in English", "en", { kind: "numeric", column: "x", min: 1.5, max: 1000 }, "≥ 1.5 and ≤ 1,000"],
    ["only a maximum", "es", { kind: "numeric", column: "x", max: 10 }, "≤ 10"],
    ["only a minimum, null maximum", "en", { kind: "numeric", column: "x", min: 2, max: null }, "≥ 2"],
    ["date", "es", { kind: "date", column: "d", start: "2024-01-01T00:00:00.000Z", end: null }, "2024-01-01T00:00:00.000Z — …"],
    ["categorical", "es", { kind: "categorical", column: "c", selected: ["a", "b"] }, "Es: a, b"],
    ["categorical in English", "en", { kind: "categorical", column: "c", selected: ["a"] }, "is a"],
    ["multivalued", "en", { kind: "multivalued", column: "m", selected: ["x", "y"] }, "contains any of x, y"],
    ["text any", "es", { kind: "text", column: "t", terms: ["uno", "dos"], mode: "any", caseSensitive: false }, "Contiene alguno: uno, dos"],
    ["text all, case-sensitive", "es", { kind: "text", column: "t", terms: ["A"], mode: "all", caseSensitive: true }, "Contiene todos: A (distingue mayúsculas)"],
    ["text all in English", "en", { kind: "text", column: "t", terms: ["A"], mode: "all", caseSensitive: true }, "contains all of A (case-sensitive)"],
  ])("%s", (_name, language, filter, expected) => {
    setPreferences({ language });
    expect(describeFilter(filter)).toBe(expected);
  });
});

describe("mergeFilters", () => {
  const a: Filter = { kind: "numeric", column: "a", min: 1 };
  const b: Filter = { kind: "categorical", column: "b", selected: ["x"] };
  const c: Filter = { kind: "numeric", column: "c", max: 3 };
  const b2: Filter = { kind: "categorical", column: "b", selected: ["y"] };
  it.each<[string, Filter[], Filter[], Filter[]]>([
    ["no proposals", [a, b], [], [a, b]],
    ["no filters", [], [b2], [b2]],
    ["a proposal replaces its column's filter and goes last", [a, b, c], [b2], [a, c, b2]],
    ["proposals keep their order", [a], [c, b2], [a, c, b2]],
  ])("%s", (_name, filters, proposed, expected) => {
    expect(mergeFilters(filters, proposed)).toEqual(expected);
  });
});

describe("replaceColumnFilter", () => {
  const a: Filter = { kind: "numeric", column: "a", min: 1 };
  const b: Filter = { kind: "numeric", column: "b", min: 2 };
  it("keeps the place of a replaced filter, appends a new one, removes on null", () => {
    const b2: Filter = { kind: "numeric", column: "b", max: 9 };
    expect(replaceColumnFilter([b, a], "b", b2)).toEqual([b2, a]);
    expect(replaceColumnFilter([a], "b", b)).toEqual([a, b]);
    expect(replaceColumnFilter([a, b], "a", null)).toEqual([b]);
  });
});

describe("formatStatisticValue", () => {
  it.each<[string | null, VariableKind, string, string]>([
    [null, "numeric", "es-ES", "—"],
    ["123456789012345678901", "numeric", "en-US", "123,456,789,012,345,678,901"],
    ["-1234", "numeric", "es-ES", "-1234"],
    ["3.14159265", "numeric", "en-US", "3.14"],
    ["1234567.891", "numeric", "en-US", "1,234,568"],
    ["1e300", "numeric", "en-US", "1e300"],
    ["NaN", "numeric", "en-US", "NaN"],
    ["2024-03-05", "date", "en-US", "Mar 5, 24"],
    ["2024-03-05 23:30:00-02", "date", "en-US", "Mar 6, 24"],
    ["garbage-text", "date", "en-US", "garbage-te"],
  ])("%s (%s, %s)", (text, kind, locale, expected) => {
    expect(formatStatisticValue(text, kind, locale)).toBe(expected);
  });
});
