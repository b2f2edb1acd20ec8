// The choices of the sampling control.
import type { AnalysisSampling } from "../api/types";
import { MAX_SAMPLING_ROWS } from "../view/types";

export const SAMPLING_PRESETS: readonly number[] = [10_000, 50_000, 100_000, 500_000, 1_000_000];

// Presets below the dataset's row count (a preset at or above it would read every row anyway).
export function samplingPresets(rowCount: number): number[] {
  return SAMPLING_PRESETS.filter((rows) => rows < rowCount);
}

// The row count the automatic choice reads, never more than the dataset has.
export function automaticRowCount(rowCount: number, automaticRows: number | undefined): number | null {
  if (automaticRows === undefined) return null;
  return rowCount > 0 ? Math.min(rowCount, automaticRows) : automaticRows;
}

// A typed row count; null for anything but a whole number from 1 to the limit.
export function customSampling(text: string): AnalysisSampling | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const rows = Number(trimmed);
  if (!Number.isSafeInteger(rows) || rows < 1 || rows > MAX_SAMPLING_ROWS) return null;
  return { mode: "rows", rows };
}

export function sameSampling(a: AnalysisSampling, b: AnalysisSampling): boolean {
  return a.mode === b.mode && (a.mode !== "rows" || (b.mode === "rows" && a.rows === b.rows));
}
