// A chart configuration and its shaped rows as one Vega chart definition.
import type { PlotResult } from "../../api/types";
import { t } from "../../preferences/translate";
import { type PlotAxis, type PlotColumn, type PlotConfig } from "../model/config";
import type { PlotRow } from "../shaping/plotRow";
import { textCollator } from "../shaping/shapeRows";
import { plotAxes } from "./axes";
import { columnName, specContext, type SpecContext } from "./context";
import { numberLocale, SPANISH_TIME_LOCALE } from "../locale";
import type { Locale } from "./format";
import { familyMarks, valueLabels } from "./marks";
import { visibleRows, type VisibleRow } from "./visibleRows";

type Spec = Record<string, unknown>;

function measureScale(name: string, axis: PlotAxis, domain: Spec, range: string, type = "linear"): Spec {
  const fixed = axis.min !== undefined || axis.max !== undefined;
  const scale: Spec = {
    name,
    type: axis.log ? "log" : type,
    domain,
    range,
    nice: !fixed,
    zero: axis.log ? false : axis.zero,
  };
  if (axis.min !== undefined) scale.domainMin = axis.min;
  if (axis.max !== undefined) scale.domainMax = axis.max;
  return scale;
}

const unique = (values: readonly string[]) => [...new Set(values)];

function heatRows(context: SpecContext, rows: readonly VisibleRow[]): string[] {
  const { config } = context;
  const keys = unique(rows.map((row) => row.heatY));
  if (config.sortY === "natural") keys.sort(textCollator.compare);
  else {
    const totals = new Map<string, number>();
    for (const row of rows) totals.set(row.heatY, (totals.get(row.heatY) ?? 0) + (config.sortY === "count" ? row.count : (row.y ?? 0)));
    keys.sort((a, b) => (totals.get(a) ?? 0) - (totals.get(b) ?? 0));
  }
  return config.descendingY ? keys.reverse() : keys;
}

function scales(context: SpecContext, rows: readonly VisibleRow[]): Spec[] {
  const { config } = context;
  const [bandRange, measureRange] = context.horizontal ? ["height", "width"] : ["width", "height"];
  const result: Spec[] = [];
  if (context.continuousX) {
    result.push(measureScale("x", config.xAxis, { data: "values", field: "x" }, "width", context.dateX ? "utc" : "linear"));
  } else {
    result.push({
      name: "x",
      type: "band",
      domain: unique(rows.map((row) => row.category)),
      range: bandRange,
      paddingInner: context.dense ? 0 : config.innerPadding,
      paddingOuter: context.dense ? 0 : config.outerPadding,
    });
  }
  if (config.kind === "heatmap") {
    result.push({ name: "y", type: "band", domain: heatRows(context, rows), range: "height", padding: 0.025 });
  } else {
    const fields = config.kind === "box" ? ["low", "high", "q1", "q3"] : context.stacked ? ["y0", "y1"] : ["y"];
    const range = context.horizontal ? measureRange : "height";
    result.push(measureScale("y", config.yAxis, { data: "values", fields }, range));
  }
  const linear = config.kind === "heatmap" || context.numericColor;
  const scheme = config.kind === "heatmap" && (config.palette === "tableau10" || config.palette === "category10") ? "blues" : config.palette;
  result.push({
    name: "color",
    type: linear ? "linear" : "ordinal",
    domain: { data: "values", field: config.kind === "heatmap" ? "y" : linear ? "colorValue" : "series" },
    range: { scheme },
    reverse: config.reversePalette,
    ...(linear ? { zero: false } : {}),
  });
  result.push({
    name: "size",
    type: "sqrt",
    domain: { data: "values", field: "size" },
    range: [config.pointMin ** 2, config.pointMax ** 2],
    zero: true,
  });
  if (config.kind === "groupedBar") {
    result.push({
      name: "seriesBand",
      type: "band",
      domain: unique(rows.map((row) => row.series)),
      range: [0, { signal: "bandwidth('x')" }],
      padding: 0.07,
    });
  }
  return result;
}

function annotationMarks(context: SpecContext): Spec[] {
  const marks: Spec[] = [];
  for (const note of context.config.annotations) {
    if (note.kind === "text") {
      marks.push({
        type: "text",
        interactive: false,
        encode: {
          update: {
            x: { signal: `${note.x} * width` },
            y: { signal: `${note.y} * height` },
            text: { value: note.label },
            fill: { value: note.color },
            fontSize: { value: 12 },
            align: { value: "left" },
          },
        },
      });
      continue;
    }
    const vertical = note.kind === "x";
    const scale = vertical !== context.horizontal ? "x" : "y";
    const [along, across] = vertical ? ["x", "y"] : ["y", "x"];
    const extent = vertical ? "height" : "width";
    const at = { scale, value: note.value };
    if (note.end !== undefined) {
      marks.push({
        type: "rect",
        interactive: false,
        encode: {
          update: {
            [along]: at,
            [`${along}2`]: { scale, value: note.end },
            [across]: { value: 0 },
            [`${across}2`]: { signal: extent },
            fill: { value: note.color },
            fillOpacity: { value: 0.12 },
          },
        },
      });
    } else {
      marks.push({
        type: "rule",
        interactive: false,
        encode: {
          update: {
            [along]: at,
            [across]: { value: 0 },
            [`${across}2`]: { signal: extent },
            stroke: { value: note.color },
            strokeDash: { value: [4, 3] },
          },
        },
      });
    }
    if (note.label !== "") {
      marks.push({
        type: "text",
        interactive: false,
        encode: {
          update: {
            [along]: { ...at, offset: 4 },
            [across]: vertical ? { value: 6, offset: -4 } : { signal: "width", offset: -6 },
            text: { value: note.label },
            fill: { value: note.color },
            fontSize: { value: 11 },
            align: { value: "left" },
            ...(vertical ? {} : { dy: { value: -4 } }),
          },
        },
      });
    }
  }
  return marks;
}

