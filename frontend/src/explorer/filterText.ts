// The short text of a filter chip.
import type { Filter } from "../api/types";

// `timeOfDay`: the filter's column holds times of day, whose bounds stand on 1970-01-01.
export function filterValueText(filter: Filter, locale: string, timeOfDay = false): string {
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
    case "date":
      return dateRangeText(filter.start, filter.end, timeOfDay);
    case "text":
      return filter.terms.join(", ");
  }
}

// A bound as the backend reads it: a date, an optional wall-clock time and
// fraction, and an optional zone (an offset moves the time to UTC, as the
// backend's cast does).
const BOUND = /^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$/i;
const NO_OFFSET = /^(Z|[+-]00(:?00)?)$/i;

type Side = "start" | "end";

// A bound's text at each precision it may be written to; `day` alone when it
// holds the whole of that day.
interface BoundForms {
  day: string;
  whole: boolean;
  minute: string;
  second: string;
  millisecond: string;
  // Its minute form reads as the time a whole-day bound of that side holds
  // (a start at 00:00, an end at 23:59).
  dayEdgeMinute: boolean;
}

function boundForms(text: string, side: Side): BoundForms | null {
  let parts = BOUND.exec(text.trim());
  if (parts?.[6] && !NO_OFFSET.test(parts[6])) {
    const time = Date.parse(text);
    parts = Number.isFinite(time) ? BOUND.exec(new Date(time).toISOString()) : null;
  }
  if (!parts) return null;
  const [, day, hours, minutes, seconds = "00", fraction = ""] = parts;
  if (hours === undefined || minutes === undefined) {
    return { day: day!, whole: true, minute: day!, second: day!, millisecond: day!, dayEdgeMinute: false };
  }
  const clock = `${hours}:${minutes}:${seconds}`;
  const whole =
    side === "start" ? clock === "00:00:00" && /^0*$/.test(fraction) : clock === "23:59:59" && /^9{3,}$/.test(fraction);
  const minute = `${day} ${hours}:${minutes}`;
  const second = `${minute}:${seconds}`;
  return {
    day: day!,
    whole,
    minute,
    second,
    millisecond: `${second}.${fraction.padEnd(3, "0").slice(0, 3)}`,
    dayEdgeMinute: `${hours}:${minutes}` === (side === "start" ? "00:00" : "23:59"),
  };
}

// A date filter's range. A bound says only its day when it holds the whole of
// that day: a start at midnight, an end at the day's last millisecond (a
// typed end, or a day chosen on a chart). Any other bound says its time to
// the minute, or to the second where the minute would not tell it from the
// other bound or from a whole day's edge (a start at 00:00, an end at
// 23:59), and to the millisecond only where even the second would not tell
// the two bounds apart. A bound the backend would not read stays as written.
// Times of day say only the time, to the minute unless the minute would not
// tell the bounds apart.
export function dateRangeText(
  start: string | null | undefined,
  end: string | null | undefined,
  timeOfDay = false,
): string {
  const forms = [
    typeof start === "string" ? boundForms(start, "start") : undefined,
    typeof end === "string" ? boundForms(end, "end") : undefined,
  ] as const;
  const [first, last] = forms;
  const timed = first && last && (timeOfDay || (!first.whole && !last.whole));
  const sameMinute = timed && first.minute === last.minute;
  const sameSecond = timed && first.second === last.second;
  const written = (form: BoundForms | null | undefined, raw: string | null | undefined): string => {
    if (form === undefined) return "…";
    if (form === null) return raw as string;
    if (timeOfDay && form.minute !== form.day) {
      const clock = (text: string) => text.slice(form.day.length + 1);
      if (sameSecond) return clock(form.millisecond);
      return clock(sameMinute ? form.second : form.minute);
    }
    if (form.whole) return form.day;
    if (sameSecond) return form.millisecond;
    if (sameMinute || form.dayEdgeMinute) return form.second;
    return form.minute;
  };
  return `${written(first, start)} – ${written(last, end)}`;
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
