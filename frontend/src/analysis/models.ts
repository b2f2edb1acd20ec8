// What the analysis dialog knows before it asks anyone: its modes, the
// providers each mode may use, the model list it starts with and how a
// refreshed list is merged into the one shown.
import { providerOfModel } from "../api/api";
import type { Column, ModelEntry, ProviderId, VariableKind } from "../api/types";

export type AnalysisMode =
  | { kind: "classify" }
  | { kind: "filter" }
  | { kind: "cast"; column: Column; target: VariableKind | null };

export type AnalysisModeKind = AnalysisMode["kind"];

// A request never names more variables than the backend accepts.
export const MAX_SCOPE = 128;

export const DEFAULT_MODELS: readonly ModelEntry[] = [
  { id: "brisq-latest", provider: "brisq" },
  { id: "gemini-3.8-flash", provider: "gemini" },
  { id: "gemini-3.7-flash", provider: "gemini" },
  { id: "gemini-3.6-flash", provider: "gemini" },
  { id: "gemini-3.5-flash", provider: "gemini" },
  { id: "gemini-3.5-flash-lite", provider: "gemini" },
  { id: "gemini-3.1-flash-lite", provider: "gemini" },
  { id: "gemini-3-flash-preview", provider: "gemini" },
];

// Names of products, shown as they are in every language.
export const PROVIDER_LABELS: Readonly<Record<ProviderId, string>> = { brisq: "Brisq", gemini: "Gemini" };

export function modeProviders(kind: AnalysisModeKind): ProviderId[] {
  if (kind === "classify") return ["brisq", "gemini"];
  if (kind === "filter") return ["gemini"];
  return [];
}

export function defaultModel(kind: AnalysisModeKind): string {
  return kind === "classify" ? "brisq-latest" : "gemini-3.8-flash";
}

export function initialScope(columns: readonly Column[]): string[] {
  return columns.slice(0, MAX_SCOPE).map((column) => column.id);
}

export { providerOfModel };

export interface ModelRefresh {
  // The providers that were asked, in the mode's order.
  asked: readonly ProviderId[];
  // Each asked provider's list, or null when its call failed.
  answers: readonly (readonly ModelEntry[] | null)[];
}

export interface RefreshOutcome {
  models: ModelEntry[];
  model: string;
  // The shown proposal no longer matches the chosen model.
  clearResults: boolean;
}

const providerRank = (provider: ProviderId) => (provider === "brisq" ? 0 : 1);

// Null when no list came back: an empty refresh changes nothing.
export function mergeModelRefresh(
  current: readonly ModelEntry[],
  model: string,
  refresh: ModelRefresh,
  locale: string,
): RefreshOutcome | null {
  const fetched = refresh.answers.flatMap((answer) => answer ?? []);
  if (fetched.length === 0) return null;
  const asked = new Set(refresh.asked);
  const kept = current.filter((entry) => !asked.has(entry.provider));
  const models = [...kept, ...fetched].sort(
    (a, b) => providerRank(a.provider) - providerRank(b.provider) || b.id.localeCompare(a.id, locale),
  );
  const provider = providerOfModel(model.trim());
  if (!asked.has(provider) || fetched.some((entry) => entry.id === model)) return { models, model, clearResults: false };
  const replacement = fetched.find((entry) => entry.provider === provider) ?? fetched[0];
  return { models, model: replacement.id, clearResults: true };
}
