// From the rows of a `query_plot` answer to the rows a chart draws: measures
// parsed, labels made, box geometry chosen, counts made relative or
// cumulative, stacks computed and changes measured.
import type { JsonValue, PlotResult } from "../../api/types";
import { getPreferences } from "../../preferences/preferences";
import { columnById, type PlotColumn, type PlotConfig } from "../model/config";
import { isCountMode, isPointKind, isSegmentKind, isStackedKind } from "../model/kinds";
import { fillEmptyBins } from "./emptyBins";
import type { PlotRow } from "./plotRow";
import { finiteNumber, instantOf, measureNumber, valueText } from "./values";

type Locale = "es-ES" | "en-US";

export const textCollator = new Intl.Collator("es", { numeric: true });

function measureCount(row: Record<string, JsonValue>): number {
  let count = 0;
  while (Object.prototype.hasOwnProperty.call(row, `m${count}`)) count += 1;
  return count;
}

// The label of a dimension value and the end of its interval.
export function intervalLabel(start: unknown, end: unknown, locale: Locale = getPreferences().locale): string {
  if (end === null || end === undefined || end === start) return valueText(start);
  const format = new Intl.NumberFormat(locale, { maximumSignificantDigits: 5 });
  const bound = (value: unknown) =>
    typeof value === "number" ? format.format(value) : valueText(value).replace("T", " ").replace(/ 00:00:00$/, "");
  return `${bound(start)} – ${bound(end)}`;
}

export const isDateX = (config: PlotConfig, columns: readonly PlotColumn[]): boolean =>
  columnById(columns, config.x)?.kind === "date" && config.dateComponent === "";

function seriesOf(config: PlotConfig, columns: readonly PlotColumn[], row: Record<string, JsonValue>, position: number): string {
  if (config.kind === "multipleLine") {
    const id = config.multipleY[position] ?? "";
    return columnById(columns, id)?.name ?? id;
  }
  if (isPointKind(config.kind)) return config.color !== "" ? valueText(row.d2) : "";
  if (isSegmentKind(config.kind)) return valueText(row.d1);
  return "";
}

interface BoxGeometry {
  low: number | null;
  high: number | null;
  median: number | null;
  q1: number | null;
  q3: number | null;
}

function boxGeometry(config: PlotConfig, row: Record<string, JsonValue>): BoxGeometry {
  const [q1, median, q3, min, max, mean, deviation] = [0, 1, 2, 3, 4, 5, 6].map((index) => measureNumber(row[`m${index}`]));
  if (config.boxStyle === "deviation") {
    if (mean === null) return { low: null, high: null, median: null, q1: null, q3: null };
    const spread = deviation ?? 0;
    return { low: mean - spread, high: mean + spread, median: mean, q1: mean - spread, q3: mean + spread };
  }
  if (config.boxStyle === "extent") return { low: min, high: max, median, q1, q3 };
  const whisker = q1 === null || q3 === null ? 0 : 1.5 * (q3 - q1);
  const low = q1 === null ? min : min === null ? q1 - whisker : Math.max(min, q1 - whisker);
  const high = q3 === null ? max : max === null ? q3 + whisker : Math.min(max, q3 + whisker);
  return { low, high, median, q1, q3 };
}

function xValue(config: PlotConfig, columns: readonly PlotColumn[], d0: JsonValue | undefined): number | string {
  const text = typeof d0 === "string" ? d0.replace(" ", "T") : d0;
  if (isDateX(config, columns)) return instantOf(text);
  const column = columnById(columns, config.x);
  if (column?.kind === "numeric" || isPointKind(config.kind)) {
    if (typeof d0 === "number") return d0;
    // Point values travel as decimal texts so that large integers keep their digits.
    if (isPointKind(config.kind)) {
      const number = finiteNumber(d0);
      if (number !== null) return number;
    }
  }
  return typeof text === "string" ? text : valueText(d0);
}

function compareX(a: PlotRow, b: PlotRow): number {
  if (typeof a.x === "number" && typeof b.x === "number") return a.x - b.x;
  return textCollator.compare(String(a.x), String(b.x));
}

export function shapePlotRows(config: PlotConfig, result: PlotResult, columns: readonly PlotColumn[], locale?: Locale): PlotRow[] {
  const points = isPointKind(config.kind);
  const positions = config.kind === "multipleLine" ? config.multipleY.length : 1;
  const rows: PlotRow[] = [];
  for (const source of fillEmptyBins(config, result.rows, columns, result.truncated)) {
    const last = measureCount(source) - 1;
    for (let position = 0; position < positions; position += 1) {
      let measure = measureNumber(points ? source.d1 : source[`m${position}`]);
      if (config.zerosMissing && measure === 0) measure = null;
      if (config.missing === "zero" && measure === null) measure = 0;
      const box = config.kind === "box" ? boxGeometry(config, source) : { low: null, high: null, median: null, q1: null, q3: null };
      const size = finiteNumber(source.d3);
      rows.push({
        ...source,
        ...box,
        x: xValue(config, columns, source.d0),
        category: intervalLabel(source.d0, source.d0End, locale),
        y: measure,
        series: seriesOf(config, columns, source, position),
        size: points && size !== null ? Math.abs(size) : 1,
        count: points || last < 0 ? 0 : (measureNumber(source[`m${last}`]) ?? 0),
        y0: 0,
        y1: measure ?? 0,
        change: null,
      });
    }
  }
  const totals = new Map<string, number>();
  const categoryTotals = () => {
    totals.clear();
    for (const row of rows) totals.set(row.category, (totals.get(row.category) ?? 0) + (row.y ?? 0));
  };
  categoryTotals();
  const order =
    config.sort === "value"
      ? (a: PlotRow, b: PlotRow) => (totals.get(a.category) ?? 0) - (totals.get(b.category) ?? 0)
      : config.sort === "count"
        ? (a: PlotRow, b: PlotRow) => a.count - b.count
        : compareX;
  rows.sort(config.descending ? (a, b) => order(b, a) : order);

  const counting = isCountMode(config);
  if (counting && config.stat === "relativeCount") {
    const plotted = result.plottedRows;
    for (const row of rows) {
      row.y = row.y === null ? null : plotted === 0 ? 0 : row.y / plotted;
      row.y1 = plotted === 0 ? 0 : row.y1 / plotted;
    }
  } else if (counting && config.stat === "cumulativeCount") {
    const sums = new Map<string, number>();
    for (const row of rows) {
      const sum = (sums.get(row.series) ?? 0) + (row.y ?? 0);
      sums.set(row.series, sum);
      row.y = sum;
      row.y1 = sum;
    }
  }

  if (isStackedKind(config.kind)) {
    if (config.kind.startsWith("percent") && !(counting && config.stat !== "count")) {
      categoryTotals();
      for (const row of rows) {
        const total = totals.get(row.category) ?? 0;
        if (row.y !== null) row.y = total === 0 ? 0 : row.y / total;
      }
    }
    const positive = new Map<string, number>();
    const negative = new Map<string, number>();
    for (const row of rows) {
      const value = row.y ?? 0;
      const stack = value < 0 ? negative : positive;
      const base = stack.get(row.category) ?? 0;
      row.y0 = base;
      row.y1 = base + value;
      stack.set(row.category, row.y1);
    }
  }

  const previous = new Map<string, number>();
  for (const row of rows) {
    const before = previous.get(row.series);
    if (row.y !== null) {
      if (before !== undefined && before !== 0) row.change = (row.y - before) / Math.abs(before);
      previous.set(row.series, row.y);
    }
  }
  return rows;
}
