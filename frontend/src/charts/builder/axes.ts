// The X and Y axes: orientation, colours, titles and label formats.
import { t } from "../../preferences/translate";
import { columnById, type PlotAxis } from "../model/config";
import { columnName, showsShares, type SpecContext } from "./context";
import { bandLabels, dateFormat, expressionString, formattedChain, labelChain, numericBands, PRESET_FORMATS } from "./format";
import type { VisibleRow } from "./visibleRows";

type Spec = Record<string, unknown>;

// The pattern of a D3 number format; any other text would make Vega throw.
const NUMBER_FORMAT = /^(?:(.)?([<>=^]))?([+\-( ])?([$#])?(0)?(\d+)?(,)?(\.\d+)?(~)?([a-z%])?$/i;

export function safeNumberFormat(format: string, fallback = "~s"): string {
  return NUMBER_FORMAT.test(format) ? format : fallback;
}

export function customTicks(text: string): number[] | undefined {
  if (text.trim() === "") return undefined;
  const values = text
    .split(",")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map(Number)
    .filter(Number.isFinite);
  return values;
}

// Vega writes every tick of an SI-prefixed axis in the prefix of its largest
// one, so a zero beside 2k and 4k would read "0k": zero always reads "0".
const ZERO_READS_ZERO = "datum.value === 0 ? '0' : datum.label";

function zeroReadsZero(spec: Spec): Spec {
  if (typeof spec.format === "string" && spec.format.endsWith("s")) spec.encode = { labels: { update: { text: { signal: ZERO_READS_ZERO } } } };
  return spec;
}

function yTitle(context: SpecContext): string {
  const { config } = context;
  if (config.kind === "heatmap") return columnName(context, config.y);
  if (context.counting && config.stat === "relativeCount") return t("Recuento relativo (total)");
  if (context.counting && config.stat === "cumulativeCount") return t("Suma acumulada");
  if (context.percent) return t("Proporción");
  // A row count reads no values of Y, whatever variable stands there.
  return config.y !== "" && config.stat !== "count" ? columnName(context, config.y) : t("Filas");
}

function baseAxis(context: SpecContext, axis: PlotAxis, scale: string, orient: string, title: string, dense: boolean): Spec {
  const { colors } = context;
  const spec: Spec = {
    scale,
    orient,
    grid: axis.grid && !dense,
    ticks: !dense,
    gridColor: colors.grid,
    domainColor: colors.domain,
    tickColor: colors.domain,
    labelColor: colors.text,
    titleColor: colors.text,
    labelFont: "-apple-system",
    titleFont: "-apple-system",
    titleFontWeight: 500,
    labelLimit: axis.labelWidth,
    labelAngle: axis.rotation,
    tickCount: axis.ticks,
    labelOverlap: "greedy",
    labelSeparation: axis.labelSeparation ?? 6,
    labelBound: true,
  };
  if (axis.showTitle) spec.title = axis.title !== "" ? axis.title : title;
  const ticks = customTicks(axis.customTicks);
  if (ticks) spec.values = ticks;
  return spec;
}

function xAxis(context: SpecContext, rows: readonly VisibleRow[]): Spec {
  const { config } = context;
  const axis = config.xAxis;
  const orient = context.horizontal ? "left" : "bottom";
  const spec = baseAxis(context, axis, "x", orient, columnName(context, config.x), context.dense);
  const fmt = dateFormat(axis.format, config.interval);
  if (context.continuousX) {
    if (context.dateX) {
      spec.format = fmt;
      spec.formatType = "utc";
    } else spec.format = axis.format === "auto" || axis.format.startsWith("%") ? "~s" : safeNumberFormat(axis.format);
    return context.dateX ? spec : zeroReadsZero(spec);
  }
  if (context.dateX) {
    spec.encode = { labels: { update: { text: { signal: `utcFormat(toNumber(datum.value), ${expressionString(fmt)})` } } } };
    return spec;
  }
  const numeric = columnById(context.columns, config.x)?.kind === "numeric";
  const intervals = numeric ? numericBands(rows) : [];
  if (intervals.length > 0) {
    const chain = PRESET_FORMATS.includes(axis.format)
      ? labelChain(bandLabels(intervals, axis.format, axis.binLabel, context.locale))
      : formattedChain(intervals, safeNumberFormat(axis.format), axis.binLabel);
    spec.encode = { labels: { update: { text: { signal: chain } } } };
    if (axis.binLabel === "start") spec.bandPosition = 0;
    if (axis.binLabel === "end") spec.bandPosition = 1;
  } else if (numeric) {
    const quoted = expressionString(axis.format === "auto" ? "~s" : safeNumberFormat(axis.format));
    spec.encode = {
      labels: {
        update: { text: { signal: `isFinite(toNumber(datum.value)) ? format(toNumber(datum.value), ${quoted}) : datum.value` } },
      },
    };
  }
  return spec;
}

function yAxis(context: SpecContext): Spec {
  const { config } = context;
  const axis = config.yAxis;
  const spec = baseAxis(context, axis, "y", context.horizontal ? "bottom" : "left", yTitle(context), false);
  if (config.kind === "heatmap") {
    if (columnById(context.columns, config.y)?.kind === "date") {
      const fmt = expressionString(dateFormat(axis.format, config.intervalY));
      spec.encode = { labels: { update: { text: { signal: `utcFormat(toNumber(datum.value), ${fmt})` } } } };
    }
    return spec;
  }
  if (showsShares(context)) spec.format = ".0%";
  else spec.format = axis.format === "auto" || axis.format.startsWith("%") ? "~s" : safeNumberFormat(axis.format);
  // A count of rows or values is a whole number: a chart of few rows has
  // ticks 0, 1, 2, never 0.5.
  if (!showsShares(context) && countsWholeNumbers(config)) spec.tickMinStep = 1;
  return zeroReadsZero(spec);
}

// The statistics whose every value is a count.
const WHOLE_STATISTICS: readonly string[] = ["count", "cumulativeCount", "valid", "distinct", "countWhere"];

// Whether the Y axis measures counts: one statistic of the rows under each
// mark (a box, a set of measures or a heat map's Y of values measures no count).
export function countsWholeNumbers(config: { kind: string; stat: string }): boolean {
  return !["box", "multipleLine", "heatmap"].includes(config.kind) && WHOLE_STATISTICS.includes(config.stat);
}

export function plotAxes(context: SpecContext, rows: readonly VisibleRow[]): Spec[] {
  return [xAxis(context, rows), yAxis(context)];
}
