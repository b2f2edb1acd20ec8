// Edits of an enrichment definition that the composer's disclosure offers.
// Each one returns a new definition; the provider's own checks (number of
// choices, threshold range, ...) stay with the backend, which refuses them
// when the definition is previewed or saved.
import type { Column, Definition, EnrichmentOptions, ProviderId, VariableKind } from "../../api/types";

export const GEMINI_MODEL = "gemini-3.8-flash";
export const BRISQ_MODEL = "brisq-latest";

export type QuestionType = NonNullable<EnrichmentOptions["questionType"]>;

export function optionsOf(definition: Definition): EnrichmentOptions {
  return definition.options ?? {};
}

function withOptions(definition: Definition, options: EnrichmentOptions): Definition {
  return { ...definition, options: { ...optionsOf(definition), ...options } };
}

export function switchProvider(definition: Definition, provider: ProviderId): Definition {
  if (provider === "gemini") {
    return withOptions({ ...definition, provider, model: GEMINI_MODEL }, { questionType: null });
  }
  const keepsKind = definition.outputKind === "categorical" || definition.outputKind === "boolean";
  const outputKind: VariableKind = keepsKind ? definition.outputKind : "numeric";
  return withOptions(
    { ...definition, provider, model: BRISQ_MODEL, outputKind },
    { webSearch: false, questionType: outputKind === "categorical" ? "choice" : "tarq", threshold: 0.5 },
  );
}

export function setQuestionType(definition: Definition, questionType: QuestionType): Definition {
  const outputKind: VariableKind = questionType === "choice" ? "categorical" : "numeric";
  return withOptions({ ...definition, outputKind }, { questionType });
}

export function setWebSearch(definition: Definition, webSearch: boolean): Definition {
  return withOptions({ ...definition, model: GEMINI_MODEL }, { webSearch });
}

export function setTarqResult(definition: Definition, outputKind: "numeric" | "boolean"): Definition {
  return { ...definition, outputKind };
}

export function setThreshold(definition: Definition, text: string): Definition {
  const value = text.trim() === "" ? null : Number(text);
  return withOptions(definition, { threshold: value === null || Number.isFinite(value) ? value : null });
}

// One choice per non-empty line; the first colon splits label from description
// and a repeated label keeps the later line.
export function parseChoices(text: string): Record<string, string> {
  const choices: Record<string, string> = {};
  for (const line of text.split(/\r?\n/)) {
    if (line.trim() === "") continue;
    const colon = line.indexOf(":");
    const label = (colon < 0 ? line : line.slice(0, colon)).trim();
    const description = colon < 0 ? "" : line.slice(colon + 1).trim();
    choices[label] = description;
  }
  return choices;
}

export function formatChoices(choices: Record<string, string> | undefined): string {
  return Object.entries(choices ?? {})
    .map(([label, description]) => (description === "" ? label : `${label}: ${description}`))
    .join("\n");
}

// Empty lines are levels too: level numbers follow line numbers.
export function parseLevels(text: string): string[] {
  return text.split(/\r?\n/);
}

export function highestLevel(levels: string[] | undefined): number {
  return Math.max((levels?.length ?? 0) - 1, 0);
}

// The saved definitions whose results this one reads become its prerequisites.
export function setInputColumns(definition: Definition, inputColumns: string[], saved: Definition[]): Definition {
  const inputs = new Set(inputColumns);
  const dependsOn = saved.filter((other) => inputs.has(other.outputColumn)).map((other) => other.id);
  return { ...definition, inputColumns, dependsOn };
}

export function isSqlRequest(request: string): boolean {
  return request.trim().slice(0, 4).toLowerCase() === "sql:";
}

// "SQL:" with nothing after it has no formula to turn into a column.
export function isEmptySqlRequest(request: string): boolean {
  return isSqlRequest(request) && request.trim().slice(4).trim() === "";
}

export function previewRows(rowIds: string[]): string[] {
  return [...new Set(rowIds)].slice(0, 3);
}

export function columnLabel(id: string, columns: Column[], definitions: Definition[]): string {
  return (
    columns.find((column) => column.id === id)?.name ??
    definitions.find((definition) => definition.outputColumn === id)?.name ??
    id
  );
}
