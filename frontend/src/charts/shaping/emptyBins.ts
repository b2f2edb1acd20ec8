// Equal-width bins that no row falls in: the backend groups the rows it has,
// so a bin without rows is simply missing from its answer. On a band axis the
// remaining bars would close up and misdraw the distribution; each missing bin
// is given back as a row of its own, drawn as a zero-height bar.
import type { JsonValue } from "../../api/types";
import { columnById, type PlotColumn, type PlotConfig } from "../model/config";
import { isBarFamily, isCountStatistic, isSegmentKind } from "../model/kinds";

type ResultRow = Record<string, JsonValue>;

// Statistics whose value over no rows is 0; every other one has none.
const ZERO_OVER_NO_ROWS: readonly string[] = ["count", "valid", "distinct", "countWhere"];

const BIN_FIELDS = ["d0", "d0End", "d0EndInclusive", "d0StartExclusive"];

function fillsBins(config: PlotConfig, columns: readonly PlotColumn[]): boolean {
  if (!isBarFamily(config.kind) || columnById(columns, config.x)?.kind !== "numeric") return false;
  // `date` is read as equal intervals for a numeric column.
  return config.xBinning === "width" || config.xBinning === "date";
}

interface Bin {
  start: number;
  end: number;
}

function binOf(row: ResultRow): Bin | null {
  const { d0: start, d0End: end } = row;
  if (typeof start !== "number" || typeof end !== "number" || !Number.isFinite(start) || !Number.isFinite(end)) return null;
  return { start, end };
}

// The measure a missing bin would have had: the appended row count is 0, and
// so is the chart's measure when it counts.
function emptyMeasures(config: PlotConfig, measures: number): ResultRow {
  const sent = config.y !== "" && !isCountStatistic(config.stat) ? config.stat : "count";
  const zero = ZERO_OVER_NO_ROWS.includes(sent);
  const fields: ResultRow = {};
  for (let index = 0; index < measures; index += 1) fields[`m${index}`] = index === measures - 1 || zero ? "0" : null;
  return fields;
}

function measureCount(row: ResultRow): number {
  let count = 0;
  while (Object.prototype.hasOwnProperty.call(row, `m${count}`)) count += 1;
  return count;
}

// The result rows with a row for every missing bin between the first and the
// last one answered, once per series; rows that are not equal-width bins, and
// truncated answers (whose missing bins may only be cut off), stay as they are.
export function fillEmptyBins(config: PlotConfig, rows: readonly ResultRow[], columns: readonly PlotColumn[], truncated: boolean): ResultRow[] {
  if (truncated || !fillsBins(config, columns)) return [...rows];
  const binned = rows.map((row) => ({ row, bin: binOf(row) }));
  const bins = binned.flatMap(({ bin }) => (bin ? [bin] : []));
  if (bins.length === 0) return [...rows];
  const first = bins.reduce((low, bin) => (bin.start < low.start ? bin : low));
  const width = first.end - first.start;
  if (!(width > 0)) return [...rows];
  const indexOf = (bin: Bin) => Math.round((bin.start - first.start) / width);
  const last = Math.max(...bins.map(indexOf));
  // The backend makes at most 100 bins; anything else is not a grid of equal bins.
  if (last >= 100 || bins.some((bin) => Math.abs(bin.start - (first.start + indexOf(bin) * width)) > width / 1000)) return [...rows];

  // The exact edges the answer gave, so a filled bin meets its neighbours.
  const starts = new Map<number, number>();
  const ends = new Map<number, number>();
  for (const bin of bins) {
    starts.set(indexOf(bin), bin.start);
    ends.set(indexOf(bin), bin.end);
  }
  const edgesOf = (index: number): Bin => ({
    start: starts.get(index) ?? ends.get(index - 1) ?? first.start + index * width,
    end: ends.get(index) ?? starts.get(index + 1) ?? first.start + (index + 1) * width,
  });

  // A series is the rest of a row's dimension fields (the colour variable).
  const segmented = isSegmentKind(config.kind) && config.color !== "";
  const seriesFields = (row: ResultRow): ResultRow => {
    const fields: ResultRow = {};
    if (!segmented) return fields;
    for (const [key, value] of Object.entries(row)) if (/^d\d/.test(key) && !BIN_FIELDS.includes(key)) fields[key] = value;
    return fields;
  };
  const series = new Map<string, { fields: ResultRow; present: Set<number> }>();
  for (const { row, bin } of binned) {
    if (!bin) continue;
    const fields = seriesFields(row);
    const key = JSON.stringify(fields);
    const entry = series.get(key) ?? { fields, present: new Set<number>() };
    entry.present.add(indexOf(bin));
    series.set(key, entry);
  }

  const measures = emptyMeasures(config, measureCount(rows[0] ?? {}));
  const filled = [...rows];
  for (const { fields, present } of series.values()) {
    for (let index = 0; index <= last; index += 1) {
      if (present.has(index)) continue;
      const { start, end } = edgesOf(index);
      filled.push({ d0: start, d0End: end, d0EndInclusive: false, d0StartExclusive: false, ...fields, ...measures });
    }
  }
  return filled;
}