const BRUSH_SIGNALS: Spec[] = [
  {
    name: "brush",
    value: null,
    on: [
      {
        events: "mousedown[event.shiftKey]",
        update: "[clamp(x(),0,width), clamp(y(),0,height), clamp(x(),0,width), clamp(y(),0,height)]",
      },
      {
        events: "[mousedown[event.shiftKey], window:mouseup] > window:mousemove!",
        update: "brush ? [brush[0],brush[1],clamp(x(),0,width),clamp(y(),0,height)] : null",
      },
    ],
  },
  {
    name: "brushDone",
    value: null,
    on: [
      {
        events: "window:mouseup",
        update:
          "brush && abs(brush[0]-brush[2])>4 && abs(brush[1]-brush[3])>4 ? [invert('x',brush[0]),invert('y',brush[1]),invert('x',brush[2]),invert('y',brush[3])] : null",
      },
    ],
  },
];

function brushMark(context: SpecContext): Spec {
  const color = context.config.singleColor;
  return {
    name: "brushRect",
    type: "rect",
    interactive: false,
    encode: {
      update: {
        x: { signal: "brush ? brush[0] : 0" },
        y: { signal: "brush ? brush[1] : 0" },
        x2: { signal: "brush ? brush[2] : 0" },
        y2: { signal: "brush ? brush[3] : 0" },
        fill: { value: color },
        fillOpacity: { value: 0.1 },
        stroke: { value: color },
        opacity: { signal: "brush ? 1 : 0" },
      },
    },
  };
}

function legends(context: SpecContext): Spec[] {
  const { config } = context;
  if (!config.legend || !(context.seriesColors || config.kind === "heatmap")) return [];
  const title =
    config.kind === "heatmap" ? t("Valor") : config.color !== "" && config.kind !== "multipleLine" && config.kind !== "seasonal"
      ? columnName(context, config.color)
      : t("Serie");
  return [
    {
      fill: "color",
      title,
      orient: "bottom",
      direction: "horizontal",
      symbolType: "circle",
      labelColor: context.colors.text,
      titleColor: context.colors.text,
    },
  ];
}

function frameConfig(locale: Locale): Spec {
  return {
    locale: { number: numberLocale(locale), ...(locale === "es-ES" ? { time: SPANISH_TIME_LOCALE } : {}) },
    axis: { labelFontSize: 10, titleFontSize: 11, titlePadding: 14 },
    legend: { labelFontSize: 10, titleFontSize: 11 },
  };
}

// A fixed axis end can leave values outside the scale: their marks are cut at
// the plot's edge instead of being drawn over the axes and their labels.
function clipped(context: SpecContext, marks: Spec[]): Spec[] {
  const { xAxis, yAxis } = context.config;
  const fixed = [xAxis.min, xAxis.max, yAxis.min, yAxis.max].some((end) => end !== undefined) || !yAxis.zero;
  if (!fixed) return marks;
  return marks.map((mark) => {
    if (mark.type !== "group") return { ...mark, clip: true };
    // A group clips to its own size: give the series groups the plot's.
    const encode = (mark.encode ?? {}) as Record<string, Spec>;
    const update = { ...(encode.update ?? {}), width: { signal: "width" }, height: { signal: "height" } };
    return { ...mark, clip: true, encode: { ...encode, update } };
  });
}

export function buildPlotSpec(
  config: PlotConfig,
  rows: readonly PlotRow[],
  columns: readonly PlotColumn[],
  result: PlotResult | null,
  width: number,
  height: number,
  locale?: Locale,
): Spec {
  const context = specContext(config, rows, columns, result, width, height, locale);
  const values = visibleRows(context);
  const data: Spec[] = [{ name: "values", values }];
  if (context.lineOrArea) {
    data.push({ name: "validPoints", source: "values", transform: [{ type: "filter", expr: "isValid(datum.y)" }] });
  }
  const brush = context.points && config.linkFilters;
  const spec: Spec = {
    $schema: "https://vega.github.io/schema/vega/v6.json",
    width,
    height,
    padding: 10,
    autosize: { type: "fit", contains: "padding" },
    background: config.background,
    config: frameConfig(context.locale),
    data,
    scales: scales(context, values),
    axes: plotAxes(context, values),
    marks: [...clipped(context, [...familyMarks(context, values), ...valueLabels(context)]), ...annotationMarks(context), ...(brush ? [brushMark(context)] : [])],
    legends: legends(context),
  };
  if (brush) spec.signals = BRUSH_SIGNALS;
  return spec;
}
