// How much a variable's distribution inside the selection differs from its
// distribution over all analysed rows: half the summed distance between the
// two sets of shares. A plain measure of difference, not a statistical test.
import type { Distribution } from "../api/types";
import type { SavedView, VariableRole } from "../view/types";

export interface ScoredVariable {
  column: string;
  score: number;
}

// Scores at or below this are noise and are never listed.
export const SIGNIFICANCE_THRESHOLD = 0.005;

export function significanceScore(distribution: Distribution, selectedRows: number, totalRows: number): number {
  const s = selectedRows;
  const n = totalRows;
  if (!(s > 0) || !(n > 0) || s >= n || distribution.bins.length === 0) return 0;
  let foreground = 0;
  let background = 0;
  for (const bin of distribution.bins) {
    foreground += bin.foreground;
    background += bin.background;
  }
  if (distribution.kind === "multivalued") {
    // A row may count in several bins, so shares are taken of the bins' sums.
    if (distribution.truncated || foreground === 0 || background === 0) return 0;
    let distance = 0;
    for (const bin of distribution.bins) distance += Math.abs(bin.foreground / foreground - bin.background / background);
    return distance / 2;
  }
  let distance = 0;
  for (const bin of distribution.bins) distance += Math.abs(bin.foreground / s - bin.background / n);
  // Rows in no returned bin: missing values, and for a truncated list the
  // values that were not returned.
  const missing = Math.abs(Math.max(0, s - foreground) / s - Math.max(0, n - background) / n);
  return Math.min(1, (distance + missing) / 2);
}

export function rankSignificantVariables(
  columns: readonly { id: string }[],
  distributions: readonly Distribution[],
  selectedRows: number,
  totalRows: number,
): ScoredVariable[] {
  const known = new Set(columns.map((column) => column.id));
  const scored: ScoredVariable[] = [];
  for (const distribution of distributions) {
    if (!known.has(distribution.column)) continue;
    const score = significanceScore(distribution, selectedRows, totalRows);
    if (score > SIGNIFICANCE_THRESHOLD) scored.push({ column: distribution.column, score });
  }
  return scored.sort((a, b) => b.score - a.score || a.column.localeCompare(b.column));
}

// Show-filter tokens: "role:<role>", "group:<name>", "group:other" (no group).
export function variableTokens(view: SavedView | null, column: string): string[] {
  const metadata = view?.variablePanel.metadata?.[column];
  const role: VariableRole = metadata?.role ?? "feature";
  const group = metadata?.group ?? "";
  return [`role:${role}`, group ? `group:${group}` : "group:other"];
}

export function matchesTokens(view: SavedView | null, column: string, tokens: readonly string[]): boolean {
  if (tokens.length === 0) return true;
  const own = variableTokens(view, column);
  return tokens.some((token) => own.includes(token));
}
