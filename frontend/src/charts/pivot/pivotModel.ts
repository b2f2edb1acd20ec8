// The pivot table's groups, cells, totals, sort and number formats, read
// from `query_plot` results in their order.
import type { PlotResult } from "../../api/types";
import { bandLabels, PRESET_FORMATS, type Locale } from "../builder/format";
import { columnById, type PlotColumn, type PlotConfig } from "../model/config";
import { isCountStatistic } from "../model/kinds";
import { measureNumber, valueText } from "../shaping/values";

type ResultRow = PlotResult["rows"][number];

export const COLUMN_PAGE_SIZE = 30;

export interface PivotTotals {
  rows?: PlotResult | null;
  columns?: PlotResult | null;
  grand?: PlotResult | null;
}

export interface PivotModel {
  rowCount: number;
  columnCount: number;
  measures: number;
  rowKeys: string[];
  rowGroups: Map<string, ResultRow>;
  columnKeys: string[];
  columnGroups: Map<string, ResultRow>;
  cells: Map<string, ResultRow>;
  largest: number;
  rowTotals: Map<string, ResultRow>;
  columnTotals: Map<string, ResultRow>;
  grand: ResultRow | null;
}

export interface PivotSort {
  column: string;
  measure: number;
  descending: boolean;
}

const fields = (row: ResultRow, start: number, count: number) =>
  JSON.stringify(Array.from({ length: count }, (_, index) => row[`d${start + index}`] ?? null));

export const cellKey = (rowKey: string, columnKey: string) => `${rowKey}\u0000${columnKey}`;

export function pivotModel(config: PlotConfig, result: PlotResult, totals: PivotTotals | null): PivotModel {
  const rowCount = config.tableRows.length;
  const columnCount = config.tableColumns.length;
  const measures = Math.max(1, config.tableValues.length);
  const model: PivotModel = {
    rowCount,
    columnCount,
    measures,
    rowKeys: [],
    rowGroups: new Map(),
    columnKeys: [],
    columnGroups: new Map(),
    cells: new Map(),
    largest: 0,
    rowTotals: new Map(),
    columnTotals: new Map(),
    grand: null,
  };
  for (const row of result.rows) {
    const rowKey = fields(row, 0, rowCount);
    const columnKey = fields(row, rowCount, columnCount);
    if (!model.rowGroups.has(rowKey)) {
      model.rowGroups.set(rowKey, row);
      model.rowKeys.push(rowKey);
    }
    if (!model.columnGroups.has(columnKey)) {
      model.columnGroups.set(columnKey, row);
      model.columnKeys.push(columnKey);
    }
    model.cells.set(cellKey(rowKey, columnKey), row);
    for (let measure = 0; measure < measures; measure += 1) {
      const value = measureNumber(row[`m${measure}`]);
      if (value !== null) model.largest = Math.max(model.largest, Math.abs(value));
    }
  }
  // The column totals carry the column values at the same positions as the main rows.
  for (const row of totals?.rows?.rows ?? []) model.rowTotals.set(fields(row, 0, rowCount), row);
  for (const row of totals?.columns?.rows ?? []) model.columnTotals.set(fields(row, rowCount, columnCount), row);
  model.grand = totals?.grand?.rows[0] ?? null;
  return model;
}

export function sortedRowKeys(model: PivotModel, sort: PivotSort | null): string[] {
  if (!sort) return model.rowKeys;
  const valueOf = (rowKey: string) =>
    measureNumber(model.cells.get(cellKey(rowKey, sort.column))?.[`m${sort.measure}`]) ?? Number.NEGATIVE_INFINITY;
  const sign = sort.descending ? -1 : 1;
  return [...model.rowKeys].sort((a, b) => {
    const left = valueOf(a);
    const right = valueOf(b);
    return left === right ? 0 : left < right ? -sign : sign;
  });
}

export function nextSort(current: PivotSort | null, column: string, measure: number): PivotSort {
  if (current && current.column === column && current.measure === measure) return { ...current, descending: !current.descending };
  return { column, measure, descending: true };
}

const SAFE = Number.MAX_SAFE_INTEGER;
const INTEGER = /^-?\d+$/;
const WHOLE_STATISTICS: readonly string[] = ["valid", "distinct", "countWhere"];

// Whether the pivot's values count rows or values: a row count (no value
// column, or a count statistic) and the counts of valid, distinct or matching
// values are whole numbers, shown without decimals.
export function pivotCountsWholeNumbers(config: PlotConfig): boolean {
  return config.tableValues.length === 0 || isCountStatistic(config.stat) || WHOLE_STATISTICS.includes(config.stat);
}

export function formatPivotValue(value: unknown, format: string, locale: string, whole = false): string {
  const number = measureNumber(value);
  if (number === null) return "—";
  if (typeof value === "string" && INTEGER.test(value.trim()) && Math.abs(number) > SAFE) return value;
  if (typeof value === "number" && Number.isInteger(value) && Math.abs(value) > SAFE) return String(value);
  if (format.includes("%")) return new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 1 }).format(number);
  if (format.includes("~s")) return new Intl.NumberFormat(locale, { notation: "compact", maximumFractionDigits: 1 }).format(number);
  if (format.includes("e")) return new Intl.NumberFormat(locale, { notation: "scientific", maximumFractionDigits: 3 }).format(number);
  if (format.includes(".0") || whole) return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(number);
  return new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(number);
}

export const heatPercent = (value: number, largest: number) => (largest > 0 ? Math.round((36 * Math.abs(value)) / largest) : 0);

// The text of each group value: a binned number reads as the chart's X axis
// writes its bands (the axis's format and interval label, in the interface's
// locale, over the same unit for every band of the dimension); any other value
// as it is. The pivot's dimensions are binned as the X axis, so they share its
// settings; a format only Vega can apply falls back to the automatic one, as
// the table is drawn without Vega.
export function pivotDimensionText(
  config: PlotConfig,
  columns: readonly PlotColumn[],
  rows: readonly ResultRow[],
  locale: Locale,
): (row: ResultRow, index: number) => string {
  const ids = [...config.tableRows, ...config.tableColumns];
  const format = PRESET_FORMATS.includes(config.xAxis.format) ? config.xAxis.format : "auto";
  const labels = ids.map((id, index) => {
    if (columnById(columns, id)?.kind !== "numeric") return null;
    const bands = new Map<string, { category: string; start: number; end: number }>();
    for (const row of rows) {
      const start = measureNumber(row[`d${index}`]);
      const end = measureNumber(row[`d${index}End`]);
      if (start === null || end === null) continue;
      const category = valueText(row[`d${index}`]);
      if (!bands.has(category)) bands.set(category, { category, start, end });
    }
    if (bands.size === 0) return null;
    return new Map(bandLabels([...bands.values()], format, config.xAxis.binLabel, locale).map(({ category, label }) => [category, label]));
  });
  return (row, index) => {
    const text = valueText(row[`d${index}`]);
    return labels[index]?.get(text) ?? text;
  };
}
