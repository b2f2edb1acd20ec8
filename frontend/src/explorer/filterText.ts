// The short text of a filter chip.
import type { Filter } from "../api/types";

export function filterValueText(filter: Filter, locale: string): string {
  switch (filter.kind) {
    case "categorical":
    case "multivalued":
      return filter.selected.join(", ");
    case "numeric": {
      const format = new Intl.NumberFormat(locale, { maximumSignificantDigits: 6 });
      const min = typeof filter.min === "number" ? format.format(filter.min) : "−∞";
      const max = typeof filter.max === "number" ? format.format(filter.max) : "∞";
      return `${min} – ${max}`;
    }
    case "date": {
      const start = typeof filter.start === "string" ? dateBoundText(filter.start, "start") : "…";
      const end = typeof filter.end === "string" ? dateBoundText(filter.end, "end") : "…";
      return `${start} – ${end}`;
    }
    case "text":
      return filter.terms.join(", ");
  }
}

// A bound as the backend reads it: a date, an optional wall-clock time and
// fraction, and an optional zone (an offset moves the time to UTC, as the
// backend's cast does).
const BOUND = /^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$/i;
const NO_OFFSET = /^(Z|[+-]00(:?00)?)$/i;

// A date bound says only its day when it holds the whole of that day: a start
// at midnight, an end at the day's last millisecond (a typed end, or a day
// chosen on a chart). Any other bound says its time too, so a chip never
// reads wider than the range it holds.
export function dateBoundText(text: string, side: "start" | "end"): string {
  let parts = BOUND.exec(text.trim());
  if (parts?.[6] && !NO_OFFSET.test(parts[6])) {
    const time = Date.parse(text);
    parts = Number.isFinite(time) ? BOUND.exec(new Date(time).toISOString()) : null;
  }
  if (!parts) return text;
  const [, day, hours, minutes, seconds = "00", fraction = ""] = parts;
  if (hours === undefined || minutes === undefined) return day!;
  const clock = `${hours}:${minutes}:${seconds}`;
  const digits = fraction.replace(/0+$/, "");
  if (side === "start" && clock === "00:00:00" && digits === "") return day!;
  if (side === "end" && clock === "23:59:59" && /^9{3,}$/.test(fraction)) return day!;
  const shownSeconds = seconds !== "00" || digits !== "" ? `:${seconds}` : "";
  const shownFraction = digits !== "" ? `.${fraction.length <= 3 ? fraction.padEnd(3, "0") : digits.padEnd(3, "0")}` : "";
  return `${day} ${hours}:${minutes}${shownSeconds}${shownFraction}`;
}

// Replaces every filter of the column by `next` (appended last) or by none.
export function replaceFilter(filters: readonly Filter[], column: string, next: Filter | null): Filter[] {
  const kept = filters.filter((filter) => filter.column !== column);
  return next ? [...kept, next] : kept;
}

// The last page's first row when the offset ran past the filtered rows.
export function lastPageOffset(count: number, pageSize: number): number {
  return Math.max(0, pageSize * (Math.ceil(count / pageSize) - 1));
}
