// What the query dialog derives from the open tabs: each tab's alias, the
// chosen tabs in tab order, the request sources and the JOIN template.
import type { DatasetInfo, ModelEntry, QuerySource } from "../api/types";
import type { DatasetTab } from "../tabs/types";

// More tables than the backend accepts in one query.
export const MAX_TABLES = 32;

// The alias of the tab at a place in the tab list (from 0).
export function aliasOf(index: number): string {
  return `t${index + 1}`;
}

// Every tab's alias by its key: its place in the tab list, chosen or not, so
// that ticking or unticking a table never renames another one under a query
// already written. A tab that appears later takes the next unused number,
// and one that goes away leaves its number unused.
export function tabAliases(
  tabs: readonly DatasetTab[],
  earlier: ReadonlyMap<string, string> = new Map(),
): Map<string, string> {
  if (earlier.size === 0) return new Map(tabs.map((tab, index) => [tab.key, aliasOf(index)]));
  const aliases = new Map(earlier);
  let next = Math.max(...[...earlier.values()].map((alias) => Number(alias.slice(1))));
  for (const tab of tabs) if (!aliases.has(tab.key)) aliases.set(tab.key, aliasOf(next++));
  return aliases;
}

export interface ChosenTable {
  tab: DatasetTab;
  alias: string;
}

// The chosen tabs in tab-list order, whatever order they were ticked in, each
// with its own alias.
export function chosenTables(
  tabs: readonly DatasetTab[],
  chosen: readonly string[],
  aliases: ReadonlyMap<string, string> = tabAliases(tabs),
): ChosenTable[] {
  const picked = new Set(chosen);
  return tabs.filter((tab) => picked.has(tab.key)).map((tab) => ({ tab, alias: aliases.get(tab.key)! }));
}

// A tab ticked again goes to the end of the choice; one unticked leaves it.
export function toggleChosen(chosen: readonly string[], key: string): string[] {
  return chosen.includes(key) ? chosen.filter((candidate) => candidate !== key) : [...chosen, key];
}

export function toSources(tables: readonly ChosenTable[], opened: ReadonlyMap<string, DatasetInfo>): QuerySource[] {
  return tables.map(({ tab, alias }) => ({ datasetId: opened.get(tab.key)!.id, alias }));
}

export function quoteIdentifier(id: string): string {
  return `"${id.replaceAll('"', '""')}"`;
}

// A starting query over the first two chosen tables: a left join on the first
// column id they share, or on each one's first column when they share none.
export function joinTemplate(tables: readonly ChosenTable[], opened: ReadonlyMap<string, DatasetInfo>): string {
  if (tables.length === 0) return "";
  const [first, second] = tables;
  if (!second) return `SELECT * FROM ${first.alias}\nLIMIT 1000`;
  const left = opened.get(first.tab.key)?.columns.map((column) => column.id);
  const right = opened.get(second.tab.key)?.columns.map((column) => column.id);
  const shared = left && right ? left.find((id) => right.includes(id)) : undefined;
  const leftKey = shared ?? left?.[0] ?? "id";
  const rightKey = shared ?? right?.[0] ?? "id";
  return [
    "SELECT a.*, b.*",
    `FROM ${first.alias} AS a`,
    `LEFT JOIN ${second.alias} AS b ON a.${quoteIdentifier(leftKey)} = b.${quoteIdentifier(rightKey)}`,
  ].join("\n");
}

// The Gemini models of a model list, first appearance first.
export function geminiModelIds(entries: readonly ModelEntry[]): string[] {
  const ids: string[] = [];
  for (const entry of entries) {
    if (entry.id.startsWith("gemini-") && !ids.includes(entry.id)) ids.push(entry.id);
  }
  return ids;
}

// What a preparation was made for: a change of any part asks for a new one.
export function preparationKey(question: string, model: string, chosen: readonly string[]): string {
  return JSON.stringify([question, model, chosen]);
}

// The engine quotes the statement under its message ("LINE 4: WHERE nope = 1"
// and a caret), numbered over the query as the backend wraps it rather than
// as the user wrote it, and a message may carry that block more than once:
// the dialog keeps the message and its hints, up to the first quoted line.
export function queryFailureText(text: string): string {
  const quoted = text.search(/\n\s*LINE \d+:/);
  return (quoted >= 0 ? text.slice(0, quoted) : text).trimEnd();
}
