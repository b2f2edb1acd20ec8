// What the enrichment panel works out from its inputs, kept apart from the
// views so the rules can be tested on their own.
import type {
  CellKey,
  CellState,
  Column,
  Definition,
  Filter,
  JobState,
  ProviderId,
  RunStatus,
  Scope,
  VariableKind,
} from "../../api/types";

export type ScopeKind = Scope["kind"];
export type ProviderKeys = Record<ProviderId, boolean>;

export interface SelectedCell {
  rowId: string;
  columnId: string;
}

export const NO_KEYS: ProviderKeys = { gemini: false, brisq: false };
export const DEFAULT_MAX_CALLS = 100;
export const DEFAULT_CONCURRENCY = 2;
export const CELLS_READ = 50;
export const MISSING_SHOWN = 8;

export const RUN_STATE_LABELS: Record<JobState, string> = {
  queued: "Preparada",
  running: "En curso",
  paused: "Pausada",
  completed: "Completada",
  cancelled: "Cancelada",
  failed: "Terminada con errores",
};

export const CELL_STATE_LABELS: Record<CellState, string> = {
  pending: "Pendiente",
  running: "En curso",
  succeeded: "Completada",
  failed: "Error",
  stale: "Desactualizada",
  blocked: "Sin entradas",
  cancelled: "Cancelada",
};

export const OUTPUT_KINDS: ReadonlyArray<readonly [VariableKind, string]> = [
  ["text", "Texto"],
  ["categorical", "Categoría"],
  ["numeric", "Número"],
  ["boolean", "Sí / no"],
  ["date", "Fecha"],
  ["multivalued", "Lista de textos"],
];

export const PROVIDER_LABELS: Record<ProviderId, string> = { gemini: "Gemini", brisq: "Brisq" };
export const KEY_FORM_LABELS: Record<ProviderId, string> = { gemini: "Gemini", brisq: "Brisq · Halvorin" };

export const REFUSALS = {
  noneChosen: "Selecciona al menos un enriquecimiento.",
  noRows: "Selecciona filas en la tabla.",
  noCells: "Selecciona celdas de las columnas de enriquecimiento elegidas.",
  limits: "Revisa los límites de llamadas y concurrencia.",
  blankDefinition: "Completa nombre, modelo y prompt.",
} as const;

export const STATUS_FAILURE_PREFIX = "No se pudo actualizar el estado: ";
export const KEYRING_REFUSAL = "No se autorizó el acceso a la clave en el llavero del sistema";

// A row as the user counts it: the backend's row id ends in the row's
// position in the file from 0; anything else is shown as it is.
export function rowNumberText(rowId: string): string {
  const position = rowId.slice(rowId.lastIndexOf(":") + 1);
  if (!/^\d{1,15}$/.test(position)) return rowId;
  return String(Number(position) + 1);
}

export function isActive(state: JobState | undefined): boolean {
  return state === "queued" || state === "running" || state === "paused";
}

// Selected rows win; otherwise the rows of the selected cells, first seen first.
export function scopeRows(selectedRowIds: readonly string[], selectedCells: readonly SelectedCell[]): string[] {
  if (selectedRowIds.length > 0) return [...selectedRowIds];
  return [...new Set(selectedCells.map((cell) => cell.rowId))];
}

export function buildScope(
  kind: ScopeKind,
  chosen: readonly string[],
  definitions: readonly Definition[],
  rows: readonly string[],
  selectedCells: readonly SelectedCell[],
  filters: readonly Filter[],
): Scope {
  const enrichmentIds = [...chosen];
  switch (kind) {
    case "cells": {
      const outputs = new Set(definitions.filter((d) => chosen.includes(d.id)).map((d) => d.outputColumn));
      return {
        kind,
        cells: selectedCells.filter((cell) => outputs.has(cell.columnId)).map(({ rowId, columnId }) => ({ rowId, columnId })),
      };
    }
    case "rows":
      return { kind, rowIds: [...rows], enrichmentIds };
    case "filtered":
      return { kind, filters: [...filters], enrichmentIds };
    case "all":
      return { kind, enrichmentIds };
  }
}

