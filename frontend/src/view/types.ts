// The record of everything the user arranges for one dataset, as the backend
// stores it in the project file, and the interface through which views read
// and change it. Views never change a view in place: they hand `onView` a
// function from the current view to the next one.
import type { AnalysisSampling, Filter, JsonValue, SortRule } from "../api/types";

export type WorkspaceMode = "table" | "variables" | "plots";
export type VariableRole = "target" | "actionable" | "feature" | "identifier";
export type VariableSortMode = "everything" | "selection" | "uplift" | "tfidf";

export const VARIABLE_ROLES: readonly VariableRole[] = ["target", "actionable", "feature", "identifier"];
export const PAGE_SIZE = 100;
export const MIN_COLUMN_WIDTH = 90;
export const MAX_COLUMN_WIDTH = 800;
export const DEFAULT_COLUMN_WIDTH = 180;
export const MAX_SAMPLING_ROWS = 5_000_000;

export interface WorkspaceView {
  mode: WorkspaceMode;
  variablesVisible: boolean;
  enrichmentsVisible: boolean;
  // First row of the shown page: a non-negative multiple of PAGE_SIZE.
  pageOffset: number;
  [member: string]: unknown;
}

export interface ColumnsView {
  order: string[];
  hidden: string[];
  // Width in CSS pixels, MIN_COLUMN_WIDTH to MAX_COLUMN_WIDTH; missing = DEFAULT_COLUMN_WIDTH.
  widths: Record<string, number>;
}

export interface VariableMetadata {
  role?: VariableRole;
  group?: string;
  // Display name replacing the column's own (empty text = no override).
  name?: string;
  description?: string;
  [member: string]: unknown;
}

export interface VariablePanelView {
  search: string;
  expanded: string[];
  order: string[];
  pinned: string[];
  hidden: string[];
  relative: boolean;
  sortModeByColumn: Record<string, VariableSortMode>;
  // Absent from a new view; present after normalisation of a stored one.
  statistics?: string[];
  roleFilter?: "all" | VariableRole;
  groupFilter?: string;
  collapsedGroups?: string[];
  metadata?: Record<string, VariableMetadata>;
  [member: string]: unknown;
}

export interface SavedView {
  formatVersion: 1;
  workspace: WorkspaceView;
  columns: ColumnsView;
  sorting: SortRule[];
  filters: Filter[];
  variablePanel: VariablePanelView;
  analysisSampling?: AnalysisSampling;
  // The charts record, carried as stored.
  plots?: JsonValue;
}

export type ViewUpdate = (view: SavedView) => SavedView;

// "saved-beside": the project file lies beside the source; "saved-local": it
// went into the application's storage instead.
export type SaveState = "saved" | "saving" | "saved-beside" | "saved-local" | "unsaved";

export const SAVE_STATE_LABELS: Readonly<Record<SaveState, string>> = {
  saved: "Vista guardada",
  saving: "Guardando vista…",
  "saved-beside": "Guardado junto al archivo",
  "saved-local": "Guardado en este equipo",
  unsaved: "Vista sin guardar",
};

// What the explorer's views get of the shown dataset's view.
export interface SavedViewHandle {
  // null while no dataset is shown.
  view: SavedView | null;
  // Ignored while no view exists; every change is saved automatically.
  onView: (update: ViewUpdate) => void;
  saveState: SaveState;
  // The backend's sentence when the project file went into the application's
  // storage instead of beside the source; null otherwise.
  saveWarning: string | null;
  // Forgets the last saved text and saves the current view again (the
  // "save beside original" button and the retry of a failed save).
  saveAgain: () => void;
  // Settles once every queued save has finished (never rejects).
  waitForSaves: () => Promise<void>;
}
