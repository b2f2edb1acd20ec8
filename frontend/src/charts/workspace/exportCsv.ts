// A chart's result rows as CSV text: readable column names, every field
// quoted, a byte order mark so spreadsheet programs read it as UTF-8.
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

export function plotCsv(config: PlotConfig, result: PlotResult, columns: readonly PlotColumn[], datasetId = ""): string {
  const query = buildPlotQuery(config, { id: datasetId, columns }, []);
  const dimensionIds = isPointKind(config.kind) ? (query.pointColumns ?? []) : query.dimensions.map((dimension) => dimension.column);
  const nameOf = (id: string | undefined, key: string) => (id === undefined ? key : (columns.find((column) => column.id === id)?.name ?? id));

  const fieldName = (key: string): string | null => {
    if (key.endsWith("Inclusive") || key.endsWith("Exclusive")) return null;
    const dimension = DIMENSION.exec(key);
    if (dimension) {
      const name = nameOf(dimensionIds[Number(dimension[1])], key);
      return dimension[2] ? `${name}${t(" · Hasta")}` : name;
    }
    const measure = MEASURE.exec(key);
    if (measure) {
      const position = Number(measure[1]);
      const entry = query.measures[position];
      if (!entry) return key;
      const label = t(STATISTICS.find((statistic) => statistic.stat === entry.stat)?.label ?? entry.stat);
      return `${label}${entry.column ? ` · ${entry.column}` : ""} [${position + 1}]`;
    }
    return key;
  };

  let extra: { name: string; values: Map<string, string> } | null = null;
  if (isCountMode(config) && (config.stat === "relativeCount" || config.stat === "cumulativeCount")) {
    const relative = config.stat === "relativeCount";
    const values = new Map<string, string>();
    for (const row of shapePlotRows(config, result, columns)) {
      if (row.y === null) continue;
      values.set(matchKey(row), relative ? `${row.y * 100}%` : String(row.y));
    }
    extra = { name: t(relative ? "Recuento relativo (total)" : "Suma acumulada"), values };
  }

  const header: string[] = [];
  const records = result.rows.map((row) => {
    const record = new Map<string, string>();
    for (const [key, value] of Object.entries(row)) {
      const name = fieldName(key);
      if (name === null) continue;
      record.set(name, cellText(value));
    }
    if (extra) record.set(extra.name, extra.values.get(matchKey(row)) ?? "");
    for (const name of record.keys()) if (!header.includes(name)) header.push(name);
    return record;
  });
  const lines = [header.map(quote).join(","), ...records.map((record) => header.map((name) => quote(record.get(name) ?? "")).join(","))];
  return `\uFEFF${lines.join("\r\n")}`;
}
