// Range filters built from statistics, their one-line descriptions, and the
// reading of the backend's statistic texts (numbers and timestamps as text).
import type { ColumnStatistics, Filter, VariableKind } from "../api/types";
import { getPreferences } from "../preferences/preferences";
import { t } from "../preferences/translate";

export type QuantilePart = "p25" | "median" | "p75";

const ZONE = /(?:Z|[+-]\d{2}(?::?\d{2})?)$/;
const HOUR_OFFSET = /[+-]\d{2}$/;
const PLAIN_DATE = /^\d{4}-\d{2}-\d{2}$/;
// The backend writes microseconds; the webview's date reader is only sure of
// milliseconds, so longer fractions are cut to three digits before parsing.
const LONG_FRACTION = /(\.\d{3})\d+/;

// A time of day (with or without its zone's offset), which the backend bins
// and filters as that time on 1970-01-01.
const CLOCK_TIME = /^\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:[+-]\d{2}(?::?\d{2})?)?$/;
const CLOCK_OFFSET = /[+-]\d{2}(?::?\d{2})?$/;

// Timestamp text as the date reader takes it: "T" between day and time, a zone
// (UTC when none is written), at most millisecond precision.
function isoTimestampText(text: string): string {
  // The time as written: an offset is not applied, as the backend's reading does not.
  if (CLOCK_TIME.test(text)) text = `1970-01-01T${text.replace(CLOCK_OFFSET, "")}`;
  let iso = text.replace(" ", "T").replace(LONG_FRACTION, "$1");
  if (HOUR_OFFSET.test(iso) && !PLAIN_DATE.test(iso)) iso += ":00";
  if (!ZONE.test(iso) && !PLAIN_DATE.test(iso)) iso += "Z";
  return iso;
}

// A statistic text as a number (dates: milliseconds since 1970 UTC); null when
// it is missing, unreadable or, for numbers, beyond exact integer precision.
export function parseStatisticValue(text: string | null | undefined, kind: VariableKind): number | null {
  if (text === null || text === undefined) return null;
  if (kind === "date") {
    const time = Date.parse(isoTimestampText(text));
    return Number.isFinite(time) ? time : null;
  }
  if (text.trim() === "") return null;
  const value = Number(text);
  if (!Number.isFinite(value) || Math.abs(value) > Number.MAX_SAFE_INTEGER) return null;
  return value;
}

const QUANTILE_ENDS: Readonly<Record<QuantilePart, [keyof ColumnStatistics, keyof ColumnStatistics]>> = {
  p25: ["min", "p25"],
  median: ["p25", "p75"],
  p75: ["p75", "max"],
};

export function quantileFilter(
  column: { id: string; kind: VariableKind },
  statistics: ColumnStatistics | null | undefined,
  part: QuantilePart,
): Filter | null {
  if (!statistics || (column.kind !== "numeric" && column.kind !== "date")) return null;
  const [lowKey, highKey] = QUANTILE_ENDS[part];
  const low = parseStatisticValue(statistics[lowKey] as string | null, column.kind);
  const high = parseStatisticValue(statistics[highKey] as string | null, column.kind);
  if (low === null || high === null || low > high) return null;
  if (column.kind === "date") {
    return { kind: "date", column: column.id, start: new Date(low).toISOString(), end: new Date(high).toISOString() };
  }
  return { kind: "numeric", column: column.id, min: low, max: high };
}

export function sameRangeFilter(a: Filter | null | undefined, b: Filter | null | undefined): boolean {
  if (!a || !b || a.kind !== b.kind) return false;
  if (a.kind === "numeric" && b.kind === "numeric") return a.min === b.min && a.max === b.max;
  if (a.kind === "date" && b.kind === "date") return a.start === b.start && a.end === b.end;
  return false;
}

function formatBound(value: number, locale: string): string {
  return new Intl.NumberFormat(locale, { maximumSignificantDigits: 15 }).format(value);
}

export function describeFilter(filter: Filter): string {
  const locale = getPreferences().locale;
  switch (filter.kind) {
    case "numeric": {
      const parts: string[] = [];
      if (typeof filter.min === "number") parts.push(`≥ ${formatBound(filter.min, locale)}`);
      if (typeof filter.max === "number") parts.push(`≤ ${formatBound(filter.max, locale)}`);
      return parts.join(t(" y "));
    }
    case "date":
      return `${filter.start ?? "…"} — ${filter.end ?? "…"}`;
    case "categorical":
    case "multivalued": {
      const prefix = filter.kind === "multivalued" ? t("Contiene alguno de: ") : t("Es: ");
      return prefix + filter.selected.join(", ");
    }
    case "text": {
      const terms = filter.terms.join(", ");
      const suffix = filter.caseSensitive ? t(" (distingue mayúsculas)") : "";
      const text = filter.mode === "all" ? "Contiene todos: {terms}{suffix}" : "Contiene alguno: {terms}{suffix}";
      return t(text, { terms, suffix });
    }
  }
}

// The filters of columns without a proposal keep their order; the proposals follow.
export function mergeFilters(filters: readonly Filter[], proposed: readonly Filter[]): Filter[] {
  const replaced = new Set(proposed.map((filter) => filter.column));
  return [...filters.filter((filter) => !replaced.has(filter.column)), ...proposed];
}

// Replaces the column's filter (or removes it when `next` is null), keeping
// the position of the others.
export function replaceColumnFilter(filters: readonly Filter[], column: string, next: Filter | null): Filter[] {
  const index = filters.findIndex((filter) => filter.column === column);
  const rest = filters.filter((filter) => filter.column !== column);
  if (!next) return rest;
  if (index < 0) return [...rest, next];
  rest.splice(index, 0, next);
  return rest;
}

const SIGNED_INTEGER = /^[+-]?\d+$/;

export function formatStatisticValue(text: string | null | undefined, kind: VariableKind, locale: string): string {
  if (text === null || text === undefined) return "—";
  if (kind === "date") {
    const time = Date.parse(isoTimestampText(text));
    if (!Number.isFinite(time)) return text.slice(0, 10);
    return new Intl.DateTimeFormat(locale, { day: "numeric", month: "short", year: "2-digit", timeZone: "UTC" }).format(
      time,
    );
  }
  if (SIGNED_INTEGER.test(text)) return BigInt(text).toLocaleString(locale);
  const value = Number(text);
  if (text.trim() === "" || !Number.isFinite(value)) return text;
  if (Math.abs(value) > Number.MAX_SAFE_INTEGER) return text;
  // At most 7 significant digits and, of those, at most 2 after the point.
  const rounded = Number(value.toPrecision(7));
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(rounded);
}
