// The chart configuration: one plain JSON value per chart, stored in the saved
// view. Every edit returns a new object.
import type { Binning, DateComponent, Interval, PlotSort, VariableKind } from "../../api/types";
import { isCountMode, isCountStatistic, isPointKind, isSegmentKind, needsNumericColumn, type PlotKind, type PlotStatistic } from "./kinds";
import { validatePlotConfig } from "./validate";

export interface PlotColumn {
  id: string;
  name: string;
  kind: VariableKind;
}

export interface PlotAxis {
  title: string;
  showTitle: boolean;
  format: string;
  log: boolean;
  zero: boolean;
  grid: boolean;
  ticks: number;
  customTicks: string;
  rotation: number;
  labelWidth: number;
  labelSeparation: number;
  binLabel: "range" | "start" | "end";
  min?: number;
  max?: number;
}

export interface PlotAnnotation {
  id: string;
  kind: "x" | "y" | "text";
  value: number;
  end?: number;
  label: string;
  x: number;
  y: number;
  color: string;
}

export interface PlotConfig {
  kind: PlotKind;
  x: string;
  y: string;
  color: string;
  size: string;
  cell: string;
  tableRows: string[];
  tableColumns: string[];
  tableValues: string[];
  multipleY: string[];
  stat: PlotStatistic;
  percentile: number;
  statisticValue: string;
  xBinning: Binning;
  yBinning: Binning;
  colorBinning: Binning;
  bins: number;
  binsY: number;
  binsColor: number;
  interval: Interval;
  intervalY: Interval;
  intervalColor: Interval;
  dateComponent: DateComponent | "";
  includeMissing: boolean;
  sort: PlotSort;
  descending: boolean;
  sortY: PlotSort;
  descendingY: boolean;
  horizontal: boolean;
  palette: "tableau10" | "category10" | "blues" | "viridis" | "magma" | "redblue";
  reversePalette: boolean;
  singleColor: string;
  categoryColors: Record<string, string>;
  opacity: number;
  background: string;
  theme: "light" | "dark" | "paper";
  title: string;
  subtitle: string;
  description: string;
  footer: string;
  showTitle: boolean;
  showSubtitle: boolean;
  showDescription: boolean;
  showFooter: boolean;
  labels: boolean;
  showCount: boolean;
  showChange: boolean;
  showTotals: boolean;
  labelPosition: "outside" | "inside";
  labelAlign: "left" | "center" | "right";
  numberFormat: string;
  tooltip: boolean;
  tooltipColumns: string[];
  legend: boolean;
  xAxis: PlotAxis;
  yAxis: PlotAxis;
  interpolation: "linear" | "monotone" | "step" | "basis";
  lineWidth: number;
  dashed: boolean;
  markers: boolean;
  missing: "gap" | "zero" | "connect";
  zerosMissing: boolean;
  innerPadding: number;
  outerPadding: number;
  pointMin: number;
  pointMax: number;
  boxStyle: "quartiles" | "iqr" | "extent" | "deviation";
  regression: boolean;
  correlation: boolean;
  period: number;
  sharedSeasonalScale: boolean;
  pageSize: number;
  hideIndex: boolean;
  cellStyle: "plain" | "heat" | "bars";
  height: number;
  width?: number;
  annotations: PlotAnnotation[];
  linkFilters: boolean;
}

export function defaultPlotAxis(axis: "x" | "y"): PlotAxis {
  return {
    title: "",
    showTitle: true,
    format: axis === "x" ? "auto" : "~s",
    log: false,
    zero: axis === "y",
    grid: true,
    ticks: 6,
    customTicks: "",
    rotation: 0,
    labelWidth: 110,
    labelSeparation: 6,
    binLabel: "end",
  };
}

export const columnById = (columns: readonly PlotColumn[], id: string): PlotColumn | undefined =>
  id === "" ? undefined : columns.find((column) => column.id === id);

const kindOf = (columns: readonly PlotColumn[], id: string): VariableKind | undefined => columnById(columns, id)?.kind;

function binningFor(kind: VariableKind | undefined): Binning {
  if (kind === "numeric") return "width";
  if (kind === "date") return "date";
  return "exact";
}

