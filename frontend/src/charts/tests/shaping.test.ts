import { describe, expect, it } from "vitest";
import { defaultPlotConfig, type PlotConfig } from "../model/config";
import { decomposeSeries, MEASURE_GAPS, tooShortMessage } from "../shaping/decompose";
import { fillDateGaps, TOO_MANY_PERIODS } from "../shaping/dateGaps";
import type { PlotRow } from "../shaping/plotRow";
import { intervalLabel, shapePlotRows } from "../shaping/shapeRows";
import { answer, COLUMNS } from "./fixtures";

const config = (kind: PlotConfig["kind"], edit: Partial<PlotConfig> = {}): PlotConfig => ({ ...defaultPlotConfig(kind, COLUMNS), ...edit });
const shape = (chart: PlotConfig, rows: Record<string, never | string | number | null | boolean>[], plottedRows = 10) =>
  shapePlotRows(chart, answer(rows, { plottedRows }), COLUMNS, "en-US");

describe("shapePlotRows", () => {
  it("parses measures, counts and date instants", () => {
    const [row] = shape(config("bar"), [{ d0: "2024-02-29", d0End: "2024-03-01 00:00:00", m0: "5", m1: "7" }]);
    expect(row).toMatchObject({ x: Date.UTC(2024, 1, 29), y: 5, count: 7, y0: 0, y1: 5, change: null, category: "2024-02-29 – 2024-03-01" });
  });

  it("reads point positions sent as decimal texts", () => {
    const [row] = shape(config("scatter", { x: "score", y: "amount" }), [{ id: "1", d0: "12.5", d1: "-3", d2: null, d3: null }]);
    expect(row).toMatchObject({ x: 12.5, y: -3 });
  });

  it.each<[Partial<PlotConfig>, unknown, number | null]>([
    [{}, "", null],
    [{}, "abc", null],
    [{}, null, null],
    [{}, "0", 0],
    [{ zerosMissing: true }, "0", null],
    [{ missing: "zero" }, null, 0],
  ])("with %j reads %j as %j", (edit, m0, expected) => {
    const [row] = shape(config("bar", { x: "city", ...edit }), [{ d0: "Lima", m0: m0 as string, m1: "1" }]);
    expect(row!.y).toBe(expected);
  });

  it("labels numeric intervals in the locale with five significant digits", () => {
    expect(intervalLabel(1234.5678, 2345.6789, "en-US")).toBe("1,234.6 – 2,345.7");
    expect(intervalLabel(1234.5678, 2345.6789, "es-ES")).toBe("1234,6 – 2345,7");
    expect(intervalLabel("2024-01-01T00:00:00", "2024-02-01 00:00:00", "en-US")).toBe("2024-01-01 – 2024-02-01");
    expect(intervalLabel(3, 3, "en-US")).toBe("3");
  });

  it("divides relative counts by the plotted rows", () => {
    const rows = shape(config("bar", { x: "city", stat: "relativeCount" }), [
      { d0: "a", m0: "2", m1: "2" },
      { d0: "b", m0: "8", m1: "8" },
    ]);
    expect(rows.map((row) => row.y)).toEqual([0.2, 0.8]);
    const none = shape(config("bar", { x: "city", stat: "relativeCount" }), [{ d0: "a", m0: "2", m1: "2" }], 0);
    expect(none[0]!.y).toBe(0);
  });

  it("accumulates counts in the displayed order when sorted by value", () => {
    const rows = shape(config("bar", { x: "city", stat: "cumulativeCount", sort: "value", descending: true }), [
      { d0: "a", m0: "1", m1: "1" },
      { d0: "b", m0: "5", m1: "5" },
      { d0: "c", m0: "3", m1: "3" },
    ]);
    expect(rows.map((row) => [row.x, row.y])).toEqual([["b", 5], ["c", 8], ["a", 9]]);
  });

  it("sorts texts with numeric digits and numbers numerically", () => {
    const texts = shape(config("bar", { x: "city" }), [{ d0: "a10", m0: "1" }, { d0: "a9", m0: "1" }, { d0: "Ábaco", m0: "1" }]);
    expect(texts.map((row) => row.x)).toEqual(["a9", "a10", "Ábaco"]);
    const numbers = shape(config("bar", { x: "score", xBinning: "exact" }), [{ d0: 10, m0: "1" }, { d0: 9, m0: "1" }]);
    expect(numbers.map((row) => row.x)).toEqual([9, 10]);
  });

  it("takes percent shares within each category", () => {
    const rows = shape(config("percentBar"), [
      { d0: "Lima", d1: "x", m0: "1", m1: "1" },
      { d0: "Lima", d1: "y", m0: "3", m1: "3" },
      { d0: "Quito", d1: "x", m0: "0", m1: "0" },
    ]);
    expect(rows.map((row) => [row.y, row.y0, row.y1])).toEqual([[0.25, 0, 0.25], [0.75, 0.25, 1], [0, 0, 0]]);
  });

  it("measures changes from the previous value of the same series", () => {
    const rows = shape(config("segmentedLine", { x: "city" }), [
      { d0: "a", d1: "s", m0: "2", m1: "1" },
      { d0: "b", d1: "t", m0: "5", m1: "1" },
      { d0: "c", d1: "s", m0: null, m1: "1" },
      { d0: "d", d1: "s", m0: "3", m1: "1" },
      { d0: "e", d1: "t", m0: "0", m1: "1" },
      { d0: "f", d1: "t", m0: "4", m1: "1" },
    ]);
    expect(rows.map((row) => row.change)).toEqual([null, null, null, 0.5, -1, null]);
    expect(rows[0]!.series).toBe("s");
  });

  it("names null segments and multiple-line series", () => {
    expect(shape(config("stackedBar"), [{ d0: "a", d1: null, m0: "1", m1: "1" }])[0]!.series).toBe("(Empty)");
    const lines = shape(config("multipleLine", { x: "city" }), [{ d0: "a", m0: "1", m1: "2", m2: "3" }]);
    expect(lines.map((row) => [row.series, row.y, row.count])).toEqual([["Score", 1, 3], ["Amount", 2, 3]]);
  });

  it.each<[PlotConfig["boxStyle"], Partial<PlotRow>]>([
    ["iqr", { q1: 2, q3: 6, median: 4, low: -4, high: 12 }],
    ["quartiles", { q1: 2, q3: 6, low: -4, high: 12 }],
    ["extent", { low: -10, high: 40 }],
    ["deviation", { median: 3.5, q1: 2.5, q3: 4.5, low: 2.5, high: 4.5 }],
  ])("draws %s boxes", (boxStyle, expected) => {
    const [row] = shape(config("box", { x: "city", boxStyle }), [
      { d0: "Lima", m0: "2", m1: "4", m2: "6", m3: "-10", m4: "40", m5: "3.5", m6: "1", m7: "9" },
    ]);
    expect(row).toMatchObject(expected);
  });

  it("reads point rows", () => {
    const [row] = shapePlotRows(config("bubble"), answer([{ d0: 1, d1: "2", d2: null, d3: -4, id: "7" }]), COLUMNS, "en-US");
    expect(row).toMatchObject({ x: 1, y: 2, size: 4, count: 0 });
  });
});