// The first local refusal of a plan request, or null when it may be sent.
export function refusePlan(
  chosen: readonly string[],
  scope: Scope,
  maxCalls: number,
  concurrency: number,
): string | null {
  if (chosen.length === 0) return REFUSALS.noneChosen;
  if (scope.kind === "rows" && scope.rowIds.length === 0) return REFUSALS.noRows;
  if (scope.kind === "cells" && scope.cells.length === 0) return REFUSALS.noCells;
  if (!Number.isInteger(maxCalls) || maxCalls < 1) return REFUSALS.limits;
  if (!Number.isInteger(concurrency) || concurrency < 1 || concurrency > 8) return REFUSALS.limits;
  return null;
}

// The scope the panel chooses by itself: the rows of the selection when
// there are any, else the filtered rows when the view has filters, else all.
export function fallbackScopeKind(rows: readonly string[], filters: readonly Filter[]): ScopeKind {
  return rows.length > 0 ? "rows" : filters.length > 0 ? "filtered" : "all";
}

// Whether a scope kind can run over the selection as it is.
export function canRunScope(kind: ScopeKind, rows: readonly string[], selectedCells: readonly SelectedCell[]): boolean {
  if (kind === "rows") return rows.length > 0;
  if (kind === "cells") return selectedCells.length > 0;
  return true;
}

// A number field's text as a number; an empty field is no number at all.
export function fieldNumber(text: string): number {
  return text.trim() === "" ? Number.NaN : Number(text);
}

// For each selected cell, in selection order, the key of every definition that
// writes that column; the first `CELLS_READ`.
export function cellKeysFor(selectedCells: readonly SelectedCell[], definitions: readonly Definition[]): CellKey[] {
  const keys: CellKey[] = [];
  for (const cell of selectedCells) {
    for (const definition of definitions) {
      if (definition.outputColumn !== cell.columnId) continue;
      keys.push({ rowId: cell.rowId, enrichmentId: definition.id });
      if (keys.length === CELLS_READ) return keys;
    }
  }
  return keys;
}

// The dataset's columns, then the result columns the dataset does not hold yet.
export function allColumns(columns: readonly Column[], definitions: readonly Definition[]): Column[] {
  const known = new Set(columns.map((column) => column.id));
  const extra = definitions
    .filter((definition) => !known.has(definition.outputColumn))
    .map((definition) => ({
      id: definition.outputColumn,
      name: definition.name,
      dataType: definition.outputKind,
      kind: definition.outputKind,
    }));
  return [...columns, ...extra];
}

export function columnName(columns: readonly Column[], id: string): string {
  return columns.find((column) => column.id === id)?.name ?? id;
}

// The run the user expects to see on opening: runs come oldest first, so the
// newest one still going, else the newest one that was started.
export function latestRun(runs: readonly RunStatus[]): RunStatus | null {
  const newestFirst = [...runs].reverse();
  return (
    newestFirst.find((run) => run.state === "running" || run.state === "paused") ??
    newestFirst.find((run) => run.state !== "queued") ??
    null
  );
}

export function canRun(keysLoading: boolean, keys: ProviderKeys, definitions: readonly Definition[], chosen: readonly string[]) {
  if (keysLoading) return false;
  return definitions.filter((d) => chosen.includes(d.id)).every((d) => keys[d.provider] === true);
}

// The checklist's new inputs; a definition whose result is now an input
// becomes a dependency, and no dependency is dropped.
export function withInputs(definition: Definition, inputColumns: string[], definitions: readonly Definition[]): Definition {
  const dependsOn = [...definition.dependsOn];
  for (const other of definitions) {
    if (other.id !== definition.id && inputColumns.includes(other.outputColumn) && !dependsOn.includes(other.id)) {
      dependsOn.push(other.id);
    }
  }
  return { ...definition, inputColumns, dependsOn };
}

export function toggleDependency(definition: Definition, id: string): Definition {
  const dependsOn = definition.dependsOn.includes(id)
    ? definition.dependsOn.filter((other) => other !== id)
    : [...definition.dependsOn, id];
  return { ...definition, dependsOn };
}

export function isBlankDefinition(definition: Definition): boolean {
  return !definition.name.trim() || !definition.prompt.trim() || !definition.model.trim();
}
