// The charts block of a dataset's saved view and the edits the charts view
// makes to it. Every edit returns a new state; configurations are copied deep
// so a saved chart never shares objects with the draft.
import type { JsonValue } from "../../api/types";
import { defaultPlotConfig, type PlotColumn, type PlotConfig } from "../model/config";
import type { PlotKind } from "../model/kinds";

export interface SavedPlot {
  id: string;
  name: string;
  config: PlotConfig;
  savedAt: string;
  thumbnail?: string;
}

export interface PlotsState {
  version: 1;
  staged: string[];
  draft: PlotConfig | null;
  saved: SavedPlot[];
  activeId?: string;
}

export const EMPTY_PLOTS: PlotsState = { version: 1, staged: [], draft: null, saved: [] };
export const MAX_PLOT_NAME = 120;
const THUMBNAIL_PREFIX = "data:image/png;base64,";

export type AppTheme = "light" | "dark";

export const copyConfig = (config: PlotConfig): PlotConfig => structuredClone(config);

// A stored block is taken as it is; only something that is no charts block at
// all falls back to the empty state.
export function readPlots(value: JsonValue | undefined): PlotsState {
  if (!value || typeof value !== "object" || Array.isArray(value)) return EMPTY_PLOTS;
  const stored = value as unknown as PlotsState;
  if (!Array.isArray(stored.staged) || !Array.isArray(stored.saved)) return EMPTY_PLOTS;
  return stored;
}

export const hasThumbnail = (plot: SavedPlot): boolean => typeof plot.thumbnail === "string" && plot.thumbnail.startsWith(THUMBNAIL_PREFIX);

function withoutActive(state: PlotsState): PlotsState {
  const { activeId: _dropped, ...rest } = state;
  return rest;
}

const APP_BACKGROUNDS: Record<AppTheme, string> = { light: "#ffffff", dark: "#202223" };

export function themedConfig(kind: PlotKind, columns: readonly PlotColumn[], staged: readonly string[], theme: AppTheme): PlotConfig {
  return { ...defaultPlotConfig(kind, columns, staged), theme, background: APP_BACKGROUNDS[theme] };
}

// A chart that wears one of the application's two looks (its theme with that
// theme's background) is drawn in the application's current one, whenever and
// wherever the application switched; one whose theme or background the user
// chose otherwise keeps them.
export function followTheme(config: PlotConfig, theme: AppTheme): PlotConfig {
  const worn = config.theme;
  if (worn === theme || (worn !== "light" && worn !== "dark")) return config;
  if (typeof config.background !== "string" || config.background.toLowerCase() !== APP_BACKGROUNDS[worn]) return config;
  return { ...config, theme, background: APP_BACKGROUNDS[theme] };
}

export function startKind(state: PlotsState, kind: PlotKind, columns: readonly PlotColumn[], theme: AppTheme): PlotsState {
  return { ...withoutActive(state), draft: themedConfig(kind, columns, state.staged, theme) };
}

// "Abrir en Gráficos": a line chart for a date, a bar chart for anything else.
export function openColumn(state: PlotsState, column: PlotColumn, columns: readonly PlotColumn[], theme: AppTheme): PlotsState {
  const kind: PlotKind = column.kind === "date" ? "line" : "bar";
  return { ...withoutActive(state), staged: [column.id], draft: themedConfig(kind, columns, [column.id], theme) };
}

export function setStaged(state: PlotsState, position: number, id: string): PlotsState {
  const staged = [...state.staged];
  if (position >= staged.length) staged.push(id);
  else staged[position] = id;
  return { ...state, staged: staged.filter((entry, index) => entry !== "" && staged.indexOf(entry) === index) };
}

export const unstage = (state: PlotsState, id: string): PlotsState => ({ ...state, staged: state.staged.filter((entry) => entry !== id) });

export const showGallery = (state: PlotsState): PlotsState => ({ ...withoutActive(state), draft: null });

