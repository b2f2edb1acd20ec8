// Repairs a stored view against the dataset's current columns: new columns
// appear at the end of both orders, vanished ones leave every list.
import type { AnalysisSampling, Column, DatasetInfo, Filter, JsonValue, SortRule } from "../api/types";
import {
  MAX_COLUMN_WIDTH,
  MAX_SAMPLING_ROWS,
  MIN_COLUMN_WIDTH,
  PAGE_SIZE,
  VARIABLE_ROLES,
  type SavedView,
  type VariableMetadata,
  type VariablePanelView,
  type WorkspaceView,
} from "./types";

type JsonObject = { [key: string]: JsonValue };

const GROUP_LIMIT = 80;
const NAME_LIMIT = 120;
const DESCRIPTION_LIMIT = 1000;

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function member(value: unknown, key: string): unknown {
  return isObject(value) ? value[key] : undefined;
}

// Cut by characters, not UTF-16 units, so no surrogate pair is split.
function cut(text: string, limit: number): string {
  const characters = [...text];
  return characters.length > limit ? characters.slice(0, limit).join("") : text;
}

export function defaultView(dataset: DatasetInfo): SavedView {
  const ids = dataset.columns.map((column) => column.id);
  return {
    formatVersion: 1,
    workspace: { mode: "table", variablesVisible: true, enrichmentsVisible: false, pageOffset: 0 },
    columns: { order: [...ids], hidden: [], widths: {} },
    sorting: [],
    filters: [],
    variablePanel: {
      search: "",
      expanded: [],
      order: [...ids],
      pinned: [],
      hidden: [],
      relative: false,
      sortModeByColumn: {},
    },
  };
}

export function normalizeSampling(value: unknown): AnalysisSampling {
  const mode = member(value, "mode");
  if (mode === "full") return { mode: "full" };
  const rows = member(value, "rows");
  if (mode === "rows" && Number.isSafeInteger(rows) && (rows as number) >= 1 && (rows as number) <= MAX_SAMPLING_ROWS) {
    return { mode: "rows", rows: rows as number };
  }
  return { mode: "auto" };
}

class KnownIds {
  private readonly ids: string[];
  private readonly known: Set<string>;

  constructor(columns: Column[]) {
    this.ids = columns.map((column) => column.id);
    this.known = new Set(this.ids);
  }

  has(id: unknown): id is string {
    return typeof id === "string" && this.known.has(id);
  }

  // The first occurrence of each known id, in the list's order.
  clean(list: unknown): string[] {
    if (!Array.isArray(list)) return [];
    const seen = new Set<string>();
    const kept: string[] = [];
    for (const id of list) {
      if (this.has(id) && !seen.has(id)) {
        seen.add(id);
        kept.push(id);
      }
    }
    return kept;
  }

  // Cleaned, then every column the list lacked, in dataset order.
  complete(list: unknown): string[] {
    const kept = this.clean(list);
    const present = new Set(kept);
    return kept.concat(this.ids.filter((id) => !present.has(id)));
  }
}

function normalizeWorkspace(defaults: WorkspaceView, stored: unknown): WorkspaceView {
  const overlaid = { ...defaults, ...(isObject(stored) ? stored : {}) } as WorkspaceView;
  const mode = member(stored, "mode");
  overlaid.mode = mode === "variables" || mode === "plots" ? mode : "table";
  const offset = member(stored, "pageOffset");
  const floored = typeof offset === "number" && Number.isFinite(offset) ? Math.floor(offset / PAGE_SIZE) * PAGE_SIZE : 0;
  overlaid.pageOffset = floored > 0 ? floored : 0;
  return overlaid;
}

function normalizeWidths(known: KnownIds, stored: unknown): Record<string, number> {
  const widths: Record<string, number> = {};
  if (!isObject(stored)) return widths;
  for (const [id, width] of Object.entries(stored)) {
    if (!known.has(id) || typeof width !== "number" || !Number.isFinite(width)) continue;
    widths[id] = Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, width));
  }
  return widths;
}

function trimmedText(value: unknown, limit: number): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return trimmed ? cut(trimmed, limit) : undefined;
}

