// The Vega chart definition of a variable's histogram and brush. The card drives
// the view through the data sets "data", "selected" and "propsAsData" and
// listens to the signals "filterStop" and "barClick".
import { numberLocale, SPANISH_TIME_LOCALE } from "../charts/locale";
import type { Language } from "../preferences/preferences";

export interface HistogramParameters {
  isDate: boolean;
  // Times of day: instants of 1970-01-01 read in UTC, labelled by the clock.
  timeOfDay?: boolean;
  width: number;
  height: number;
  foregroundColor: string;
  backgroundColor: string;
  brushColor: string;
  axisLabelColor: string;
  axisLineColor: string;
}

export const Y_AXIS_WIDTH = 30;
// Vega writes every tick of an SI-prefixed axis in the prefix of its largest
// one: a zero beside 2k and 4k would read "0k". Zero reads "0" (a share, "0%").
const ZERO_LABEL = { labels: { update: { text: { signal: "datum.value === 0 ? '0' : datum.label" } } } };
const ZERO_COUNT_LABEL = { labels: { update: { text: { signal: "datum.value === 0 && !relative ? '0' : datum.label" } } } };
const ISO_FORMAT = "%Y-%m-%dT%H:%M:%S.%LZ";
const PRESS_MARKS = ["bars", "brush", "background", "foreground", "leftSlider", "rightSlider"];

type Spec = Record<string, unknown>;

function presses(marks: readonly string[]): string {
  return marks.flatMap((mark) => [`@${mark}:mousedown`, `@${mark}:touchstart`]).join(", ");
}

function dragsFrom(marks: readonly string[], throttle = ""): string {
  return marks
    .flatMap((mark) => [
      `[@${mark}:mousedown, window:mouseup] > window:mousemove${throttle}`,
      `[@${mark}:touchstart, window:touchend] > window:touchmove${throttle}`,
    ])
    .join(", ");
}

