import type { JsonValue } from "../../api/types";

// A result row of `query_plot` with the fields the chart draws from.
export interface PlotRow {
  [field: string]: JsonValue | undefined;
  x: number | string;
  category: string;
  y: number | null;
  series: string;
  size: number;
  count: number;
  low: number | null;
  high: number | null;
  median: number | null;
  q1: number | null;
  q3: number | null;
  y0: number;
  y1: number;
  change: number | null;
}

// A failure of shaping or building: its message is a Spanish interface text.
export class PlotShapeError extends Error {
  override name = "PlotShapeError";
}
