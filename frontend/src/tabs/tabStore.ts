// The open tabs and the last shown dataset, remembered across launches in the
// webview's local storage. Storage failures (a full storage, a blocked one)
// never stop the user: reads fall back to nothing, writes are dropped.
import { useCallback, useRef, useState } from "react";
import type { DatasetInfo } from "../api/types";
import type { DatasetTab } from "./types";

export const OPEN_DATASETS_KEY = "murvanto.open-datasets.v1";
export const ACTIVE_DATASET_KEY = "murvanto.active-dataset.v1";
export const LAST_OPENED_FILE_KEY = "murvanto.last-opened-file.v1";
export const MAX_STORED_TABS = 200;

export interface ActiveRecord {
  path: string;
  sheet?: string;
}

// "none": nothing stored or unreadable; "closed": the last tab was closed.
export type StoredActive = { state: "none" } | { state: "closed" } | { state: "record"; record: ActiveRecord };

export function tabKey(path: string, sheet?: string | null): string {
  return JSON.stringify([path, sheet ?? null]);
}

// The text after the last slash or backslash.
export function lastPathComponent(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

const REMOTE_URL = /^https?:\/\//i;
const REMOTE_DOWNLOAD = /(^|[\\/])remote-sources[\\/]source-[^\\/]*/i;

// Downloads of remote files lie in the application's storage; they are not
// files the user picked and must not become the dialog's default folder.
export function isLocalSource(path: string): boolean {
  return !REMOTE_URL.test(path) && !REMOTE_DOWNLOAD.test(path);
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // A full storage only loses the memory of the tabs.
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function parseStoredTabs(text: string | null): DatasetTab[] {
  let value: unknown;
  try {
    value = JSON.parse(text ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const tabs: DatasetTab[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (tabs.length === MAX_STORED_TABS) break;
    if (!isRecord(entry) || typeof entry.path !== "string" || typeof entry.name !== "string") continue;
    if (entry.sheet !== undefined && typeof entry.sheet !== "string") continue;
    const key = tabKey(entry.path, entry.sheet);
    // Keys must stay unique; a hand-edited list may repeat an entry.
    if (seen.has(key)) continue;
    seen.add(key);
    const tab: DatasetTab = { key, path: entry.path, name: entry.name };
    if (entry.sheet !== undefined) tab.sheet = entry.sheet;
    tabs.push(tab);
  }
  return tabs;
}

export function serializeTabs(tabs: DatasetTab[]): string {
  return JSON.stringify(
    tabs.map((tab) => (tab.sheet === undefined ? { key: tab.key, path: tab.path, name: tab.name } : { key: tab.key, path: tab.path, sheet: tab.sheet, name: tab.name })),
  );
}

export function parseStoredActive(text: string | null): StoredActive {
  if (text === null) return { state: "none" };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { state: "none" };
  }
  if (value === null) return { state: "closed" };
  if (!isRecord(value) || typeof value.path !== "string") return { state: "none" };
  if (value.sheet !== undefined && typeof value.sheet !== "string") return { state: "none" };
  return { state: "record", record: value.sheet === undefined ? { path: value.path } : { path: value.path, sheet: value.sheet } };
}

export function readStoredTabs(): DatasetTab[] {
  return parseStoredTabs(readItem(OPEN_DATASETS_KEY));
}

export function readStoredActive(): StoredActive {
  return parseStoredActive(readItem(ACTIVE_DATASET_KEY));
}

// Present tabs are updated in place (keeping a known dataset), new ones appended.
export function mergeTabs(tabs: DatasetTab[], incoming: DatasetTab[]): DatasetTab[] {
  const merged = [...tabs];
  for (const tab of incoming) {
    const index = merged.findIndex((existing) => existing.key === tab.key);
    if (index < 0) {
      merged.push(tab);
    } else {
      const old = merged[index];
      merged[index] = { ...old, ...tab, dataset: tab.dataset ?? old.dataset };
    }
  }
  return merged;
}

// The folder the open dialog starts in: the last local file, else the last
// shown local dataset, else the last local tab; null leaves the dialog's own default.
export function initialDialogPath(lastOpened: string | null, active: StoredActive, tabs: DatasetTab[]): string | null {
  if (lastOpened && isLocalSource(lastOpened)) return lastOpened;
  if (active.state === "record" && isLocalSource(active.record.path)) return active.record.path;
  for (let index = tabs.length - 1; index >= 0; index -= 1) {
    if (isLocalSource(tabs[index].path)) return tabs[index].path;
  }
  return null;
}

export function readInitialDialogPath(tabs: DatasetTab[]): string | null {
  return initialDialogPath(readItem(LAST_OPENED_FILE_KEY), readStoredActive(), tabs);
}

export function datasetTab(dataset: DatasetInfo): DatasetTab {
  const tab: DatasetTab = { key: tabKey(dataset.sourcePath, dataset.sheet), path: dataset.sourcePath, name: dataset.name, dataset };
  if (dataset.sheet !== undefined && dataset.sheet !== null) tab.sheet = dataset.sheet;
  return tab;
}

export interface DatasetTabStore {
  tabs: DatasetTab[];
  // The list as of now, also inside callbacks that ran before the next render.
  current: () => DatasetTab[];
  registerWorkbook: (path: string, sheets: string[]) => void;
  registerDataset: (dataset: DatasetInfo) => void;
  remove: (key: string) => void;
}

export function useDatasetTabStore(): DatasetTabStore {
  const listRef = useRef<DatasetTab[] | null>(null);
  if (listRef.current === null) listRef.current = readStoredTabs();
  const [tabs, setTabs] = useState<DatasetTab[]>(listRef.current);

  const commit = useCallback((next: DatasetTab[]) => {
    listRef.current = next;
    writeItem(OPEN_DATASETS_KEY, serializeTabs(next));
    setTabs(next);
  }, []);

  const registerWorkbook = useCallback(
    (path: string, sheets: string[]) => {
      const name = lastPathComponent(path);
      commit(mergeTabs(listRef.current ?? [], sheets.map((sheet) => ({ key: tabKey(path, sheet), path, sheet, name }))));
    },
    [commit],
  );

  const registerDataset = useCallback(
    (dataset: DatasetInfo) => {
      const tab = datasetTab(dataset);
      writeItem(ACTIVE_DATASET_KEY, JSON.stringify(tab.sheet === undefined ? { path: tab.path } : { path: tab.path, sheet: tab.sheet }));
      if (isLocalSource(dataset.sourcePath)) writeItem(LAST_OPENED_FILE_KEY, dataset.sourcePath);
      commit(mergeTabs(listRef.current ?? [], [tab]));
    },
    [commit],
  );

  const remove = useCallback(
    (key: string) => {
      const next = (listRef.current ?? []).filter((tab) => tab.key !== key);
      if (next.length === 0) writeItem(ACTIVE_DATASET_KEY, "null");
      commit(next);
    },
    [commit],
  );

  const current = useCallback(() => listRef.current ?? [], []);
  return { tabs, current, registerWorkbook, registerDataset, remove };
}
