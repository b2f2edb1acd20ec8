// Number and date formats of the Vega chart, the band labels of a
// numeric X grouped in intervals, and quoting of texts that reach a Vega
// expression.

export type Locale = "es-ES" | "en-US";

// A string literal for a Vega expression. JSON quoting escapes quotes,
// backslashes and control characters; the line and paragraph separators are
// escaped too, and nothing inside the literal is ever evaluated, so a label
// holding "${...}" or "' + ..." stays text.
export function expressionString(text: string): string {
  return JSON.stringify(text).replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");
}

// The neighbouring double of a value in a direction (+1 up, -1 down).
export function nextDouble(value: number, direction: 1 | -1): number {
  if (!Number.isFinite(value)) return value;
  if (value === 0) return Number.MIN_VALUE * direction;
  const buffer = new DataView(new ArrayBuffer(8));
  buffer.setFloat64(0, value);
  const bits = buffer.getBigUint64(0);
  const agree = value > 0 === direction > 0;
  buffer.setBigUint64(0, agree ? bits + 1n : bits - 1n);
  return buffer.getFloat64(0);
}

export const PRESET_FORMATS: readonly string[] = ["auto", "~s", ",.0f", ",.1f", ",.2f", ",", ".0%", ".1%", ".2%", ".2e"];

const UNITS: readonly [number, string][] = [
  [1e12, "T"],
  [1e9, "G"],
  [1e6, "M"],
  [1e3, "k"],
  [1, ""],
];

// What the bounds of a set of bands have in common: the narrowest band's
// width, which the compact form must still tell apart.
export interface BandUnit {
  width: number;
}

export function bandUnit(bounds: readonly [number, number][]): BandUnit {
  const widths = bounds.map(([start, end]) => Math.abs(end - start)).filter((width) => width > 0 && Number.isFinite(width));
  return { width: widths.length === 0 ? 0 : Math.min(...widths) };
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// The most decimals a compact bound is written with.
const MAX_DECIMALS = 12;

// A bound in the compact form: each in its own unit (k, M, ...), as the
// chart's continuous axes write their ticks, with enough decimals that two
// bounds a band apart never read alike and a bound that is not zero never
// reads as zero. "~s" keeps three significant figures as well.
function compactBound(value: number, format: string, unit: BandUnit, locale: Locale): string {
  if (value === 0) return new Intl.NumberFormat(locale).format(0);
  const magnitude = Math.abs(value);
  let index = UNITS.findIndex(([size]) => magnitude >= size);
  if (index < 0) index = UNITS.length - 1;
  for (;;) {
    const [divisor, letter] = UNITS[index]!;
    const scaled = value / divisor;
    const apart = unit.width > 0 ? Math.ceil(-Math.log10(unit.width / divisor) - 1e-9) : 0;
    const figures = format === "~s" ? 3 : 1;
    const shown = figures - 1 - Math.floor(Math.log10(Math.abs(scaled)));
    // Too small for the fixed form: its first figures in scientific notation.
    if (shown > MAX_DECIMALS) return new Intl.NumberFormat(locale, { notation: "scientific", maximumSignificantDigits: 3 }).format(value);
    const decimals = clamp(Math.max(apart, shown), 0, MAX_DECIMALS);
    // A bound that rounds up to a thousand of its unit is written in the next one.
    if (index > 0 && Math.abs(Number(scaled.toFixed(decimals))) >= 1000) {
      index -= 1;
      continue;
    }
    return new Intl.NumberFormat(locale, { maximumFractionDigits: decimals }).format(scaled) + letter;
  }
}

// One bound of a band, written by the X axis's format.
export function formatBound(value: number, format: string, unit: BandUnit, locale: Locale): string {
  const plain = (options: Intl.NumberFormatOptions) => new Intl.NumberFormat(locale, options).format(value);
  if (format === "auto" || format === "~s") return compactBound(value, format, unit, locale);
  const fixed = /^(,?)\.(\d)f$/.exec(format);
  if (fixed) {
    const digits = Number(fixed[2]);
    return plain({ minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: fixed[1] === "," });
  }
  if (format === ",") return plain({});
  const percent = /^\.(\d)%$/.exec(format);
  if (percent) {
    const digits = Number(percent[1]);
    return plain({ style: "percent", minimumFractionDigits: digits, maximumFractionDigits: digits });
  }
  const exponent = /^\.(\d)e$/.exec(format);
  if (exponent) {
    const digits = Number(exponent[1]);
    return plain({ notation: "scientific", minimumFractionDigits: digits, maximumFractionDigits: digits });
  }
  return String(value);
}

export interface NumericBand {
  category: string;
  start: number;
  end: number;
}

// The bands of the rows whose start and end are finite numbers, one per category.
export function numericBands(rows: readonly { category: string; d0?: unknown; d0End?: unknown }[]): NumericBand[] {
  const seen = new Map<string, NumericBand>();
  for (const row of rows) {
    const start = row.d0;
    const end = row.d0End;
    if (typeof start === "number" && typeof end === "number" && Number.isFinite(start) && Number.isFinite(end)) {
      if (!seen.has(row.category)) seen.set(row.category, { category: row.category, start, end });
    }
  }
  return [...seen.values()];
}

export interface BandLabel {
  category: string;
  label: string;
}

// Labels of the bands whose start and end are finite numbers.
export function bandLabels(
  bands: readonly NumericBand[],
  format: string,
  binLabel: "range" | "start" | "end",
  locale: Locale,
): BandLabel[] {
  const unit = bandUnit(bands.map((band) => [band.start, band.end]));
  return bands.map(({ category, start, end }) => {
    const from = formatBound(start, format, unit, locale);
    const to = formatBound(end, format, unit, locale);
    return { category, label: binLabel === "start" ? from : binLabel === "end" ? to : `${from}–${to}` };
  });
}

// A chain of conditions that shows each category's label and any other value as it is.
export function labelChain(labels: readonly BandLabel[], value = "datum.value"): string {
  return labels.reduceRight(
    (otherwise, { category, label }) => `${value} === ${expressionString(category)} ? ${expressionString(label)} : (${otherwise})`,
    value,
  );
}

// The chain for formats that only Vega can apply: each category's bounds go
// through Vega's own `format` with the user's format text.
export function formattedChain(
  bands: readonly NumericBand[],
  format: string,
  binLabel: "range" | "start" | "end",
  value = "datum.value",
): string {
  const quoted = expressionString(format);
  const bound = (number: number) => `format(${String(number)}, ${quoted})`;
  return bands.reduceRight((otherwise, { category, start, end }) => {
    const label =
      binLabel === "start" ? bound(start) : binLabel === "end" ? bound(end) : `${bound(start)} + "–" + ${bound(end)}`;
    return `${value} === ${expressionString(category)} ? ${label} : (${otherwise})`;
  }, value);
}

export function dateFormat(axisFormat: string, interval: string): string {
  if (axisFormat.startsWith("%")) return axisFormat;
  if (interval === "hour") return "%d/%m %H:%M";
  if (interval === "day" || interval === "week") return "%d/%m/%y";
  if (interval === "year") return "%Y";
  return "%b %Y";
}