export function openSaved(state: PlotsState, id: string): PlotsState {
  const plot = state.saved.find((entry) => entry.id === id);
  return plot ? { ...state, draft: copyConfig(plot.config), activeId: id } : state;
}

export const activePlot = (state: PlotsState): SavedPlot | undefined =>
  state.activeId === undefined ? undefined : state.saved.find((plot) => plot.id === state.activeId);

// Stored views do not keep the order of an object's members, so configurations
// are compared member by member.
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left).filter((key) => left[key] !== undefined);
  if (keys.length !== Object.keys(right).filter((key) => right[key] !== undefined).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && sameValue(left[key], right[key]));
}

export type SaveLabel = "Guardar gráfico" | "Actualizar guardado" | "Guardado ✓";

// The charts block in the application's theme: the chart being edited
// follows it (see `followTheme`), and so does the saved chart it was opened
// from when the two were the same, so it still reads as saved.
export function followAppTheme(state: PlotsState, theme: AppTheme): PlotsState {
  if (!state.draft) return state;
  const draft = followTheme(state.draft, theme);
  if (draft === state.draft) return state;
  const active = activePlot(state);
  const saved =
    active && sameValue(active.config, state.draft)
      ? state.saved.map((plot) => (plot.id === active.id ? { ...plot, config: copyConfig(draft) } : plot))
      : state.saved;
  return { ...state, draft, saved };
}

export function saveLabel(state: PlotsState): SaveLabel {
  const active = activePlot(state);
  if (!active) return "Guardar gráfico";
  return sameValue(active.config, state.draft) ? "Guardado ✓" : "Actualizar guardado";
}

export function saveNew(state: PlotsState, name: string, id: string, now: string, thumbnail?: string): PlotsState {
  const trimmed = name.trim().slice(0, MAX_PLOT_NAME);
  if (!state.draft || trimmed === "") return state;
  const plot: SavedPlot = { id, name: trimmed, config: copyConfig(state.draft), savedAt: now, ...(thumbnail ? { thumbnail } : {}) };
  return { ...state, saved: [...state.saved, plot], activeId: id };
}

export function updateActive(state: PlotsState, now: string, thumbnail?: string): PlotsState {
  const draft = state.draft;
  if (!draft || !activePlot(state)) return state;
  return {
    ...state,
    saved: state.saved.map((plot) => {
      if (plot.id !== state.activeId) return plot;
      const { thumbnail: _old, ...rest } = plot;
      return { ...rest, config: copyConfig(draft), savedAt: now, ...(thumbnail ? { thumbnail } : {}) };
    }),
  };
}

export function renameSaved(state: PlotsState, id: string, name: string): PlotsState {
  return { ...state, saved: state.saved.map((plot) => (plot.id === id ? { ...plot, name: name.slice(0, MAX_PLOT_NAME) } : plot)) };
}

export function duplicateSaved(state: PlotsState, id: string, newId: string, copySuffix: string): PlotsState {
  const plot = state.saved.find((entry) => entry.id === id);
  if (!plot) return state;
  return { ...state, saved: [...state.saved, { ...plot, id: newId, name: `${plot.name}${copySuffix}`, config: copyConfig(plot.config) }] };
}

export function deleteSaved(state: PlotsState, id: string): { state: PlotsState; deleted: SavedPlot | null } {
  const plot = state.saved.find((entry) => entry.id === id) ?? null;
  return { state: { ...state, saved: state.saved.filter((entry) => entry.id !== id) }, deleted: plot };
}

// Undo puts the chart back last, with the same id.
export const restoreSaved = (state: PlotsState, plot: SavedPlot): PlotsState => ({ ...state, saved: [...state.saved, plot] });

// The name an export carries: the chart's title, else its saved name, else "Gráfico".
export function exportName(state: PlotsState, fallback: string): string {
  const title = state.draft?.title.trim() ?? "";
  const name = title || activePlot(state)?.name || fallback;
  return name.slice(0, MAX_PLOT_NAME);
}
