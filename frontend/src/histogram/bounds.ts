// The histogram's range as numbers, the filters it sets, and the typed bounds.
import type { Bin, Filter } from "../api/types";

export type Bounds = [number | undefined, number | undefined];

function instant(text: string | null | undefined): number | undefined {
  if (typeof text !== "string") return undefined;
  const time = Date.parse(text);
  return Number.isFinite(time) ? time : undefined;
}

function finite(value: number | null | undefined): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export function filterBounds(filter: Filter | null | undefined): Bounds {
  if (filter?.kind === "numeric") return [finite(filter.min), finite(filter.max)];
  if (filter?.kind === "date") return [instant(filter.start), instant(filter.end)];
  return [undefined, undefined];
}

export function boundsRange(bounds: Bounds): [number, number] | null {
  return bounds[0] !== undefined && bounds[1] !== undefined ? [bounds[0], bounds[1]] : null;
}

export function drawableBins(bins: readonly Bin[]): Bin[] {
  return bins.filter((bin) => Number.isFinite(bin.left) && Number.isFinite(bin.right));
}

// What a numeric or date card says instead of a histogram that would show
// nothing: no analysed row holds a value (the bins hold no row, only the empty
// values' bin may), or every value is the same one. The backend bins a column
// of one value in one bin that starts at it and is 1 wide (nothing when the
// value is so large that adding 1 leaves it as it is); a range too wide to
// split is one bin too, but infinitely wide.
export type RangeSummary = { kind: "noValues" } | { kind: "oneValue"; value: number } | null;

export function rangeSummary(bins: readonly Bin[]): RangeSummary {
  const drawn = drawableBins(bins);
  if (bins.length === 0) return null;
  if (drawn.every((bin) => !(bin.background > 0))) return { kind: "noValues" };
  if (drawn.length === 1) {
    const [only] = drawn as [Bin];
    const width = (only.right as number) - (only.left as number);
    if (Number.isFinite(width) && width <= 1) return { kind: "oneValue", value: only.left as number };
  }
  return null;
}

export function rangeFilter(column: string, isDate: boolean, range: [number, number] | null): Filter | null {
  if (!range) return null;
  if (isDate) {
    return { kind: "date", column, start: new Date(range[0]).toISOString(), end: new Date(range[1]).toISOString() };
  }
  return { kind: "numeric", column, min: range[0], max: range[1] };
}

// One end changed: the other end comes from the current filter of the same kind.
export function boundFilter(
  column: string,
  isDate: boolean,
  current: Filter | null | undefined,
  index: 0 | 1,
  value: number,
): Filter {
  if (isDate) {
    const text = new Date(value).toISOString();
    const other = current?.kind === "date" ? (index === 0 ? current.end : current.start) : undefined;
    const filter: Filter = { kind: "date", column };
    if (index === 0) filter.start = text;
    else filter.end = text;
    if (other !== undefined && other !== null) {
      if (index === 0) filter.end = other;
      else filter.start = other;
    }
    return filter;
  }
  const other = current?.kind === "numeric" ? (index === 0 ? current.max : current.min) : undefined;
  const filter: Filter = { kind: "numeric", column };
  if (index === 0) filter.min = value;
  else filter.max = value;
  if (typeof other === "number") {
    if (index === 0) filter.max = other;
    else filter.min = other;
  }
  return filter;
}

const ISO_DAY = /^\d{4}-\d{2}-\d{2}$/;
const CLOCK = /^(\d{2}):(\d{2})(?::(\d{2}))?$/;

// A date column of times of day (TIME, TIME WITH TIME ZONE): the backend
// bins and filters each as the instant of that time on 1970-01-01 (UTC).
export function holdsTimesOfDay(column: { kind: string; dataType: string }): boolean {
  return column.kind === "date" && /^TIME(?!STAMP)/.test(column.dataType);
}

// Such an instant as the table shows the time: hours, minutes and seconds,
// and the milliseconds when there are some.
export function timeOfDayText(value: number): string {
  const iso = new Date(value).toISOString();
  return iso.endsWith(".000Z") ? iso.slice(11, 19) : iso.slice(11, 23);
}

// A typed bound; null when it is not a valid value inside the other bound.
export function parseBoundInput(
  text: string,
  isDate: boolean,
  index: 0 | 1,
  other: number | undefined,
  timeOfDay = false,
): number | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  let value: number;
  if (isDate && timeOfDay) {
    const clock = CLOCK.exec(trimmed);
    if (!clock) return null;
    const [hours, minutes, seconds] = [Number(clock[1]), Number(clock[2]), Number(clock[3] ?? "0")];
    if (hours > 23 || minutes > 59 || seconds > 59) return null;
    // A typed end takes in the whole of its last second (or minute).
    const last = index === 0 ? 0 : clock[3] === undefined ? 59_999 : 999;
    value = ((hours * 60 + minutes) * 60 + seconds) * 1000 + last;
  } else if (isDate) {
    if (!ISO_DAY.test(trimmed)) return null;
    value = Date.parse(`${trimmed}T${index === 0 ? "00:00:00.000" : "23:59:59.999"}Z`);
    if (!Number.isFinite(value) || new Date(value).toISOString().slice(0, 10) !== trimmed) return null;
  } else {
    value = Number(trimmed.replace(",", "."));
    if (!Number.isFinite(value)) return null;
  }
  if (other !== undefined && (index === 0 ? value > other : value < other)) return null;
  return value;
}

// The text a bound's field starts with.
export function boundInputText(value: number, isDate: boolean, timeOfDay = false): string {
  if (isDate && timeOfDay) return new Date(value).toISOString().slice(11, 19);
  return isDate ? new Date(value).toISOString().slice(0, 10) : String(value);
}

export interface LabelPlacement {
  x: number;
  align: "left" | "right" | "center";
}

export function labelPlacement(
  value: number,
  bins: readonly Bin[],
  chartWidth: number,
  isDate: boolean,
  editing: boolean,
): LabelPlacement {
  const drawable = drawableBins(bins);
  const low = Math.min(...drawable.map((bin) => bin.left as number));
  const high = Math.max(...drawable.map((bin) => bin.right as number));
  let x = 4;
  if (Number.isFinite(low) && Number.isFinite(high) && high > low) {
    const t = Math.min(1, Math.max(0, (value - low) / (high - low)));
    x = 4 + t * (chartWidth - 30);
  }
  const threshold = editing ? 75 : isDate ? 55 : 42;
  const align = x < threshold ? "left" : x > chartWidth - threshold ? "right" : "center";
  return { x, align };
}

export function crowded(a: LabelPlacement, b: LabelPlacement, isDate: boolean): boolean {
  return Math.abs(b.x - a.x) < (isDate ? 112 : 76);
}

// Pairs reported by the chart: null clears, a pair of ends (numbers or date
// texts) sets, anything else is ignored (undefined).
export function readReportedRange(value: unknown): [number, number] | null | undefined {
  if (value === null) return null;
  if (!Array.isArray(value) || value.length !== 2) return undefined;
  const ends = value.map((end) => (typeof end === "string" ? Date.parse(end) : typeof end === "number" ? end : NaN));
  if (!ends.every(Number.isFinite)) return undefined;
  return ends[0] <= ends[1] ? [ends[0], ends[1]] : [ends[1], ends[0]];
}