// Equal-width bins of 10 from 0, as the backend answers them: only the bins
// that hold rows, each with its start, end and flags.
const bin = (index: number, measures: Record<string, string | null>, extra: Record<string, string | null> = {}) => ({
  d0: index * 10,
  d0End: (index + 1) * 10,
  d0EndInclusive: false,
  d0StartExclusive: false,
  ...extra,
  ...measures,
});

describe("empty equal-width bins", () => {
  const counted = (index: number, n: number) => bin(index, { m0: String(n), m1: String(n) });

  it("come back as zero-height bars between the answered ones, in order", () => {
    const rows = shape(config("bar", { x: "score" }), [counted(0, 4), counted(1, 2), counted(4, 1), counted(5, 3)]);
    expect(rows.map((row) => [row.x, row.d0End, row.y, row.y1, row.count])).toEqual([
      [0, 10, 4, 4, 4],
      [10, 20, 2, 2, 2],
      [20, 30, 0, 0, 0],
      [30, 40, 0, 0, 0],
      [40, 50, 1, 1, 1],
      [50, 60, 3, 3, 3],
    ]);
    expect(rows[2]).toMatchObject({ category: "20 – 30", d0EndInclusive: false, d0StartExclusive: false, m0: "0", m1: "0" });
  });

  it.each<[string, Partial<PlotConfig>, string | null]>([
    ["a row count", {}, "0"],
    ["a cumulative count, which stays flat", { stat: "cumulativeCount" }, "0"],
    ["the non-empty values", { y: "amount", stat: "valid" }, "0"],
    ["a mean, which has no value", { y: "amount", stat: "mean" }, null],
    ["a sum, which has no value", { y: "amount", stat: "sum" }, null],
  ])("measure %s over no rows", (_, edit, expected) => {
    const rows = shape(config("bar", { x: "score", ...edit }), [counted(0, 4), counted(2, 1)]);
    expect(rows).toHaveLength(3);
    expect(rows[1]!.m0).toBe(expected);
    expect(rows[1]!.m1).toBe("0");
    expect(rows[1]!.y1).toBe(edit.stat === "cumulativeCount" ? 4 : 0);
  });

  it("are filled for every series of a segmented chart", () => {
    const rows = shape(config("stackedBar", { x: "score", color: "city" }), [
      bin(0, { m0: "1", m1: "1" }, { d1: "Lima" }),
      bin(2, { m0: "2", m1: "2" }, { d1: "Lima" }),
      bin(1, { m0: "5", m1: "5" }, { d1: "Quito" }),
    ]);
    const bySeries = (name: string) => rows.filter((row) => row.series === name).map((row) => [row.x, row.y]);
    expect(bySeries("Lima")).toEqual([[0, 1], [10, 0], [20, 2]]);
    expect(bySeries("Quito")).toEqual([[0, 0], [10, 5], [20, 0]]);
  });

  it.each<[string, PlotConfig, boolean]>([
    ["exact values", config("bar", { x: "score", xBinning: "exact" }), false],
    ["quantiles, whose edges are not a grid", config("bar", { x: "score", xBinning: "quantile" }), false],
    ["a line, which draws on a continuous axis", config("line", { x: "score" }), false],
    ["a truncated answer", config("bar", { x: "score" }), true],
  ])("are not made up for %s", (_, chart, truncated) => {
    const rows = shapePlotRows(chart, answer([counted(0, 4), counted(3, 1)], { truncated }), COLUMNS, "en-US");
    expect(rows).toHaveLength(2);
  });

  it("keep the bin of empty values apart", () => {
    const rows = shape(config("bar", { x: "score", includeMissing: true }), [
      counted(0, 4),
      counted(2, 1),
      { d0: null, d0End: null, d0EndInclusive: false, d0StartExclusive: false, m0: "7", m1: "7" },
    ]);
    expect(rows.filter((row) => row.d0 !== null).map((row) => row.count)).toEqual([4, 0, 1]);
    expect(rows.filter((row) => row.d0 === null).map((row) => row.count)).toEqual([7]);
  });
});

