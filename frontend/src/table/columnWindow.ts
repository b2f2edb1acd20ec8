// Which columns the table draws: the ones in view plus a margin on each side,
// with the widths of all others folded into two spacers, so the work of a
// sideways scroll does not grow with the number of columns.
import { DEFAULT_COLUMN_WIDTH } from "../view/types";

export const INDEX_COLUMN_WIDTH = 48;
export const WINDOW_OVERSCAN = 2;

export interface ColumnWindow {
  // Shown columns start..end-1 are drawn.
  start: number;
  end: number;
  // Widths in CSS pixels of the columns left and right of the window.
  before: number;
  after: number;
  // Every column plus the index column.
  total: number;
}

export function columnWidth(widths: Readonly<Record<string, number>>, id: string): number {
  const width = widths[id];
  return typeof width === "number" && Number.isFinite(width) ? width : DEFAULT_COLUMN_WIDTH;
}

export function computeColumnWindow(
  columns: readonly { id: string }[],
  widths: Readonly<Record<string, number>>,
  scrollLeft: number,
  visibleWidth: number,
): ColumnWindow {
  const sizes = columns.map((column) => columnWidth(widths, column.id));
  const sum = sizes.reduce((total, size) => total + size, 0);
  const maxScroll = Math.max(0, sum + INDEX_COLUMN_WIDTH - visibleWidth);
  const x = Math.min(Math.max(0, Number.isFinite(scrollLeft) ? scrollLeft : 0), maxScroll);
  const right = x + Math.max(1, visibleWidth);

  let first = 0;
  let edge = 0;
  while (first < sizes.length && edge + sizes[first] <= x) {
    edge += sizes[first];
    first += 1;
  }
  let last = first;
  while (last < sizes.length && edge < right) {
    edge += sizes[last];
    last += 1;
  }

  const start = Math.max(0, first - WINDOW_OVERSCAN);
  const end = Math.min(sizes.length, last + WINDOW_OVERSCAN);
  let before = 0;
  for (let index = 0; index < start; index += 1) before += sizes[index];
  let inside = 0;
  for (let index = start; index < end; index += 1) inside += sizes[index];
  return { start, end, before, after: sum - before - inside, total: sum + INDEX_COLUMN_WIDTH };
}
