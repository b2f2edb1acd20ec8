// What the chart builder derives once from a configuration and its rows.
import type { PlotResult } from "../../api/types";
import { getPreferences } from "../../preferences/preferences";
import { columnById, type PlotColumn, type PlotConfig } from "../model/config";
import { isAreaKind, isBarFamily, isCountMode, isLineKind, isPointKind, isSegmentKind, isStackedKind } from "../model/kinds";
import type { PlotRow } from "../shaping/plotRow";
import { isDateX } from "../shaping/shapeRows";
import type { Locale } from "./format";

export interface SpecContext {
  config: PlotConfig;
  rows: readonly PlotRow[];
  columns: readonly PlotColumn[];
  result: PlotResult | null;
  width: number;
  height: number;
  locale: Locale;
  points: boolean;
  lineOrArea: boolean;
  continuousX: boolean;
  dateX: boolean;
  horizontal: boolean;
  stacked: boolean;
  percent: boolean;
  counting: boolean;
  seriesColors: boolean;
  numericColor: boolean;
  dense: boolean;
  colors: { text: string; domain: string; grid: string };
}

export function specContext(
  config: PlotConfig,
  rows: readonly PlotRow[],
  columns: readonly PlotColumn[],
  result: PlotResult | null,
  width: number,
  height: number,
  locale: Locale = getPreferences().locale,
): SpecContext {
  const points = isPointKind(config.kind);
  const lineOrArea = isLineKind(config.kind) || isAreaKind(config.kind);
  const counting = isCountMode(config);
  const horizontal = config.horizontal && (isBarFamily(config.kind) || config.kind === "box");
  const xKind = columnById(columns, config.x)?.kind;
  const categories = new Set(rows.map((row) => row.category)).size;
  const dense =
    isBarFamily(config.kind) && xKind === "numeric" && config.xBinning === "exact" && categories > (horizontal ? height : width) / 3;
  const dark = config.theme === "dark";
  return {
    config,
    rows,
    columns,
    result,
    width,
    height,
    locale,
    points,
    lineOrArea,
    continuousX: points || (lineOrArea && typeof rows[0]?.x === "number"),
    dateX: isDateX(config, columns),
    horizontal,
    stacked: isStackedKind(config.kind),
    percent: config.kind.startsWith("percent") && !(counting && config.stat !== "count"),
    counting,
    seriesColors: isSegmentKind(config.kind) || config.kind === "multipleLine" || config.kind === "seasonal",
    numericColor: points && columnById(columns, config.color)?.kind === "numeric",
    dense,
    colors: dark
      ? { text: "#e6e5e3", domain: "#ffffff16", grid: "#ffffff1a" }
      : { text: "#494744", domain: "#00000010", grid: "#00000014" },
  };
}

export const columnName = (context: SpecContext, id: string): string => columnById(context.columns, id)?.name ?? id;

// The relative-count and percent charts show shares.
export const showsShares = (context: SpecContext): boolean =>
  context.percent || (context.counting && context.config.stat === "relativeCount");
