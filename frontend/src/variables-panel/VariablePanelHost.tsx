// The variable panel as the explorer mounts it: the distributions the explorer
// fetched for the cards on screen, the sampling control, and filters written
// into the view. Fetch failures are the explorer's to show, in its own banner.
import { useCallback } from "react";
import type { AnalysisSampling, Column, DatasetInfo, Filter, VariableKind } from "../api/types";
import type { loadVega } from "../charts/vega";
import { replaceColumnFilter } from "../distributions/filters";
import { SamplingControl } from "../distributions/SamplingControl";
import type { DistributionsState } from "../distributions/useDistributions";
import { normalizeSampling } from "../view/normalize";
import type { SavedView, ViewUpdate } from "../view/types";
import { VariablePanel } from "./VariablePanel";

export interface VariablePanelHostProps {
  dataset: DatasetInfo;
  // What the explorer fetched for the ids this panel reports on screen.
  result: DistributionsState["result"];
  backgroundStatistics: DistributionsState["backgroundStatistics"];
  busy: boolean;
  onClearDistributions: () => void;
  onVisibleColumns: (ids: string[]) => void;
  view: SavedView;
  onView: (update: ViewUpdate) => void;
  // Full-screen lanes (the variables workspace) rather than the side panel.
  expanded: boolean;
  revealRequest?: { column: string; token: number | string } | null;
  onRevealed?: (token: number | string) => void;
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
  dataset,
  result,
  backgroundStatistics,
  busy,
  onClearDistributions,
  onVisibleColumns,
  view,
  onView,
  expanded,
  revealRequest,
  onRevealed,
  onCast,
  onClassify,
  onOpenPlot,
  loadCharts,
}: VariablePanelHostProps) {
  const onFilter = useCallback(
    (column: string, filter: Filter | null) => onView((current) => withColumnFilter(current, column, filter)),
    [onView],
  );
  const onSampling = (sampling: AnalysisSampling) => {
    onClearDistributions();
    onView((current) => ({ ...current, analysisSampling: sampling }));
  };

  return (
    <div className={`mv-variables-host${expanded ? " is-expanded" : ""}`}>
      <VariablePanel
        columns={dataset.columns}
        view={view}
        onView={onView}
        distributions={result?.variables ?? []}
        backgroundStatistics={backgroundStatistics}
        analyzedRows={result?.analyzedRows ?? 0}
        selectedRows={result?.selectedCount ?? 0}
        totalRows={result?.analyzedRows ?? 0}
        busy={busy}
        expanded={expanded}
        analysisDeferred={result?.deferredReason === "remote_source"}
        samplingControl={
          <SamplingControl
            value={normalizeSampling(view.analysisSampling)}
            result={result}
            busy={busy}
            totalRows={dataset.rowCount ?? 0}
            onChange={onSampling}
          />
        }
        typeOverrides={dataset.typeOverrides}
        revealRequest={revealRequest}
        onRevealed={onRevealed}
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
