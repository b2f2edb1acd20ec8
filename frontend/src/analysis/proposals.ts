// How an accepted proposal reaches the saved view, and when it may.
import type { Classification, Filter } from "../api/types";
import { mergeFilters } from "../distributions/filters";
import { applyClassification } from "../variables-panel/grouping";
import type { SavedView } from "../view/types";

export const EXPIRED_PROPOSAL = "La propuesta ha caducado. Vuelve a generarla.";

// A group the user emptied would leave the variable without one.
export function hasBlankGroup(classification: Classification | null): boolean {
  return Boolean(classification?.assignments.some((assignment) => assignment.group.trim() === ""));
}

// Proposed filters replace every filter of their columns and the table starts again on its first page.
export function withProposedFilters(view: SavedView, proposed: readonly Filter[]): SavedView {
  return {
    ...view,
    filters: mergeFilters(view.filters, proposed),
    workspace: { ...view.workspace, pageOffset: 0 },
  };
}

export function withClassification(view: SavedView, classification: Classification): SavedView {
  return applyClassification(view, classification);
}
