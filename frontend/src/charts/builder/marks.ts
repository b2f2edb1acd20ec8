// The marks of each chart family; the main mark is named "plotMarks" so the
// chart view can find the row under a click.
import { isBubbleKind } from "../model/kinds";
import { showsShares, type SpecContext } from "./context";
import { expressionString } from "./format";
import { safeNumberFormat } from "./axes";
import type { VisibleRow } from "./visibleRows";

type Spec = Record<string, unknown>;

export function markColor(context: SpecContext): Spec {
  if (context.seriesColors) return { signal: "datum.customColor || scale('color',datum.colorValue)" };
  if (context.config.kind === "heatmap") return { signal: "scale('color',datum.y)" };
  return { value: context.config.singleColor };
}

function opacity(context: SpecContext): number {
  return context.dense ? Math.min(context.config.opacity, 0.75) : context.config.opacity;
}

function common(context: SpecContext): Spec {
  const spec: Spec = { opacity: { value: opacity(context) } };
  if (context.config.tooltip) spec.tooltip = { field: "tooltip" };
  return spec;
}

// The position along X: the field on continuous scales, the band's middle otherwise.
function alongX(context: SpecContext): Spec {
  return context.continuousX ? { scale: "x", field: "x" } : { scale: "x", field: "category", band: 0.5 };
}

function pointMarks(context: SpecContext, rows: readonly VisibleRow[]): Spec[] {
  const { config, result } = context;
  const marks: Spec[] = [
    {
      name: "plotMarks",
      type: "symbol",
      from: { data: "values" },
      encode: {
        update: {
          ...common(context),
          x: { scale: "x", field: "x" },
          y: { scale: "y", field: "y" },
          size: isBubbleKind(config.kind) ? { scale: "size", field: "size" } : { value: config.pointMin ** 2 },
          fill: markColor(context),
          stroke: { value: config.background },
          strokeWidth: { value: 0.4 },
        },
      },
    },
  ];
  const slope = result?.statistics?.slope;
  const intercept = result?.statistics?.intercept;
  if (config.regression && typeof slope === "number" && typeof intercept === "number" && rows.length > 0) {
    const xs = rows.map((row) => Number(row.x));
    const low = Math.min(...xs);
    const high = Math.max(...xs);
    marks.push({
      type: "rule",
      encode: {
        update: {
          x: { scale: "x", value: low },
          x2: { scale: "x", value: high },
          y: { scale: "y", value: slope * low + intercept },
          y2: { scale: "y", value: slope * high + intercept },
          stroke: { value: context.colors.text },
          strokeWidth: { value: 1.5 },
          strokeDash: { value: [5, 4] },
        },
      },
    });
  }
  return marks;
}

// The main rectangles of bars and heatmap cells.
function mainRects(context: SpecContext, geometry: Spec, cornerRadius: number): Spec[] {
  return [
    {
      name: "plotMarks",
      type: "rect",
      from: { data: "values" },
      encode: { update: { ...common(context), ...geometry, fill: markColor(context), cornerRadius: { value: cornerRadius } } },
    },
  ];
}

function heatmapMarks(context: SpecContext): Spec[] {
  const cell = {
    x: { scale: "x", field: "category" },
    width: { scale: "x", band: 1 },
    y: { scale: "y", field: "heatY" },
    height: { scale: "y", band: 1 },
  };
  return mainRects(context, cell, 2);
}

// Box geometry with the band along one channel and the measure along the other.
function boxMarks(context: SpecContext): Spec[] {
  const [band, measure] = context.horizontal ? ["y", "x"] : ["x", "y"];
  const across = (from: number, to: number) => ({
    [band]: { scale: "x", field: "category", band: from },
    [`${band}2`]: { scale: "x", field: "category", band: to },
  });
  const along = (low: string, high: string) => ({
    [measure]: { scale: "y", field: low },
    [`${measure}2`]: { scale: "y", field: high },
  });
  const color = markColor(context);
  const marks: Spec[] = [];
  if (context.config.boxStyle !== "quartiles") {
    marks.push({
      type: "rule",
      from: { data: "values" },
      encode: { update: { ...across(0.5, 0.5), ...along("low", "high"), stroke: color, strokeWidth: { value: 1.5 } } },
    });
  }
  marks.push({
    name: "plotMarks",
    type: "rect",
    from: { data: "values" },
    encode: {
      update: { ...common(context), ...across(0.2, 0.8), ...along("q1", "q3"), fill: color, fillOpacity: { value: 0.45 }, stroke: color },
    },
  });
  marks.push({
    type: "rule",
    from: { data: "values" },
    encode: { update: { ...across(0.2, 0.8), ...along("median", "median"), stroke: color, strokeWidth: { value: 2.5 } } },
  });
  return marks;
}