export function defaultPlotConfig(kind: PlotKind, columns: readonly PlotColumn[], staged: readonly string[] = []): PlotConfig {
  const stagedColumns = staged.map((id) => columnById(columns, id)).filter((column): column is PlotColumn => !!column);
  const numeric = columns.filter((column) => column.kind === "numeric");
  const firstOfKind = (wanted: VariableKind) => columns.find((column) => column.kind === wanted);
  const xColumn =
    stagedColumns[0] ??
    (isPointKind(kind) ? numeric[0] : undefined) ??
    firstOfKind("date") ??
    firstOfKind("categorical") ??
    columns[0];
  const x = xColumn?.id ?? "";
  const measure =
    stagedColumns.find((column) => column.kind === "numeric" && column.id !== x)?.id ??
    numeric.find((column) => column.id !== x)?.id ??
    numeric[0]?.id ??
    "";
  const segment =
    stagedColumns.find((column) => column.id !== x && column.id !== measure)?.id ??
    columns.find((column) => ["categorical", "boolean", "text"].includes(column.kind) && column.id !== x)?.id ??
    "";
  const size = numeric.find((column) => column.id !== x && column.id !== measure)?.id ?? measure;
  const measuredKind = isPointKind(kind) || kind === "box" || kind === "seasonal";
  return {
    kind,
    x,
    y: measuredKind ? measure : "",
    color: isSegmentKind(kind) ? segment : "",
    size,
    cell: "",
    tableRows: x ? [x] : [],
    tableColumns: segment ? [segment] : [],
    tableValues: [],
    multipleY: numeric.filter((column) => column.id !== x).slice(0, 3).map((column) => column.id),
    stat: kind === "box" || kind === "seasonal" || kind === "multipleLine" ? "mean" : "count",
    percentile: 90,
    statisticValue: "",
    xBinning: binningFor(xColumn?.kind),
    yBinning: "width",
    colorBinning: "exact",
    bins: 24,
    binsY: 16,
    binsColor: 8,
    interval: "month",
    intervalY: "month",
    intervalColor: "month",
    dateComponent: "",
    includeMissing: false,
    sort: "natural",
    descending: false,
    sortY: "natural",
    descendingY: false,
    horizontal: false,
    palette: "tableau10",
    reversePalette: false,
    singleColor: "#3478f6",
    categoryColors: {},
    opacity: kind.toLowerCase().includes("bar") ? 1 : 0.85,
    background: "#ffffff",
    theme: "light",
    title: "",
    subtitle: "",
    description: "",
    footer: "",
    showTitle: true,
    showSubtitle: true,
    showDescription: false,
    showFooter: false,
    labels: false,
    showCount: false,
    showChange: false,
    showTotals: false,
    labelPosition: "outside",
    labelAlign: "center",
    numberFormat: ",.2f",
    tooltip: true,
    tooltipColumns: [],
    legend: true,
    xAxis: defaultPlotAxis("x"),
    yAxis: defaultPlotAxis("y"),
    interpolation: "linear",
    lineWidth: 2,
    dashed: false,
    markers: true,
    missing: "gap",
    zerosMissing: false,
    innerPadding: 0.18,
    outerPadding: 0.1,
    pointMin: 5,
    pointMax: 24,
    boxStyle: "iqr",
    regression: false,
    correlation: true,
    period: 12,
    sharedSeasonalScale: false,
    pageSize: 25,
    hideIndex: false,
    cellStyle: "plain",
    height: 430,
    annotations: [],
    linkFilters: true,
  };
}

// Keeps `stat` within the statistics the configuration's mode offers; applied
// whenever the kind, Y or statistic of the edited chart changes.
export function repairStatistic(config: PlotConfig): PlotConfig {
  const counting = isCountMode(config);
  if (counting && !isCountStatistic(config.stat)) return { ...config, stat: "count" };
  if (!counting && (config.stat === "relativeCount" || config.stat === "cumulativeCount")) return { ...config, stat: "count" };
  return config;
}

// A chart whose kind changed keeps what the new kind can use. The statistic is
// computed over the new kind's measured column (a heat map measures `cell`,
// not `y`): when that column cannot give it, the statistic falls back as
// choosing the column would, to a row count without a column, to the
// non-empty values of a column that is not numeric.
export function fitKind(config: PlotConfig, columns: readonly PlotColumn[]): PlotConfig {
  if (config.kind === "table" || config.kind === "box" || config.kind === "multipleLine" || isPointKind(config.kind)) return config;
  if (!needsNumericColumn(config.stat)) return config;
  const measured = config.kind === "heatmap" ? config.cell : config.y;
  if (measured === "") return config.kind === "heatmap" ? { ...config, stat: "count" } : config;
  return kindOf(columns, measured) === "numeric" ? config : { ...config, stat: "valid" };
}

export function assignAxisVariable(config: PlotConfig, columns: readonly PlotColumn[], axis: "x" | "y", id: string): PlotConfig {
  const kind = kindOf(columns, id);
  if (axis === "x") {
    return { ...config, x: id, xBinning: binningFor(kind), xAxis: { ...config.xAxis, format: "auto" } };
  }
  if (config.kind === "heatmap") {
    return { ...config, y: id, yBinning: binningFor(kind), yAxis: { ...config.yAxis, format: kind === "date" ? "%b %Y" : "~s" } };
  }
  if (isPointKind(config.kind)) return { ...config, y: id };
  if (id === "") return { ...config, y: "", stat: "count" };
  if (isCountStatistic(config.stat)) return { ...config, y: id, stat: kind === "numeric" ? "mean" : "valid" };
  return { ...config, y: id };
}

export function swapPlotAxes(config: PlotConfig, columns: readonly PlotColumn[]): PlotConfig | null {
  if (config.y === "" || ["table", "multipleLine", "seasonal"].includes(config.kind)) return null;
  const swapped: PlotConfig = {
    ...config,
    x: config.y,
    y: config.x,
    xBinning: config.yBinning,
    yBinning: config.xBinning,
    bins: config.binsY,
    binsY: config.bins,
    interval: config.intervalY,
    intervalY: config.interval,
    xAxis: config.yAxis,
    yAxis: config.xAxis,
    dateComponent: "",
  };
  return validatePlotConfig(swapped, columns) === null ? swapped : null;
}
