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
