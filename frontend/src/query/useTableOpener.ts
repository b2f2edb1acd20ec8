// Opens the query's tables in the backend. Each tab has at most one opening
// under way: a tab restored from storage but not yet open in the backend may
// take a while to import, and ticking tables meanwhile must not queue another
// opening of it behind the first (the other tabs keep paging in the meantime).
import { useCallback, useEffect, useRef, useState } from "react";
import type { ApiLike } from "../api/api";
import { errorMessage } from "../api/invoke";
import type { DatasetInfo, QuerySource } from "../api/types";
import type { DatasetTab } from "../tabs/types";
import { useAliveRef } from "../shell/modalDialog";
import { toSources, type ChosenTable } from "./sources";

export const TABLE_NOT_OPENED = "No se pudo abrir una tabla.";

export interface TableOpener {
  // Tab key to the description of its dataset, once opened.
  opened: ReadonlyMap<string, DatasetInfo>;
  // Opens every table again, in order, right before a request.
  sources: (tables: readonly ChosenTable[]) => Promise<QuerySource[]>;
}

export function useTableOpener(
  api: ApiLike,
  tables: readonly ChosenTable[],
  onError: (message: string) => void,
): TableOpener {
  const [opened, setOpened] = useState<ReadonlyMap<string, DatasetInfo>>(() => new Map());
  const openedRef = useRef(opened);
  const running = useRef(new Map<string, Promise<DatasetInfo | null>>());
  const alive = useAliveRef();
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  const store = useCallback((key: string, dataset: DatasetInfo) => {
    if (!alive.current) return;
    const next = new Map(openedRef.current);
    next.set(key, dataset);
    openedRef.current = next;
    setOpened(next);
  }, []);

  const open = useCallback(
    (tab: DatasetTab): Promise<DatasetInfo | null> => {
      const pending = running.current.get(tab.key);
      if (pending) return pending;
      if (!api.openDataset) return Promise.resolve(null);
      const started = api.openDataset({ path: tab.path, sheet: tab.sheet ?? null }).finally(() => {
        running.current.delete(tab.key);
      });
      running.current.set(tab.key, started);
      return started;
    },
    [api],
  );

  // Once on opening and whenever the choice changes: the tables not yet
  // opened, one after the other; a newer choice stops this loop's reports.
  const signature = JSON.stringify(tables.map(({ tab }) => tab.key));
  const tablesRef = useRef(tables);
  tablesRef.current = tables;
  useEffect(() => {
    let current = true;
    void (async () => {
      for (const { tab } of tablesRef.current) {
        if (!current) return;
        if (openedRef.current.has(tab.key)) continue;
        try {
          const dataset = await open(tab);
          if (current && dataset) store(tab.key, dataset);
        } catch (reason) {
          if (current && alive.current) onErrorRef.current(errorMessage(reason));
        }
      }
    })();
    return () => {
      current = false;
    };
  }, [signature, open, store]);

  const sources = useCallback(
    async (chosen: readonly ChosenTable[]) => {
      const answers = new Map<string, DatasetInfo>();
      for (const { tab } of chosen) {
        const dataset = await open(tab);
        if (!dataset) throw TABLE_NOT_OPENED;
        answers.set(tab.key, dataset);
        store(tab.key, dataset);
      }
      return toSources(chosen, answers);
    },
    [open, store],
  );

  return { opened, sources };
}
