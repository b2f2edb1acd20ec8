// A chart's result rows as CSV text: readable column names, every field
// quoted, a byte order mark so spreadsheet programs read it as UTF-8.
//
// The columns come in one fixed order, whatever order the rows bring their
// keys in: the grouping variables (each followed by its end when the groups
// have one), the measures, the remaining keys, then the shaped share or
// running sum. A column whose every cell would be empty because it stands for
// nothing (the end of exact values, an unused point slot) is left out, and so
// is the trailing row count when the chart's own measure already counts rows.
import type { PlotResult } from "../../api/types";
import { t } from "../../preferences/translate";
import type { PlotColumn, PlotConfig } from "../model/config";
import { isCountMode, isPointKind, STATISTICS } from "../model/kinds";
import { buildPlotQuery } from "../query/buildQuery";
import { shapePlotRows } from "../shaping/shapeRows";

const DIMENSION = /^d(\d+)(End)?$/;
const MEASURE = /^m(\d+)$/;

const quote = (text: string) => `"${text.replace(/"/g, '""')}"`;

const matchKey = (row: Record<string, unknown>) => JSON.stringify([row.d0 ?? null, row.d0End ?? null, row.d1 ?? null, row.d1End ?? null]);

function cellText(value: unknown): string {
  if (value === null || value === undefined) return "";
  return typeof value === "string" ? value : typeof value === "number" || typeof value === "boolean" ? String(value) : JSON.stringify(value);
}

// A finite number in plain decimal notation, without the noise of binary
// fractions: 0.07 × 100 is written "7", not "7.000000000000001".
export function decimalText(value: number): string {
  if (!Number.isFinite(value)) return "";
  const rounded = Number(value.toPrecision(15));
  const text = String(rounded);
  if (!/e/i.test(text)) return text;
  // Magnitudes JavaScript writes with an exponent: spelled out in full.
  if (Math.abs(rounded) >= 1) return BigInt(Math.round(rounded)).toString();
  return rounded.toFixed(20).replace(/0+$/, "");
}

// The relative count of a shaped share, as a percentage.
export const percentText = (share: number) => `${decimalText(share * 100)}%`;

interface CsvColumn {
  key: string;
  name: string;
}

export function plotCsv(config: PlotConfig, result: PlotResult, columns: readonly PlotColumn[], datasetId = ""): string {
  const query = buildPlotQuery(config, { id: datasetId, columns }, []);
  const points = isPointKind(config.kind);
  const dimensionIds = points ? (query.pointColumns ?? []) : query.dimensions.map((dimension) => dimension.column);
  const nameOf = (id: string | undefined, key: string) => (id === undefined || id === "" ? key : (columns.find((column) => column.id === id)?.name ?? id));
  const rows = result.rows as Record<string, unknown>[];
  const present = (key: string) => rows.some((row) => row[key] !== null && row[key] !== undefined);

  // Every key the rows bring, sorted into the fixed order.
  const keys = new Set<string>();
  for (const row of rows) for (const key of Object.keys(row)) if (!key.endsWith("Inclusive") && !key.endsWith("Exclusive")) keys.add(key);
  const dimensions: CsvColumn[] = [];
  const measures: CsvColumn[] = [];
  const others: CsvColumn[] = [];
  for (const key of keys) {
    if (DIMENSION.test(key) || MEASURE.test(key)) continue;
    others.push({ key, name: key });
  }
  const dimensionCount = Math.max(dimensionIds.length, ...[...keys].map((key) => Number(DIMENSION.exec(key)?.[1] ?? -1) + 1));
  for (let index = 0; index < dimensionCount; index += 1) {
    const key = `d${index}`;
    const id = dimensionIds[index];
    // An empty point slot (no colour, no size) stands for no column.
    if (points && id === "") continue;
    if (keys.has(key)) dimensions.push({ key, name: nameOf(id, key) });
    // Exact values have no end: their end column would stay empty.
    if (present(`${key}End`)) dimensions.push({ key: `${key}End`, name: `${nameOf(id, `${key}End`)}${t(" · Hasta")}` });
  }
  // Every aggregate request ends with a row count; when the chart's own
  // measure already counts rows, that last column would repeat it.
  const countsRows = (position: number) => query.measures[position]?.stat === "count" && !query.measures[position]?.column;
  const last = query.measures.length - 1;
  const repeatsCount = last > 0 && countsRows(last) && query.measures.slice(0, last).some((_, position) => countsRows(position));
  const measureKeys = [...keys].filter((key) => MEASURE.test(key)).sort((a, b) => Number(a.slice(1)) - Number(b.slice(1)));
  for (const key of measureKeys) {
    const position = Number(key.slice(1));
    const entry = query.measures[position];
    if (position === last && repeatsCount) continue;
    const label = entry ? t(STATISTICS.find((statistic) => statistic.stat === entry.stat)?.label ?? entry.stat) : key;
    measures.push({ key, name: entry ? `${label}${entry.column ? ` · ${entry.column}` : ""}` : key });
  }
  // Several measures are told apart by their position; a single one needs no number.
  if (measures.length > 1) {
    for (const measure of measures) {
      if (query.measures[Number(measure.key.slice(1))]) measure.name += ` [${Number(measure.key.slice(1)) + 1}]`;
    }
  }

  let extra: { name: string; values: Map<string, string> } | null = null;
  if (isCountMode(config) && (config.stat === "relativeCount" || config.stat === "cumulativeCount")) {
    const relative = config.stat === "relativeCount";
    const values = new Map<string, string>();
    for (const row of shapePlotRows(config, result, columns)) {
      if (row.y === null) continue;
      values.set(matchKey(row), relative ? percentText(row.y) : decimalText(row.y));
    }
    extra = { name: t(relative ? "Recuento relativo (total)" : "Suma acumulada"), values };
  }

  const fields = [...dimensions, ...measures, ...others];
  const header = [...fields.map((field) => field.name), ...(extra ? [extra.name] : [])];
  const records = rows.map((row) => {
    const cells = fields.map((field) => cellText(row[field.key]));
    if (extra) cells.push(extra.values.get(matchKey(row)) ?? "");
    return cells;
  });
  const lines = [header.map(quote).join(","), ...records.map((cells) => cells.map(quote).join(","))];
  return `\uFEFF${lines.join("\r\n")}`;
}
