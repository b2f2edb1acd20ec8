// The rows a built chart holds: those that can be drawn, each with its
// category, colour value, custom colour, heatmap row key and tooltip.
import type { JsonValue } from "../../api/types";
import { t } from "../../preferences/translate";
import { columnById } from "../model/config";
import { isBubbleKind } from "../model/kinds";
import { PlotShapeError, type PlotRow } from "../shaping/plotRow";
import { intervalLabel } from "../shaping/shapeRows";
import { finiteNumber, instantOf, localeNumberText, valueText } from "../shaping/values";
import { utcFormatText } from "../timeText";
import { columnName, type SpecContext } from "./context";
import { bandUnit, dateFormat, formatBound, numericBands, PRESET_FORMATS } from "./format";

export const NEGATIVE_SHARES = "Las proporciones apiladas necesitan medidas no negativas.";

export interface VisibleRow extends PlotRow {
  colorValue: number | string | null;
  customColor: string | null;
  heatY: string;
  tooltip: Record<string, string>;
}

function drawable(context: SpecContext, row: PlotRow): boolean {
  const { xAxis, yAxis } = context.config;
  if (context.points && (typeof row.x !== "number" || row.y === null)) return false;
  if (xAxis.log && context.continuousX && !(typeof row.x === "number" && row.x > 0)) return false;
  if (yAxis.log && !((row.y ?? 0) > 0)) return false;
  return true;
}

function valueEntry(context: SpecContext, row: PlotRow): [string, string] {
  const { config, locale } = context;
  if (context.counting && config.stat === "relativeCount") {
    const share = new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 1 }).format(row.y ?? 0);
    return [t("Recuento relativo (total)"), share];
  }
  if (context.counting && config.stat === "cumulativeCount") {
    return [t("Suma acumulada"), new Intl.NumberFormat(locale).format(row.y ?? 0)];
  }
  const measure = config.kind === "multipleLine" ? row.y : row.m0;
  return [t("Valor"), localeNumberText(measure, locale)];
}

type BoundText = (value: unknown) => string;

// The bounds of an interval of X as its axis writes them, in the interface's
// language: a date in the axis's date format, a number in its number format
// with the unit the axis labels share. Null where only Vega can apply the
// axis's format (a format of the user's own): the bounds then read as any
// other value.
function boundText(context: SpecContext, rows: readonly PlotRow[]): BoundText | null {
  const { config, locale } = context;
  const axis = config.xAxis;
  if (context.dateX) {
    const format = dateFormat(axis.format, config.interval);
    return (value) => {
      const instant = instantOf(value);
      return Number.isFinite(instant) ? utcFormatText(instant, format, locale) : valueText(value);
    };
  }
  if (columnById(context.columns, config.x)?.kind !== "numeric" || !PRESET_FORMATS.includes(axis.format)) return null;
  const unit = bandUnit(numericBands(rows).map(({ start, end }) => [start, end]));
  return (value) =>
    typeof value === "number" && Number.isFinite(value) ? formatBound(value, axis.format, unit, locale) : localeNumberText(value, locale);
}

function tooltipOf(context: SpecContext, row: PlotRow, bound: BoundText | null): Record<string, string> {
  const { config, locale } = context;
  // Values of numeric variables read in the interface's locale; others (texts,
  // categories, dates) as they came.
  const dimension = (id: string, value: unknown) =>
    columnById(context.columns, id)?.kind === "numeric" ? localeNumberText(value, locale) : valueText(value);
  const interval = row.d0End !== undefined && row.d0End !== null;
  const xText = (value: unknown) => (interval && bound ? bound(value) : dimension(config.x, value));
  const entries: [string, string][] = [[columnName(context, config.x), xText(row.d0)]];
  if (interval) entries.push([t("Hasta"), xText(row.d0End)]);
  if (context.points) {
    entries.push([columnName(context, config.y), dimension(config.y, row.d1)]);
    if (config.color !== "") entries.push([columnName(context, config.color), dimension(config.color, row.d2)]);
    if (isBubbleKind(config.kind)) entries.push([columnName(context, config.size), dimension(config.size, row.d3)]);
    config.tooltipColumns.forEach((id, index) => entries.push([columnName(context, id), dimension(id, row[`d${index + 4}`])]));
    entries.push([t("Fila"), valueText(row.id)]);
  } else if (config.kind === "box") {
    const captions = ["P25", "Mediana", "P75", "Mínimo", "Máximo", "Media", "Desviación"];
    captions.forEach((caption, index) => entries.push([t(caption), localeNumberText(row[`m${index}`], locale)]));
  } else {
    entries.push(valueEntry(context, row));
    if (config.kind === "heatmap") entries.push([columnName(context, config.y), dimension(config.y, row.d1)]);
    if (row.series !== "") entries.push([t("Serie"), t(row.series)]);
    entries.push([t("Filas"), localeNumberText(row.count, locale)]);
  }
  // Captions are user texts (column names): kept as own data properties only.
  const tooltip: Record<string, string> = Object.create(null) as Record<string, string>;
  for (const [caption, text] of entries) if (!(caption in tooltip)) tooltip[caption] = text;
  return { ...tooltip };
}

export function visibleRows(context: SpecContext): VisibleRow[] {
  const { config } = context;
  if (context.percent && context.rows.some((row) => (row.y ?? 0) < 0)) {
    throw new PlotShapeError(NEGATIVE_SHARES);
  }
  const heatDate = config.kind === "heatmap" && columnById(context.columns, config.y)?.kind === "date";
  const colors = config.categoryColors;
  const drawn = context.rows
    .filter((row) => drawable(context, row))
    .filter((row) => !(config.missing === "connect" && row.y === null));
  const bound = boundText(context, drawn);
  return drawn.map((row) => ({
      ...row,
      category: context.dateX ? String(row.x) : row.category,
      colorValue: context.numericColor ? finiteNumber(row.d2) : row.series,
      customColor: Object.prototype.hasOwnProperty.call(colors, row.series) ? (colors[row.series] ?? null) : null,
      heatY: heatDate ? String(instantOf(typeof row.d1 === "string" ? row.d1 : (row.d1 as JsonValue))) : intervalLabel(row.d1, row.d1End, context.locale),
      tooltip: tooltipOf(context, row, bound),
    }));
}
