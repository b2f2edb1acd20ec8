// The variable panel as the explorer mounts it: distributions fetched for the
// cards on screen, the sampling control, and filters written into the view.
import { useCallback, useState } from "react";
import type { AnalysisSampling, Column, DatasetInfo, Filter, VariableKind } from "../api/types";
import type { loadVega } from "../charts/vega";
import { replaceColumnFilter } from "../distributions/filters";
import type { DistributionBridge } from "../distributions/fetcher";
import { SamplingControl } from "../distributions/SamplingControl";
import { useDistributions } from "../distributions/useDistributions";
import { usePreferences } from "../preferences/usePreferences";
import { normalizeSampling } from "../view/normalize";
import type { SavedView, ViewUpdate } from "../view/types";
import { VariablePanel } from "./VariablePanel";

export interface VariablePanelHostProps {
  api: DistributionBridge;
  dataset: DatasetInfo;
  view: SavedView;
  onView: (update: ViewUpdate) => void;
  // Full-screen lanes (the variables workspace) rather than the side panel.
  expanded: boolean;
  reloadCounter?: number;
  revealRequest?: { column: string; token: number | string } | null;
  onCast?: (column: Column, kind: VariableKind | null) => void;
  onClassify?: () => void;
  onOpenPlot?: (column: Column) => void;
  loadCharts?: typeof loadVega;
}

export function withColumnFilter(view: SavedView, column: string, filter: Filter | null): SavedView {
  return {
    ...view,
    filters: replaceColumnFilter(view.filters, column, filter),
    workspace: { ...view.workspace, pageOffset: 0 },
  };
}

export function VariablePanelHost({
  api,
  dataset,
  view,
  onView,
  expanded,
  reloadCounter,
  revealRequest,
  onCast,
  onClassify,
  onOpenPlot,
  loadCharts,
}: VariablePanelHostProps) {
  const { t } = usePreferences();
  const [visible, setVisible] = useState<string[]>([]);
  const state = useDistributions({ api, dataset, view, visibleColumns: visible, shown: true, reloadCounter });
  const result = state.result;
  const onVisibleColumns = useCallback((ids: string[]) => setVisible(ids), []);
  const onFilter = useCallback(
    (column: string, filter: Filter | null) => onView((current) => withColumnFilter(current, column, filter)),
    [onView],
  );
  const onSampling = (sampling: AnalysisSampling) => {
    state.clear();
    onView((current) => ({ ...current, analysisSampling: sampling }));
  };

  return (
    <div className={`mv-variables-host${expanded ? " is-expanded" : ""}`}>
      {[state.error, state.statisticsError].filter(Boolean).map((message) => (
        <div key={message} className="mv-banner mv-error" role="alert">
          <span>{t(message)}</span>
          <button type="button" onClick={state.retry}>
            {t("Reintentar")}
          </button>
        </div>
      ))}
      <VariablePanel
        columns={dataset.columns}
        view={view}
        onView={onView}
        distributions={result?.variables ?? []}
        backgroundStatistics={state.backgroundStatistics}
        analyzedRows={result?.analyzedRows ?? 0}
        selectedRows={result?.selectedCount ?? 0}
        totalRows={result?.analyzedRows ?? 0}
        busy={state.busy}
        expanded={expanded}
        analysisDeferred={result?.deferredReason === "remote_source"}
        samplingControl={
          <SamplingControl
            value={normalizeSampling(view.analysisSampling)}
            result={result}
            busy={state.busy}
            totalRows={dataset.rowCount ?? 0}
            onChange={onSampling}
          />
        }
        typeOverrides={dataset.typeOverrides}
        revealRequest={revealRequest}
        onVisibleColumns={onVisibleColumns}
        onFilter={onFilter}
        onCast={onCast}
        onClassify={onClassify}
        onOpenPlot={onOpenPlot}
        loadCharts={loadCharts}
      />
    </div>
  );
}
