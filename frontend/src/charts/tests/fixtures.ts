// Columns and `query_plot` answers in the shapes the backend writes them.
import type { JsonValue, PlotResult } from "../../api/types";
import type { PlotColumn } from "../model/config";

export const COLUMNS: PlotColumn[] = [
  { id: "city", name: "City", kind: "categorical" },
  { id: "score", name: "Score", kind: "numeric" },
  { id: "amount", name: "Amount", kind: "numeric" },
  { id: "day", name: "Day", kind: "date" },
  { id: "member", name: "Member", kind: "boolean" },
  { id: "note", name: "Note", kind: "text" },
];

export function answer(rows: Record<string, JsonValue>[], extra: Partial<PlotResult> = {}): PlotResult {
  return {
    rows,
    matchedRows: 100,
    totalRows: 120,
    plottedRows: 100,
    truncated: false,
    datasetRevision: "r1",
    selectionMethod: "allGroups",
    ...extra,
  };
}

// Monthly groups across a year boundary and a leap day.
export const MONTHS = ["2023-11-01", "2023-12-01", "2024-01-01", "2024-02-01", "2024-03-01"];
export const monthEnd = (index: number) => `${MONTHS[index + 1] ?? "2024-04-01"} 00:00:00`;

export const categoryRows = (values: [JsonValue, string][]) =>
  values.map(([d0, m0]) => ({ d0, m0, m1: "3" }));

export const segmentRows = (values: [JsonValue, JsonValue, string][]) =>
  values.map(([d0, d1, m0]) => ({ d0, d1, m0, m1: "2" }));
