// What the panel shows and in which order: the grouping of the variables,
// their reordering, and the window of virtual rows that exists in the document.
import type { Classification, Column } from "../api/types";
import type { SavedView, VariablePanelView } from "../view/types";

export const UNGROUPED = "Sin grupo";
export const PINNED = "Fijadas";
export const HEADER_ESTIMATE = 36;
export const CARD_ROW_ESTIMATE = 240;
export const OVERSCAN_BELOW = 240;
export const LANE_WIDTH = 300;

export interface VariableGroup {
  name: string;
  columns: Column[];
}

export interface VirtualRow {
  key: string;
  group: string;
  header: boolean;
  columns: Column[];
  top: number;
  height: number;
}

export interface RowWindow {
  start: number;
  // One past the last rendered row.
  end: number;
  before: number;
  after: number;
}

type PanelColumn = Pick<Column, "id" | "name">;

export function variableDisplayName(panel: VariablePanelView, column: PanelColumn): string {
  const name = panel.metadata?.[column.id]?.name;
  return typeof name === "string" && name !== "" ? name : column.name;
}

export function variableGroup(panel: VariablePanelView, id: string): string {
  const group = panel.metadata?.[id]?.group;
  return typeof group === "string" ? group : "";
}

export function hasUserGroups(panel: VariablePanelView, columns: readonly PanelColumn[]): boolean {
  return columns.some((column) => variableGroup(panel, column.id) !== "");
}

// Pseudo-group names are translated unless a user group is literally that text.
export function shownGroupName(
  name: string,
  panel: VariablePanelView,
  columns: readonly PanelColumn[],
  t: (text: string) => string,
): string {
  if (name !== UNGROUPED && name !== PINNED) return name;
  const literal = columns.some((column) => variableGroup(panel, column.id) === name);
  return literal ? name : t(name);
}

export function groupVariables<C extends Column>(columns: readonly C[], view: SavedView, locale?: string): { name: string; columns: C[] }[] {
  const panel = view.variablePanel;
  const byId = new Map(columns.map((column) => [column.id, column]));
  const hidden = new Set(panel.hidden);
  const pinned = new Set(panel.pinned);
  const search = panel.search.toLocaleLowerCase(locale);
  const roleFilter = panel.roleFilter ?? "all";
  const groupFilter = panel.groupFilter ?? "";
  const seen = new Set<string>();
  const survivors: C[] = [];
  for (const id of panel.order) {
    const column = byId.get(id);
    if (!column || hidden.has(id) || seen.has(id)) continue;
    seen.add(id);
    if (search && !variableDisplayName(panel, column).toLocaleLowerCase(locale).includes(search)) continue;
    if (roleFilter !== "all" && panel.metadata?.[id]?.role !== roleFilter) continue;
    if (groupFilter && (variableGroup(panel, id) || UNGROUPED) !== groupFilter) continue;
    survivors.push(column);
  }
  const ordered = [...survivors.filter((c) => pinned.has(c.id)), ...survivors.filter((c) => !pinned.has(c.id))];
  const groups = new Map<string, C[]>();
  for (const column of ordered) {
    const name = pinned.has(column.id) ? PINNED : variableGroup(panel, column.id) || UNGROUPED;
    const members = groups.get(name);
    if (members) members.push(column);
    else groups.set(name, [column]);
  }
  return [...groups].map(([name, members]) => ({ name, columns: members }));
}

