// A date series with one row for every period between its first and last
// instant, so the seasonal decomposition sees consecutive intervals.
import type { Interval } from "../../api/types";
import type { PlotConfig } from "../model/config";
import { PlotShapeError, type PlotRow } from "./plotRow";

export const MAX_PERIODS = 10_000;
export const TOO_MANY_PERIODS = "La serie excede 10.000 intervalos; agrupa por un periodo mayor.";

export function nextPeriod(instant: number, interval: Interval): number {
  const date = new Date(instant);
  switch (interval) {
    case "hour":
      return instant + 3_600_000;
    case "day":
      return instant + 86_400_000;
    case "week":
      return instant + 7 * 86_400_000;
    case "month":
      return date.setUTCMonth(date.getUTCMonth() + 1);
    case "quarter":
      return date.setUTCMonth(date.getUTCMonth() + 3);
    case "year":
      return date.setUTCMonth(date.getUTCMonth() + 12);
  }
}

const isoOf = (instant: number) => new Date(instant).toISOString();

export function fillDateGaps(rows: readonly PlotRow[], config: Pick<PlotConfig, "interval" | "missing">): PlotRow[] {
  const sorted = [...rows].sort((a, b) => Number(a.x) - Number(b.x));
  if (sorted.length === 0) return [];
  const byInstant = new Map(sorted.map((row) => [Number(row.x), row]));
  const first = sorted[0]!;
  const last = Number(sorted[sorted.length - 1]!.x);
  const filled: PlotRow[] = [];
  let instant = Number(first.x);
  while (filled.length < MAX_PERIODS) {
    const next = nextPeriod(instant, config.interval);
    filled.push(
      byInstant.get(instant) ?? {
        ...first,
        x: instant,
        d0: isoOf(instant),
        d0End: Number.isFinite(next) ? isoOf(next) : null,
        m0: null,
        category: isoOf(instant).slice(0, 10),
        y: config.missing === "zero" ? 0 : null,
        y1: 0,
        count: 0,
      },
    );
    if (instant >= last || !Number.isFinite(next) || next <= instant) break;
    instant = next;
  }
  if (instant < last) throw new PlotShapeError(TOO_MANY_PERIODS);
  return filled;
}
