// When the explorer fetches the cards' distributions: after 100 ms of quiet,
// only for the cards on screen, and shown only under the inputs they were
// fetched for, so a changed filter never shows stale counts.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorMessage } from "../api/invoke";
import type { ColumnStatistics, DatasetInfo, DistributionResult } from "../api/types";
import { normalizeSampling } from "../view/normalize";
import type { SavedView } from "../view/types";
import { fetchDistributions, type DistributionBridge } from "./fetcher";

export const FETCH_DELAY_MS = 100;

export interface DistributionsState {
  result: DistributionResult | null;
  backgroundStatistics: Readonly<Record<string, ColumnStatistics>>;
  busy: boolean;
  // Forgets the shown result at once (a new sampling was chosen).
  clear: () => void;
}

// One empty map, so that a view drawn again without statistics sees the same value.
const NO_STATISTICS: Readonly<Record<string, ColumnStatistics>> = Object.freeze({});

export interface UseDistributionsInput {
  api: DistributionBridge;
  dataset: DatasetInfo | null;
  view: SavedView | null;
  visibleColumns: readonly string[];
  // The panel is on screen (side panel on, or the variables workspace).
  shown: boolean;
  // Incremented by the explorer when the data changed under the same revision
  // and on every retry of a failed fetch, so nothing cached before is reused.
  reloadCounter?: number;
  // A failed pass that was still current: "No se pudieron calcular las distribuciones: …"
  // or "No se pudieron calcular las estadísticas generales: …", for the explorer's banner.
  onFailure?: (message: string) => void;
}

interface Stored<T> {
  key: string;
  value: T;
}

export function useDistributions({
  api,
  dataset,
  view,
  visibleColumns,
  shown,
  reloadCounter = 0,
  onFailure,
}: UseDistributionsInput): DistributionsState {
  const [stored, setStored] = useState<Stored<DistributionResult> | null>(null);
  const [background, setBackground] = useState<Stored<Record<string, ColumnStatistics>> | null>(null);
  const [busy, setBusy] = useState(false);
  const failureRef = useRef(onFailure);
  failureRef.current = onFailure;

  const counter = String(reloadCounter);
  const known = useMemo(() => new Set(dataset?.columns.map((column) => column.id) ?? []), [dataset]);
  const columns = visibleColumns.filter((id) => known.has(id));
  const filters = view?.filters ?? [];
  const sampling = normalizeSampling(view?.analysisSampling);
  const statistics = (view?.variablePanel.statistics ?? []).filter((id) => columns.includes(id)).sort();
  const datasetId = dataset?.id ?? "";
  const revision = dataset?.revision ?? "";
  const revisionKey = `${revision}:${counter}`;
  const resultKey = JSON.stringify([datasetId, revision, counter, filters, sampling]);
  const statisticsKey = JSON.stringify([datasetId, revision, counter, statistics, sampling]);
  const passKey = JSON.stringify([datasetId, columns, filters, counter, sampling, statistics, shown, revision]);

  const latest = useRef({ api, columns, filters, sampling, statistics, resultKey, statisticsKey });
  latest.current = { api, columns, filters, sampling, statistics, resultKey, statisticsKey };

  useEffect(() => {
    const { api: bridge, columns: ids, filters: current, sampling: chosen, statistics: wanted, resultKey: key } =
      latest.current;
    // Views test the optional members of a substitute command object before use.
    if (!datasetId || !shown || ids.length === 0 || !bridge.getDistributions) {
      setBusy(false);
      return;
    }
    let cancelled = false;
    setBusy(true);
    const timer = setTimeout(() => {
      fetchDistributions(bridge, datasetId, ids, current, () => cancelled, {
        sampling: chosen,
        statistics: wanted,
        revision: revisionKey,
        onPartial: (partial) => setStored({ key, value: partial }),
      })
        .catch((reason: unknown) => {
          if (cancelled) return;
          setStored(null);
          failureRef.current?.(`No se pudieron calcular las distribuciones: ${errorMessage(reason)}`);
        })
        .finally(() => {
          if (!cancelled) setBusy(false);
        });
    }, FETCH_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [passKey, datasetId, shown, revisionKey]);

  // The all-rows statistics that the filtered statistics are drawn against.
  const backgroundPass = JSON.stringify([statisticsKey, shown, filters.length > 0]);
  useEffect(() => {
    const { api: bridge, statistics: wanted, sampling: chosen, statisticsKey: key } = latest.current;
    if (!datasetId || !shown || latest.current.filters.length === 0 || wanted.length === 0 || !bridge.getDistributions) {
      return;
    }
    let cancelled = false;
    fetchDistributions(bridge, datasetId, wanted, [], () => cancelled, {
      sampling: chosen,
      statistics: wanted,
      revision: revisionKey,
    })
      .then((result) => {
        if (cancelled || !result) return;
        const byColumn: Record<string, ColumnStatistics> = {};
        for (const variable of result.variables) if (variable.statistics) byColumn[variable.column] = variable.statistics;
        setBackground({ key, value: byColumn });
      })
      .catch((reason: unknown) => {
        if (!cancelled) failureRef.current?.(`No se pudieron calcular las estadísticas generales: ${errorMessage(reason)}`);
      });
    return () => {
      cancelled = true;
    };
  }, [backgroundPass, datasetId, shown, revisionKey]);

  const clear = useCallback(() => setStored(null), []);

  return {
    result: stored && stored.key === resultKey ? stored.value : null,
    backgroundStatistics: background && background.key === statisticsKey ? background.value : NO_STATISTICS,
    busy,
    clear,
  };
}