function arrayMove<T>(list: T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

export function moveVariable(
  panel: VariablePanelView,
  source: string,
  target: string,
  shown?: readonly string[],
): VariablePanelView {
  if (source === target || !panel.order.includes(source) || !panel.order.includes(target)) return panel;
  const targetPinned = panel.pinned.includes(target);
  const pinned = panel.pinned.filter((id) => id !== source);
  if (targetPinned) pinned.push(source);
  const grouped = Object.values(panel.metadata ?? {}).some((entry) => typeof entry.group === "string" && entry.group !== "");
  let order: string[];
  let metadata = panel.metadata;
  if (grouped && shown && shown.includes(source) && shown.includes(target)) {
    const reordered = arrayMove([...shown], shown.indexOf(source), shown.indexOf(target));
    const shownSet = new Set(shown);
    let next = 0;
    order = panel.order.map((id) => (shownSet.has(id) ? reordered[next++] : id));
    if (!targetPinned) {
      const entry = { ...(panel.metadata?.[source] ?? {}) };
      entry.group = variableGroup(panel, target);
      entry.role = entry.role ?? "feature";
      metadata = { ...(panel.metadata ?? {}), [source]: entry };
    }
  } else {
    const pinnedSet = new Set(panel.pinned);
    const arranged = [...panel.order.filter((id) => pinnedSet.has(id)), ...panel.order.filter((id) => !pinnedSet.has(id))];
    order = arrayMove(arranged, arranged.indexOf(source), arranged.indexOf(target));
  }
  const next: VariablePanelView = { ...panel, order, pinned };
  if (metadata) next.metadata = metadata;
  return next;
}

export function lanesFor(expanded: boolean, clientWidth: number): number {
  return expanded ? Math.max(1, Math.floor(clientWidth / LANE_WIDTH)) : 1;
}

export function buildVariableRows(
  groups: readonly VariableGroup[],
  showHeaders: boolean,
  collapsedGroups: readonly string[],
  lanes: number,
  measured: ReadonlyMap<string, number>,
): VirtualRow[] {
  const rows: VirtualRow[] = [];
  let top = 0;
  const push = (key: string, group: string, header: boolean, columns: Column[], estimate: number) => {
    const height = measured.get(key) ?? estimate;
    rows.push({ key, group, header, columns, top, height });
    top += height;
  };
  const collapsed = new Set(collapsedGroups);
  for (const group of groups) {
    if (showHeaders) push(`group:${group.name}`, group.name, true, [], HEADER_ESTIMATE);
    if (showHeaders && collapsed.has(group.name)) continue;
    for (let index = 0; index < group.columns.length; index += lanes) {
      const columns = group.columns.slice(index, index + lanes);
      push(JSON.stringify(columns.map((c) => c.id)), group.name, false, columns, CARD_ROW_ESTIMATE);
    }
  }
  return rows;
}

export function windowVariableRows(rows: readonly VirtualRow[], scrollTop: number, viewportHeight: number): RowWindow {
  if (rows.length === 0) return { start: 0, end: 0, before: 0, after: 0 };
  const last = rows[rows.length - 1];
  const total = last.top + last.height;
  const top = Math.min(Math.max(0, scrollTop), Math.max(0, total - viewportHeight));
  let first = rows.findIndex((row) => row.top + row.height > top);
  if (first < 0) first = rows.length - 1;
  const start = Math.max(0, first - 1);
  let end = start;
  while (end < rows.length && rows[end].top < top + viewportHeight + OVERSCAN_BELOW) end += 1;
  const before = rows[start].top;
  const after = end < rows.length ? total - rows[end].top : 0;
  return { start, end, before, after };
}

// The columns of the rendered rows: those inside the viewport first.
export function visibleColumnIds(
  rows: readonly VirtualRow[],
  window: RowWindow,
  scrollTop: number,
  viewportHeight: number,
): string[] {
  const inside: string[] = [];
  const around: string[] = [];
  for (let index = window.start; index < window.end; index += 1) {
    const row = rows[index];
    const intersects = row.top < scrollTop + viewportHeight && row.top + row.height > scrollTop;
    for (const column of row.columns) (intersects ? inside : around).push(column.id);
  }
  return [...inside, ...around];
}

export function applyClassification(view: SavedView, classification: Pick<Classification, "assignments">): SavedView {
  const metadata = { ...(view.variablePanel.metadata ?? {}) };
  for (const { column, role, group } of classification.assignments) {
    metadata[column] = { ...(metadata[column] ?? {}), role, group };
  }
  return { ...view, variablePanel: { ...view.variablePanel, metadata } };
}

// Makes a variable findable: unhidden, search and panel filters cleared, its
// group and the pinned group unfolded.
export function revealVariable(view: SavedView, column: string): SavedView {
  const panel = view.variablePanel;
  const group = variableGroup(panel, column) || UNGROUPED;
  return {
    ...view,
    variablePanel: {
      ...panel,
      hidden: panel.hidden.filter((id) => id !== column),
      search: "",
      groupFilter: "",
      roleFilter: "all",
      collapsedGroups: (panel.collapsedGroups ?? []).filter((name) => name !== group && name !== PINNED),
    },
  };
}

export function toggleMember(list: readonly string[] | undefined, id: string): string[] {
  const current = list ?? [];
  return current.includes(id) ? current.filter((entry) => entry !== id) : [...current, id];
}