function lineMarks(context: SpecContext, area: boolean): Spec[] {
  const { config } = context;
  const level = context.stacked ? "y1" : "y";
  const series: Spec = {
    type: area ? "area" : "line",
    from: { data: "series" },
    encode: {
      update: {
        x: alongX(context),
        y: { scale: "y", field: level },
        interpolate: { value: config.interpolation },
        defined: { signal: "isValid(datum.y)" },
        opacity: { value: opacity(context) },
        ...(area
          ? {
              y2: context.stacked ? { scale: "y", field: "y0" } : { scale: "y", value: 0 },
              fill: markColor(context),
              fillOpacity: { value: 0.6 * config.opacity },
            }
          : {
              stroke: markColor(context),
              strokeWidth: { value: config.lineWidth },
              ...(config.dashed ? { strokeDash: { value: [6, 4] } } : {}),
            }),
      },
    },
  };
  if (context.continuousX) series.sort = { field: "datum.x" };
  const marks: Spec[] = [
    {
      type: "group",
      from: { facet: { name: "series", data: "values", groupby: "series" } },
      marks: [series],
    },
  ];
  if (config.markers || config.tooltip || config.linkFilters) {
    const visible = config.markers;
    marks.push({
      name: "plotMarks",
      type: "symbol",
      from: { data: "validPoints" },
      encode: {
        update: {
          ...(config.tooltip ? { tooltip: { field: "tooltip" } } : {}),
          x: alongX(context),
          y: { scale: "y", field: level },
          size: { value: visible ? 24 : 50 },
          fill: markColor(context),
          opacity: { value: visible ? opacity(context) : 0 },
        },
      },
    });
  }
  return marks;
}

export function logBase(context: SpecContext, rows: readonly VisibleRow[]): number {
  if (!context.config.yAxis.log) return 0;
  const measures = rows.map((row) => row.y).filter((value): value is number => value !== null && value > 0);
  const smallest = measures.length > 0 ? Math.min(...measures) : 0;
  return Math.max(context.config.yAxis.min ?? 0.001, smallest);
}

// Where plain bars start: at zero when the scale shows it, else at the end of
// the scale nearest to zero (a fixed minimum, or "Incluir cero" off), so that
// no bar reaches past the plot into the axis labels.
function barBase(context: SpecContext, rows: readonly VisibleRow[]): Spec {
  if (context.config.yAxis.log) return { scale: "y", value: logBase(context, rows) };
  return { scale: "y", signal: "clamp(0, min(domain('y')[0], peek(domain('y'))), max(domain('y')[0], peek(domain('y'))))" };
}

function barMarks(context: SpecContext, rows: readonly VisibleRow[]): Spec[] {
  const grouped = context.config.kind === "groupedBar";
  const [band, measure] = context.horizontal ? ["y", "x"] : ["x", "y"];
  const bandSize = context.horizontal ? "height" : "width";
  const position: Spec = grouped
    ? {
        [band]: { scale: "x", field: "category", offset: { scale: "seriesBand", field: "series" } },
        [bandSize]: { scale: "seriesBand", band: 1 },
      }
    : { [band]: { scale: "x", field: "category" }, [bandSize]: { scale: "x", band: 1 } };
  const extent: Spec = context.stacked
    ? { [measure]: { scale: "y", field: "y1" }, [`${measure}2`]: { scale: "y", field: "y0" } }
    : { [measure]: { scale: "y", field: "y" }, [`${measure}2`]: barBase(context, rows) };
  return mainRects(context, { ...position, ...extent }, context.stacked ? 0 : 2);
}

export function familyMarks(context: SpecContext, rows: readonly VisibleRow[]): Spec[] {
  const kind = context.config.kind;
  if (context.points) return pointMarks(context, rows);
  if (kind === "heatmap") return heatmapMarks(context);
  if (kind === "box") return boxMarks(context);
  if (context.lineOrArea) return lineMarks(context, kind.toLowerCase().includes("area"));
  return barMarks(context, rows);
}

export function valueLabels(context: SpecContext): Spec[] {
  const { config } = context;
  if (!config.labels) return [];
  const field = config.kind === "box" ? "median" : "y";
  const format = expressionString(showsShares(context) ? ".1%" : safeNumberFormat(config.numberFormat, ",.2f"));
  let text = `isValid(datum.${field}) ? format(datum.${field}, ${format})`;
  if (config.showCount) text += ` + " (n=" + datum.count + ")"`;
  if (config.showChange) text += ` + (isValid(datum.change) ? " / " + format(datum.change, "+.1%") : "")`;
  text += ` : ""`;
  const top = context.stacked ? "y1" : field;
  const update: Spec = {
    text: { signal: text },
    fill: { value: context.colors.text },
    fontSize: { value: 10 },
  };
  if (config.kind === "heatmap") {
    Object.assign(update, {
      x: { scale: "x", field: "category", band: 0.5 },
      y: { scale: "y", field: "heatY", band: 0.5 },
      align: { value: "center" },
      baseline: { value: "middle" },
    });
  } else if (context.horizontal) {
    Object.assign(update, {
      y: { scale: "x", field: "category", band: 0.5 },
      x: { scale: "y", field: top, offset: 6 },
      align: { value: "left" },
      baseline: { value: "middle" },
    });
  } else {
    Object.assign(update, {
      x: alongX(context),
      y: { scale: "y", field: top, offset: config.labelPosition === "inside" ? 12 : -8 },
      align: { value: config.labelAlign },
      baseline: { value: "bottom" },
    });
  }
  return [{ type: "text", from: { data: "values" }, interactive: false, encode: { update } }];
}