function normalizeMetadataEntry(entry: unknown): VariableMetadata | null {
  if (!isObject(entry)) return null;
  const role = entry.role;
  if (role !== undefined && !VARIABLE_ROLES.includes(role as never)) return null;
  const group = entry.group;
  if (group !== undefined && typeof group !== "string") return null;
  const kept: VariableMetadata = { ...entry } as VariableMetadata;
  if (typeof group === "string") kept.group = cut(group, GROUP_LIMIT);
  delete kept.name;
  delete kept.description;
  const name = trimmedText(entry.name, NAME_LIMIT);
  if (name !== undefined) kept.name = name;
  const description = trimmedText(entry.description, DESCRIPTION_LIMIT);
  if (description !== undefined) kept.description = description;
  return kept;
}

function normalizeVariablePanel(known: KnownIds, defaults: VariablePanelView, stored: unknown): VariablePanelView {
  const panel = { ...defaults, ...(isObject(stored) ? stored : {}) } as VariablePanelView;
  panel.expanded = known.clean(member(stored, "expanded"));
  panel.pinned = known.clean(member(stored, "pinned"));
  panel.hidden = known.clean(member(stored, "hidden"));
  panel.statistics = known.clean(member(stored, "statistics"));
  panel.order = known.complete(member(stored, "order"));
  const metadata: Record<string, VariableMetadata> = {};
  const storedMetadata = member(stored, "metadata");
  if (isObject(storedMetadata)) {
    for (const [id, entry] of Object.entries(storedMetadata)) {
      if (!known.has(id)) continue;
      const kept = normalizeMetadataEntry(entry);
      if (kept) metadata[id] = kept;
    }
  }
  panel.metadata = metadata;
  return panel;
}

// A view valid for the dataset, from whatever was stored (or nothing).
export function normalizeView(dataset: DatasetInfo, stored?: unknown): SavedView {
  const defaults = defaultView(dataset);
  if (!isObject(stored) || stored.formatVersion !== 1) return defaults;
  const known = new KnownIds(dataset.columns);
  const columns = stored.columns;
  const sorting = Array.isArray(stored.sorting) ? stored.sorting : [];
  const filters = Array.isArray(stored.filters) ? stored.filters : [];
  const view: SavedView = {
    formatVersion: 1,
    workspace: normalizeWorkspace(defaults.workspace, stored.workspace),
    columns: {
      order: known.complete(member(columns, "order")),
      hidden: known.clean(member(columns, "hidden")),
      widths: normalizeWidths(known, member(columns, "widths")),
    },
    sorting: sorting.filter((rule) => known.has(member(rule, "id"))) as unknown as SortRule[],
    filters: filters.filter((filter) => known.has(member(filter, "column"))) as unknown as Filter[],
    variablePanel: normalizeVariablePanel(known, defaults.variablePanel, stored.variablePanel),
    analysisSampling: normalizeSampling(stored.analysisSampling),
  };
  if (stored.plots !== undefined) view.plots = stored.plots;
  return view;
}

// The name shown for a column: the view's non-empty display name, else its own.
export function displayName(view: SavedView | null, column: Column): string {
  const name = view?.variablePanel.metadata?.[column.id]?.name;
  return typeof name === "string" && name !== "" ? name : column.name;
}

// A copy of the dataset whose columns carry the display names; the backend
// always gets the unrenamed original.
export function withDisplayNames(dataset: DatasetInfo, view: SavedView | null): DatasetInfo {
  const metadata = view?.variablePanel.metadata;
  if (!metadata || Object.keys(metadata).length === 0) return dataset;
  return { ...dataset, columns: dataset.columns.map((column) => ({ ...column, name: displayName(view, column) })) };
}

export function renameVariable(view: SavedView, column: Column, name: string, description: string): SavedView {
  const metadata = { ...(view.variablePanel.metadata ?? {}) };
  const entry: VariableMetadata = { ...(metadata[column.id] ?? {}) };
  const trimmedName = name.trim();
  delete entry.name;
  delete entry.description;
  if (trimmedName !== column.name) entry.name = trimmedName;
  const trimmedDescription = description.trim();
  if (trimmedDescription) entry.description = trimmedDescription;
  metadata[column.id] = entry;
  return { ...view, variablePanel: { ...view.variablePanel, metadata } };
}
