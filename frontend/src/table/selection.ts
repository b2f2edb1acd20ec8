// The table's selection: whole rows or single cells, never both at once.
import type { Row } from "../api/types";
import { MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH } from "../view/types";

export interface CellRef {
  rowId: string;
  columnId: string;
}

export interface TableSelection {
  cells: CellRef[];
  rowIds: string[];
}

export const EMPTY_SELECTION: TableSelection = { cells: [], rowIds: [] };

export function cellKey(cell: CellRef): string {
  return JSON.stringify([cell.rowId, cell.columnId]);
}

export function hasSelection(selection: TableSelection): boolean {
  return selection.cells.length > 0 || selection.rowIds.length > 0;
}

// The rectangle between two cells, counting every shown column (drawn or not).
// When either end left the page, only the pressed cell.
export function cellRange(rows: readonly Row[], columns: readonly { id: string }[], anchor: CellRef, cell: CellRef): CellRef[] {
  const rowA = rows.findIndex((row) => row.id === anchor.rowId);
  const rowB = rows.findIndex((row) => row.id === cell.rowId);
  const columnA = columns.findIndex((column) => column.id === anchor.columnId);
  const columnB = columns.findIndex((column) => column.id === cell.columnId);
  if (rowA < 0 || rowB < 0 || columnA < 0 || columnB < 0) return [cell];
  const cells: CellRef[] = [];
  for (let rowIndex = Math.min(rowA, rowB); rowIndex <= Math.max(rowA, rowB); rowIndex += 1) {
    for (let columnIndex = Math.min(columnA, columnB); columnIndex <= Math.max(columnA, columnB); columnIndex += 1) {
      cells.push({ rowId: rows[rowIndex].id, columnId: columns[columnIndex].id });
    }
  }
  return cells;
}

// The item at `from` ends at `to`; the ones between shift by one.
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const copy = [...list];
  if (from < 0 || to < 0 || from >= list.length || to >= list.length || !Number.isInteger(from) || !Number.isInteger(to)) {
    return copy;
  }
  const [item] = copy.splice(from, 1);
  copy.splice(to, 0, item);
  return copy;
}

// Applies a move among the shown ids to the whole order, hidden ids included.
export function moveInOrder(order: readonly string[], source: string, target: string): string[] {
  return moveItem(order, order.indexOf(source), order.indexOf(target));
}

export function clampWidth(width: number): number {
  return Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, Math.round(width)));
}
