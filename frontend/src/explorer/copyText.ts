// The text form of cells and of a selection, as written to the clipboard.
import type { JsonValue, Row } from "../api/types";
import { cellKey, type TableSelection } from "../table/selection";

// Empty for null or a missing value; JSON for objects and lists.
export function cellText(value: JsonValue | undefined): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

const NEEDS_QUOTES = /[\t\n\r"]/;

function field(text: string): string {
  return NEEDS_QUOTES.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// Tab-separated lines of the page's rows that hold a selection, without a
// header line and without a final line feed.
export function selectionToTsv(rows: readonly Row[], columns: readonly { id: string }[], selection: TableSelection): string {
  const wholeRows = new Set(selection.rowIds);
  const cells = new Set(selection.cells.map(cellKey));
  const cellColumns = new Set(selection.cells.map((cell) => cell.columnId));
  const cellRows = new Set(selection.cells.map((cell) => cell.rowId));
  const chosenColumns = wholeRows.size > 0 ? columns : columns.filter((column) => cellColumns.has(column.id));
  const lines: string[] = [];
  for (const row of rows) {
    const whole = wholeRows.has(row.id);
    if (!whole && !cellRows.has(row.id)) continue;
    const fields = chosenColumns.map((column) =>
      whole || cells.has(cellKey({ rowId: row.id, columnId: column.id })) ? field(cellText(row.values[column.id])) : "",
    );
    lines.push(fields.join("\t"));
  }
  return lines.join("\n");
}

// The columns a copy needs: every shown column with whole rows selected, else
// those that hold a selected cell.
export function columnsToCopy<T extends { id: string }>(columns: readonly T[], selection: TableSelection): T[] {
  if (selection.rowIds.length > 0) return [...columns];
  const used = new Set(selection.cells.map((cell) => cell.columnId));
  return columns.filter((column) => used.has(column.id));
}
