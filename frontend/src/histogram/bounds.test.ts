import { describe, expect, it } from "vitest";
import type { Bin, Filter } from "../api/types";
import {
  boundFilter,
  boundInputText,
  crowded,
  filterBounds,
  holdsTimesOfDay,
  labelPlacement,
  parseBoundInput,
  rangeFilter,
  rangeSummary,
  readReportedRange,
  timeOfDayText,
} from "./bounds";

describe("parseBoundInput", () => {
  it.each<[string, string, boolean, 0 | 1, number | undefined, number | null]>([
    ["comma decimal", "1,5", false, 0, undefined, 1.5],
    ["trimmed", "  -2 ", false, 1, undefined, -2],
    ["empty", "", false, 0, undefined, null],
    ["not a number", "abc", false, 0, undefined, null],
    ["lower above the upper", "5", false, 0, 4, null],
    ["lower equal to the upper", "4", false, 0, 4, 4],
    ["upper below the lower", "3", false, 1, 4, null],
    ["date lower end at midnight", "2024-01-01", true, 0, undefined, Date.UTC(2024, 0, 1)],
    ["date upper end at the last millisecond", "2024-01-31", true, 1, undefined, Date.UTC(2024, 0, 31, 23, 59, 59, 999)],
    ["the 30th of February", "2024-02-30", true, 0, undefined, null],
    ["not year-month-day", "2024-1-5", true, 0, undefined, null],
  ])("%s", (_name, text, isDate, index, other, expected) => {
    expect(parseBoundInput(text, isDate, index, other)).toBe(expected);
  });
});

// Times of day stand on 1970-01-01 in UTC: 10:30 is 37,800,000 ms.
describe("times of day", () => {
  it.each<[string, string, string, boolean]>([
    ["TIME", "TIME", "date", true],
    ["TIME WITH TIME ZONE", "TIME WITH TIME ZONE", "date", true],
    ["TIME_NS", "TIME_NS", "date", true],
    ["a timestamp", "TIMESTAMP", "date", false],
    ["a timestamp with its zone", "TIMESTAMP WITH TIME ZONE", "date", false],
    ["a day", "DATE", "date", false],
    ["times as text", "TIME", "categorical", false],
  ])("%s", (_name, dataType, kind, expected) => {
    expect(holdsTimesOfDay({ dataType, kind })).toBe(expected);
  });

  it.each<[number, string]>([
    [37_800_000, "10:30:00"],
    [0, "00:00:00"],
    [86_399_999, "23:59:59.999"],
    [37_800_250, "10:30:00.250"],
  ])("%s ms reads %s", (value, text) => {
    expect(timeOfDayText(value)).toBe(text);
  });

  it.each<[string, string, 0 | 1, number | undefined, number | null]>([
    ["a start to the minute", "10:30", 0, undefined, 37_800_000],
    ["a start to the second", "10:30:15", 0, undefined, 37_815_000],
    ["an end to the minute takes in its minute", "10:30", 1, undefined, 37_859_999],
    ["an end to the second takes in its second", "10:30:15", 1, undefined, 37_815_999],
    ["past the day", "24:00", 0, undefined, null],
    ["not a time", "10h30", 0, undefined, null],
    ["a start after the end", "11:00", 0, 37_800_000, null],
  ])("typed: %s", (_name, text, index, other, expected) => {
    expect(parseBoundInput(text, true, index, other, true)).toBe(expected);
  });

  it("a bound's field starts with its time", () => {
    expect(boundInputText(37_815_250, true, true)).toBe("10:30:15");
  });
});

describe("range filters", () => {
  it("a typed date range becomes a whole-day filter", () => {
    const start = parseBoundInput("2024-01-01", true, 0, undefined)!;
    const end = parseBoundInput("2024-01-31", true, 1, start)!;
    expect(rangeFilter("d", true, [start, end])).toEqual({
      kind: "date",
      column: "d",
      start: "2024-01-01T00:00:00.000Z",
      end: "2024-01-31T23:59:59.999Z",
    });
  });

  it.each<[string, Filter | null, 0 | 1, number, Filter]>([
    ["a one-sided filter stays one-sided", { kind: "numeric", column: "x", max: 10 }, 1, 8, { kind: "numeric", column: "x", max: 8 }],
    ["keeps the other end", { kind: "numeric", column: "x", min: 1, max: 10 }, 0, 2, { kind: "numeric", column: "x", min: 2, max: 10 }],
    ["another kind gives no other end", { kind: "categorical", column: "x", selected: ["a"] }, 0, 2, { kind: "numeric", column: "x", min: 2 }],
  ])("boundFilter: %s", (_name, current, index, value, expected) => {
    expect(boundFilter("x", false, current, index, value)).toEqual(expected);
  });

  it("reads both ends of date and numeric filters", () => {
    expect(filterBounds({ kind: "date", column: "d", start: "2024-01-01T00:00:00.000Z", end: null })).toEqual([Date.UTC(2024, 0, 1), undefined]);
    expect(filterBounds({ kind: "numeric", column: "x", min: 1, max: 2 })).toEqual([1, 2]);
    expect(filterBounds(null)).toEqual([undefined, undefined]);
  });
});