const monthRow = (iso: string, y: number | null): PlotRow =>
  ({ x: Date.parse(iso), d0: iso, m0: y === null ? null : String(y), category: iso.slice(0, 10), y, series: "", size: 1, count: 1, low: null, high: null, median: null, q1: null, q3: null, y0: 0, y1: y ?? 0, change: null }) as PlotRow;

describe("fillDateGaps", () => {
  it("fills a missing month across a year boundary", () => {
    const rows = [monthRow("2024-01-01T00:00:00Z", 3), monthRow("2023-11-01T00:00:00Z", 1)];
    const filled = fillDateGaps(rows, { interval: "month", missing: "gap" });
    expect(filled.map((row) => [row.category, row.y])).toEqual([["2023-11-01", 1], ["2023-12-01", null], ["2024-01-01", 3]]);
    expect(filled[1]).toMatchObject({ d0: "2023-12-01T00:00:00.000Z", d0End: "2024-01-01T00:00:00.000Z", m0: null, count: 0, y1: 0 });
    expect(fillDateGaps(rows, { interval: "month", missing: "zero" })[1]!.y).toBe(0);
  });

  it("steps days through a leap day", () => {
    const filled = fillDateGaps([monthRow("2024-02-28T00:00:00Z", 1), monthRow("2024-03-01T00:00:00Z", 2)], { interval: "day", missing: "gap" });
    expect(filled.map((row) => row.category)).toEqual(["2024-02-28", "2024-02-29", "2024-03-01"]);
  });

  it("stops at ten thousand periods", () => {
    const rows = [monthRow("2000-01-01T00:00:00Z", 1), monthRow("2002-01-01T00:00:00Z", 2)];
    expect(() => fillDateGaps(rows, { interval: "hour", missing: "gap" })).toThrow(TOO_MANY_PERIODS);
    expect(fillDateGaps(rows, { interval: "day", missing: "gap" })).toHaveLength(732);
  });
});

describe("decomposeSeries", () => {
  const months = (count: number, value: (index: number) => number | null) =>
    Array.from({ length: count }, (_, index) => monthRow(new Date(Date.UTC(2020, index, 1)).toISOString(), value(index)));

  it("asks for two cycles", () => {
    expect(() => decomposeSeries(months(23, () => 1), 12)).toThrow("La descomposición necesita al menos 24 intervalos (12 por ciclo).");
    expect(tooShortMessage(2)).toBe("La descomposición necesita al menos 4 intervalos (2 por ciclo).");
  });

  it("refuses gaps", () => {
    expect(() => decomposeSeries(months(24, (i) => (i === 5 ? null : i)), 12)).toThrow(MEASURE_GAPS);
  });

  it("splits a trend and a repeating pattern", () => {
    const pattern = [1, -1, 2, -2];
    const rows = decomposeSeries(months(12, (i) => i + pattern[i % 4]!), 4);
    expect(rows).toHaveLength(48);
    expect(rows.slice(0, 4).map((row) => row.series)).toEqual(["Observada", "Tendencia", "Estacionalidad", "Residuo"]);
    const trend = rows.filter((row) => row.series === "Tendencia");
    expect(trend[0]!.y).toBeNull();
    expect(trend[0]!.y1).toBe(0);
    expect(trend[4]!.y).toBeCloseTo(4);
    const seasonal = rows.filter((row) => row.series === "Estacionalidad").slice(0, 4).map((row) => row.y!);
    seasonal.forEach((value, index) => expect(value).toBeCloseTo(pattern[index]!));
    rows.filter((row) => row.series === "Residuo" && row.y !== null).forEach((row) => expect(row.y!).toBeCloseTo(0));
  });

  it("uses the window mean for an odd cycle", () => {
    const rows = decomposeSeries(months(6, (i) => i * 3), 3);
    const trend = rows.filter((row) => row.series === "Tendencia").map((row) => row.y);
    expect(trend).toEqual([null, 3, 6, 9, 12, null]);
  });
});