export function histogramSpec(parameters: HistogramParameters): Spec {
  const { isDate } = parameters;
  // Times are milliseconds; plain numbers stay numbers (time() would lose
  // values beyond the calendar's range).
  const num = (expression: string) => (isDate ? `time(${expression})` : expression);
  const low = num("domain('x')[0]");
  const high = num("domain('x')[1]");
  const inverted = (pixels: string) => `${num(`invert('x', ${pixels})`)} - ${low}`;
  const iso = (expression: string) => `utcFormat(${expression}, '${ISO_FORMAT}')`;
  const clampedX = "clamp(x(), 0, internalWidth)";
  const timeFormulas = (fields: string[]) =>
    isDate ? fields.map((field) => ({ type: "formula", as: field, expr: `time(datum.${field})` })) : [];
  const shift = `clamp(${inverted("delta")}, ${low} - filterStop[0], ${high} - filterStop[1])`;

  return {
    $schema: "https://vega.github.io/schema/vega/v6.json",
    width: parameters.width,
    height: parameters.height,
    padding: { top: 14, bottom: 16, left: 4, right: 4 },
    autosize: "pad",
    config: {
      events: { defaults: { prevent: true } },
      text: { fontSize: 10 },
      axis: {
        labelColor: parameters.axisLabelColor,
        labelFontSize: 9,
        tickColor: parameters.axisLineColor,
        domainColor: parameters.axisLineColor,
      },
    },
    data: [
      {
        name: "data",
        values: [],
        transform: isDate
          ? [{ type: "project", fields: ["left", "right", "background", "foreground", "rBackground", "rForeground"] }, ...timeFormulas(["left", "right"])]
          : [],
      },
      {
        name: "selected",
        values: [],
        transform: isDate
          ? [{ type: "formula", as: "filterRange", expr: "[time(datum.filterRange[0]), time(datum.filterRange[1])]" }]
          : [],
      },
      { name: "propsAsData", values: [] },
    ],
    signals: [
      { name: "interactive", value: true },
      { name: "foregroundColor", value: parameters.foregroundColor },
      { name: "backgroundColor", value: parameters.backgroundColor },
      { name: "bgField", update: "length(data('propsAsData')) ? data('propsAsData')[0].bgField : 'rBackground'" },
      { name: "fgField", update: "length(data('propsAsData')) ? data('propsAsData')[0].fgField : 'rForeground'" },
      { name: "relative", update: "length(data('propsAsData')) ? data('propsAsData')[0].relative : false" },
      { name: "showBarBackground", value: true },
      { name: "showYAxis", value: true },
      { name: "undefined" },
      {
        name: "dragging",
        value: false,
        on: [
          { events: presses(PRESS_MARKS), update: "true" },
          { events: "window:mouseup, window:touchend", update: "false" },
        ],
      },
      {
        name: "filterRange",
        update: isDate
          ? `isArray(internalFilterRange) ? [${iso("internalFilterRange[0]")}, ${iso("internalFilterRange[1]")}] : internalFilterRange`
          : "internalFilterRange",
      },
      { name: "externalFilterRange", update: "length(data('selected')) ? data('selected')[0].filterRange : undefined" },
      {
        name: "internalFilterRange",
        // Follows the filter the card pushes; the group sets it while brushing.
        update: "externalFilterRange",
      },
      {
        name: "filterStop",
        // The range at the last release (reported to the card) or the pushed
        // filter, the base from which a drag of the brush moves it.
        update: "externalFilterRange",
      },
      { name: "barClick" },
      { name: "internalBrush" },
    ],
    marks: [
      {
        type: "group",
        name: "bars",
        encode: {
          enter: {
            x: { value: 0 },
            y: { value: 0 },
            fill: { value: "transparent" },
          },
          update: {
            width: { signal: "width" },
            height: { signal: "height" },
            cursor: { signal: "interactive ? 'crosshair' : 'default'" },
          },
        },
        signals: [
          { name: "xScaleFormat", update: "domain('x')[0] >= -1 && domain('x')[1] <= 1 ? '.3' : '~s'" },
          { name: "internalWidth", update: `showYAxis ? width - ${Y_AXIS_WIDTH} : width` },
          {
            name: "internalBrush",
            value: "undefined",
            on: [
              { events: "@bars:mousedown, @bars:touchstart", update: "null" },
              {
                events: dragsFrom(["bars", "background", "foreground"], "{30}"),
                update: `[${num(`invert('x', min(xdown, ${clampedX}))`)}, ${num(`invert('x', max(xdown, ${clampedX}))`)}]`,
              },
              {
                events: { signal: "invertedDelta" },
                update: `isArray(filterStop) ? [clamp(filterStop[0] + invertedDelta[0], ${low}, ${high}), clamp(filterStop[1] + invertedDelta[1], ${low}, ${high})] : internalBrush`,
              },
            ],
          },
          {
            name: "barClick",
            push: "outer",
            on: [
              {
                events: [
                  { markname: "foreground", type: "click", consume: true },
                  { markname: "background", type: "click", consume: true },
                ],
                update: isDate ? `{left: ${iso("datum.left")}, right: ${iso("datum.right")}}` : "datum",
                force: true,
              },
            ],
          },
          {
            name: "filterStop",
            push: "outer",
            on: [{ events: "window:mouseup, window:touchend", update: "internalFilterRange" }],
          },
          {
            name: "invertedDelta",
            value: [0, 0],
            on: [
              { events: { signal: "delta" }, update: `isArray(filterStop) ? [${shift}, ${shift}] : [0, 0]` },
              { events: { signal: "leftDelta" }, update: `[${inverted("leftDelta")}, 0]` },
              { events: { signal: "rightDelta" }, update: `[0, ${inverted("rightDelta")}]` },
            ],
          },
          { name: "xdown", value: 0, on: [{ events: presses(PRESS_MARKS), update: "x()" }] },
          { name: "delta", value: 0, on: [{ events: dragsFrom(["brush"]), update: "x() - xdown" }] },
          { name: "leftDelta", value: 0, on: [{ events: dragsFrom(["leftSlider"]), update: "x() - xdown" }] },
          { name: "rightDelta", value: 0, on: [{ events: dragsFrom(["rightSlider"]), update: "x() - xdown" }] },
          {
            name: "internalFilterRange",
            push: "outer",
            on: [{ events: { signal: "internalBrush" }, update: "internalBrush" }],
          },
          {
            name: "brush",
            value: [],
            update: "isArray(internalFilterRange) ? [scale('x', internalFilterRange[0]), scale('x', internalFilterRange[1])] : []",
            on: [
              {
                events: { signal: "externalFilterRange" },
                update:
                  "!dragging && isArray(externalFilterRange) ? [scale('x', externalFilterRange[0]), scale('x', externalFilterRange[1])] : brush",
              },
            ],
          },
        ],
        scales: [
          {
            name: "x",
            type: isDate ? (parameters.timeOfDay ? "utc" : "time") : "linear",
            range: [0, { signal: "internalWidth" }],
            round: true,
            nice: false,
            ...(isDate ? {} : { zero: false }),
            domain: { data: "data", fields: ["left", "right"] },
          },
          {
            name: "y",
            type: "linear",
            range: [{ signal: "height" }, 0],
            // The two count fields are chosen by signal, so the domain is read from them directly.
            domain: {
              signal:
                "[0, max(0, extent(pluck(data('data'), bgField))[1] || 0, extent(pluck(data('data'), fgField))[1] || 0)]",
            },
            nice: true,
            zero: true,
            round: true,
          },
        ],
        axes: [
          {
            orient: "bottom",
            scale: "x",
            tickCount: 4,
            grid: false,
            labelFlush: true,
            labelOverlap: "parity",
            ...(isDate
              ? parameters.timeOfDay
                ? { format: "%H:%M", formatType: "utc" }
                : {}
              : { format: { signal: "xScaleFormat" }, encode: ZERO_LABEL }),
          },
          {
            orient: "right",
            scale: "y",
            domainWidth: { signal: "showYAxis ? 1 : 0" },
            format: { signal: "relative ? 'p' : '~s'" },
            encode: ZERO_COUNT_LABEL,
            grid: false,
            tickCount: { signal: "showYAxis ? 4 : 0" },
            // Counts are whole numbers: a card of one or two rows has ticks
            // 0, 1, 2, never 0.5. Shares may fall between.
            tickMinStep: { signal: "relative ? 0 : 1" },
            labelOverlap: "parity",
            offset: -Y_AXIS_WIDTH,
          },
        ],
        marks: [
          {
            type: "rect",
            name: "background",
            from: { data: "data" },
            encode: {
              update: {
                x: { scale: "x", field: "left", offset: 1 },
                x2: { scale: "x", field: "right" },
                y: { scale: "y", field: { signal: "bgField" } },
                y2: { scale: "y", value: 0 },
                fill: { signal: "backgroundColor" },
                opacity: { signal: "showBarBackground ? 1 : 0" },
                cursor: { signal: "interactive ? 'pointer' : 'default'" },
              },
            },
          },
          {
            type: "rect",
            name: "foreground",
            from: { data: "data" },
            encode: {
              update: {
                x: { scale: "x", field: "left", offset: { signal: "showBarBackground ? 3 : 1" } },
                x2: { scale: "x", field: "right", offset: { signal: "showBarBackground ? -2 : 0" } },
                y: { scale: "y", field: { signal: "fgField" } },
                y2: { scale: "y", value: 0 },
                fill: { signal: "foregroundColor" },
                cursor: { value: "pointer" },
              },
            },
          },
          {
            type: "rect",
            name: "brush",
            interactive: true,
            encode: {
              enter: { y: { value: 0 }, fill: { value: parameters.brushColor }, fillOpacity: { value: 0.15 }, cursor: { value: "move" } },
              update: { x: { signal: "brush[0]" }, x2: { signal: "brush[1]" }, y2: { signal: "height" } },
            },
          },
          {
            type: "rect",
            name: "leftSlider",
            interactive: true,
            encode: {
              enter: { y: { value: 0 }, fill: { value: parameters.brushColor }, fillOpacity: { value: 0.8 }, cursor: { value: "ew-resize" } },
              update: { x: { signal: "brush[0] - 2" }, x2: { signal: "brush[0] + 1" }, y2: { signal: "height" } },
            },
          },
          {
            type: "rect",
            name: "rightSlider",
            interactive: true,
            encode: {
              enter: { y: { value: 0 }, fill: { value: parameters.brushColor }, fillOpacity: { value: 0.8 }, cursor: { value: "ew-resize" } },
              update: { x: { signal: "brush[1] - 1" }, x2: { signal: "brush[1] + 2" }, y2: { signal: "height" } },
            },
          },
        ],
      },
    ],
  };
}

export function histogramLocale(language: Language) {
  if (language === "es") {
    return { number: numberLocale("es-ES"), time: SPANISH_TIME_LOCALE };
  }
  return {
    number: { decimal: ".", thousands: ",", grouping: [3], currency: ["$", ""] },
    time: {
      dateTime: "%A, %B %e, %Y, %X",
      date: "%m/%d/%Y",
      time: "%H:%M:%S",
      periods: ["AM", "PM"],
      days: ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"],
      shortDays: ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"],
      months: ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"],
      shortMonths: ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"],
    },
  };
}