describe("reported ranges", () => {
  it.each<[unknown, [number, number] | null | undefined]>([
    [null, null],
    [undefined, undefined],
    ["undefined", undefined],
    [[3, 1], [1, 3]],
    [[1, NaN], undefined],
    [["2024-01-01T00:00:00.000Z", "2024-01-02T00:00:00.000Z"], [Date.UTC(2024, 0, 1), Date.UTC(2024, 0, 2)]],
  ])("%j", (value, expected) => {
    expect(readReportedRange(value)).toEqual(expected);
  });
});

describe("label placement", () => {
  const bins: Bin[] = [
    { left: 0, right: 50, background: 1, foreground: 1, rBackground: 1, rForeground: 1 },
    { left: 50, right: 100, background: 1, foreground: 1, rBackground: 1, rForeground: 1 },
  ];
  it.each<[number, boolean, boolean, { x: number; align: string }]>([
    [0, false, false, { x: 4, align: "left" }],
    [100, false, false, { x: 246, align: "right" }],
    [50, false, false, { x: 125, align: "center" }],
    [-20, true, false, { x: 4, align: "left" }],
    [20, false, true, { x: 52.4, align: "left" }],
  ])("value %s (date %s, editing %s)", (value, isDate, editing, expected) => {
    const placement = labelPlacement(value, bins, 272, isDate, editing);
    expect(placement.align).toBe(expected.align);
    expect(placement.x).toBeCloseTo(expected.x, 6);
  });

  it("without drawable bins sits at 4 px", () => {
    expect(labelPlacement(5, [], 272, false, false).x).toBe(4);
  });

  it("crowds labels closer than the limit", () => {
    expect(crowded({ x: 10, align: "left" }, { x: 80, align: "center" }, false)).toBe(true);
    expect(crowded({ x: 10, align: "left" }, { x: 90, align: "center" }, false)).toBe(false);
    expect(crowded({ x: 10, align: "left" }, { x: 110, align: "center" }, true)).toBe(true);
  });
});

describe("rangeSummary", () => {
  const bin = (left: number | null, right: number | null, background: number): Bin => ({
    left,
    right,
    background,
    foreground: background,
    rBackground: null,
    rForeground: null,
  });
  const empty: Bin = { value: null, background: 1, foreground: 1, rBackground: null, rForeground: null };

  it.each<[string, Bin[], ReturnType<typeof rangeSummary>]>([
    ["a sum over no row: the range's one bin is empty, the empty values' bin holds the row", [bin(0, 1, 0), empty], { kind: "noValues" }],
    ["only empty values", [empty], { kind: "noValues" }],
    ["a sum: one row, one value", [bin(254985, 254986, 1)], { kind: "oneValue", value: 254985 }],
    ["one value beside empty ones", [bin(-3.5, -2.5, 4), empty], { kind: "oneValue", value: -3.5 }],
    ["one value too large to add 1 to", [bin(2.54985e20, 2.54985e20, 1)], { kind: "oneValue", value: 2.54985e20 }],
    ["one date", [bin(1704067200000, 1704067200001, 2)], { kind: "oneValue", value: 1704067200000 }],
    ["a range too wide to split", [bin(-1e308, 1e308, 2)], null],
    ["a spread of values", [bin(0, 5, 1), bin(5, 10, 0), bin(10, 15, 3)], null],
    ["values all in one bin of many", [bin(0, 0.5, 0), bin(0.5, 1, 3)], null],
    ["no bins at all", [], null],
  ])("%s", (_what, bins, expected) => {
    expect(rangeSummary(bins)).toEqual(expected);
  });
});
