import { memo, useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import type { ApiLike } from "../api/api";
import { errorMessage, saysSourceChanged } from "../api/invoke";
import type { CastResult, Column, DatasetInfo, Filter, JsonValue, Page } from "../api/types";
import { useAnalysisDialog } from "../analysis/useAnalysisDialog";
import type { loadVega } from "../charts/vega";
import { PlotWorkspace } from "../charts/workspace/PlotWorkspace";
import { openColumn, readPlots } from "../charts/workspace/plotsState";
import { useDistributions } from "../distributions/useDistributions";
import { usePreferences } from "../preferences/usePreferences";
import { plural } from "../preferences/translate";
import { computeColumnWindow } from "../table/columnWindow";
import { DataTable } from "../table/DataTable";
import { EMPTY_SELECTION, type TableSelection } from "../table/selection";
import { TableFooter } from "../table/TableFooter";
import { useActiveDataset } from "../tabs/context";
import { DatasetSessionProvider } from "../tabs/DatasetSession";
import { DatasetTabs } from "../tabs/DatasetTabs";
import { OpenProgressPanel } from "../tabs/OpenProgressPanel";
import type { ActiveDataset } from "../tabs/types";
import { PAGE_SIZE, type SavedView } from "../view/types";
import { createCallSerializer } from "./callSerializer";
import { columnsToCopy, selectionToTsv } from "./copyText";
import { FilterBar } from "./FilterBar";
import { replaceFilter } from "./filterText";
import { Toolbar, type ExportFormat } from "./Toolbar";
import { usePageFetch, type PageInputs } from "./usePageFetch";
import { useResultCellStates } from "./useResultCellStates";
import { VariableDetailsDialog } from "../variables-panel/VariableDetailsDialog";
import { VariablePanelHost } from "../variables-panel/VariablePanelHost";
import { QueryDialog } from "../query/QueryDialog";
import { RemoteDialog } from "../remote/RemoteDialog";

export type TableSelectionLike = TableSelection;

export interface EnrichmentPanelSlot {
  dataset: DatasetInfo;
  selection: TableSelectionLike;
  filters: Filter[];
  onDataChanged: () => void;
  // The run states of result cells moved while the dataset's values did not
  // (a call failed, a run was cancelled): the table reads them again.
  onCellStatesChange: () => void;
  // Opens the shown dataset's file again.
  onReopen: () => void;
}

export interface ExplorerProps {
  api: ApiLike;
  onOpenSettings?: () => void;
  renderEnrichmentPanel?: (slot: EnrichmentPanelSlot) => ReactNode;
  // Fetches the charting library the first time a chart or histogram is shown.
  loadCharts?: typeof loadVega;
}

export const COPY_BATCH = 16;
export const DATASET_CHANGED_WHILE_COPYING = "Dataset changed while copying";

interface Viewport {
  datasetId: string;
  scrollLeft: number;
  width: number;
}

// The explorer works over the shown dataset of the tab layer; without a
// provider around it (a view rendered on its own) it brings its own.
export function Explorer(props: ExplorerProps) {
  const session = useActiveDataset();
  if (session) return <ExplorerFrame {...props} session={session} />;
  return (
    <DatasetSessionProvider api={props.api}>
      <ExplorerInContext {...props} />
    </DatasetSessionProvider>
  );
}

function ExplorerInContext(props: ExplorerProps) {
  const session = useActiveDataset();
  return session ? <ExplorerFrame {...props} session={session} /> : null;
}

// Paging changes only the view's page offset; the variable panel does not
// read it, so it keeps its last view and is not drawn again for every page.
const PagingIndependentPanel = memo(VariablePanelHost);

function sameButPageOffset(previous: SavedView, next: SavedView): boolean {
  if (previous === next) return true;
  for (const key of Object.keys(next) as (keyof SavedView)[]) {
    if (key !== "workspace" && previous[key] !== next[key]) return false;
  }
  if (Object.keys(previous).length !== Object.keys(next).length) return false;
  const a = previous.workspace;
  const b = next.workspace;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) if (key !== "pageOffset" && a[key] !== b[key]) return false;
  return true;
}

const INPUT_TARGETS = "input, textarea, select, [contenteditable=''], [contenteditable='true']";

function ExplorerFrame({ api, onOpenSettings, renderEnrichmentPanel, loadCharts, session }: ExplorerProps & { session: ActiveDataset }) {
  const { t, locale, resolvedTheme } = usePreferences();
  const { dataset, displayDataset, view, onView, opening } = session;
  const serializer = useMemo(() => createCallSerializer(), []);
  const [viewport, setViewport] = useState<Viewport>({ datasetId: "", scrollLeft: 0, width: 1200 });
  const [selection, setSelection] = useState<TableSelection>(EMPTY_SELECTION);
  const [reloadCounter, setReloadCounter] = useState(0);
  const [revealRequest, setRevealRequest] = useState<{ column: string; token: number } | null>(null);
  const revealTokenRef = useRef(0);
  const [editing, setEditing] = useState<string | null>(null);
  const reload = reloadCounter + session.reloadToken;

  // Another dataset or a column type change starts over with nothing selected;
  // new enrichment results keep the selection.
  const selectionScope = dataset ? JSON.stringify([dataset.id, dataset.typeOverrides]) : "";
  useEffect(() => setSelection(EMPTY_SELECTION), [selectionScope]);

  // Every successful opening, also of the tab already shown, starts with
  // nothing selected, no variable being edited and nothing left to locate.
  const [seenOpening, setSeenOpening] = useState(session.openedToken);
  if (seenOpening !== session.openedToken) {
    setSeenOpening(session.openedToken);
    setSelection(EMPTY_SELECTION);
    setEditing(null);
    setRevealRequest(null);
  }

  const setError = session.setError;
  const setNotice = session.setNotice;

  const shownColumns = useMemo<Column[]>(() => {
    if (!displayDataset || !view) return [];
    const byId = new Map(displayDataset.columns.map((column) => [column.id, column]));
    const hidden = new Set(view.columns.hidden);
    return view.columns.order.filter((id) => !hidden.has(id) && byId.has(id)).map((id) => byId.get(id)!);
  }, [displayDataset, view?.columns.order, view?.columns.hidden]);

  const widths = view?.columns.widths ?? {};
  const scrollLeft = dataset && viewport.datasetId === dataset.id ? viewport.scrollLeft : 0;
  const columnWindow = useMemo(
    () => computeColumnWindow(shownColumns, widths, scrollLeft, viewport.width),
    [shownColumns, widths, scrollLeft, viewport.width],
  );
  const windowIds = shownColumns.slice(columnWindow.start, columnWindow.end).map((column) => column.id);

  const inputs: PageInputs | null =
    dataset && view
      ? {
          datasetId: dataset.id,
          columns: windowIds,
          filters: view.filters,
          sorting: view.sorting,
          offset: view.workspace.pageOffset,
          reload,
        }
      : null;

  const pageOffset = view?.workspace.pageOffset ?? 0;
  const setOffset = useCallback(
    (offset: number) => onView((current) => ({ ...current, workspace: { ...current.workspace, pageOffset: offset } })),
    [onView],
  );
  // A retry repeats a failed read, except after the source file changed on
  // disk: then only opening it again (a new revision) can help.
  const reopenRef = useRef<() => void>(() => undefined);
  reopenRef.current = () => {
    if (dataset) void session.openSource(dataset.sourcePath, dataset.sheet ?? null);
  };
  const retryFor = (message: string) =>
    saysSourceChanged(message) ? () => reopenRef.current() : () => setReloadCounter((value) => value + 1);

  // A page that failed leaves the table without rows: its body says so instead of "no rows match".
  const [pageFailure, setPageFailure] = useState<string | null>(null);
  const fetch = usePageFetch(api, serializer, inputs, {
    onStart: () => {
      setError(null);
      setPageFailure(null);
    },
    onFailure: (message) => {
      setPageFailure(message);
      setError({ text: `No se pudieron consultar las filas: ${message}`, retry: retryFor(message) });
    },
    onOffset: setOffset,
  });
  const currentPage: Page | null = fetch.loaded && fetch.loaded.key === fetch.key ? fetch.loaded.page : null;

  // The run state of the page's empty result cells, followed until the cells
  // whose calls were out have moved on; the page is then read again.
  // New run results are read again only from a dataset that can still be
  // read: once its file changed on disk no answer reaches it (every write
  // checks the source, as every read does), so there is nothing new to show,
  // and the table and cards keep what they show rather than each raising the
  // refusal the run already says. An empty page asks the source cheaply.
  const refreshShown = useCallback(async () => {
    const shown = session.dataset;
    if (shown && api.queryPage) {
      try {
        await api.queryPage({ datasetId: shown.id, columns: [], filters: [], sorting: [], offset: 0, limit: 0 });
      } catch (reason) {
        if (saysSourceChanged(errorMessage(reason))) return;
      }
    }
    await session.refreshDataset();
  }, [api, session.dataset, session.refreshDataset]);
  const [cellStatesToken, setCellStatesToken] = useState(0);
  const onCellStatesChange = useCallback(() => setCellStatesToken((token) => token + 1), []);
  const shownCellStates = useResultCellStates(api, dataset?.id ?? "", currentPage, () => void refreshShown(), cellStatesToken);
  const lastPage = fetch.loaded?.page ?? null;

  // A page of another dataset never shows under this one.
  const lastDatasetRef = useRef<string | null>(null);
  useEffect(() => {
    if (lastDatasetRef.current !== (dataset?.id ?? null)) {
      lastDatasetRef.current = dataset?.id ?? null;
      fetch.clear();
    }
  });

  const onViewport = useCallback((datasetId: string, left: number, width: number) => {
    setViewport((current) =>
      current.datasetId === datasetId && current.scrollLeft === left && current.width === width ? current : { datasetId, scrollLeft: left, width },
    );
  }, []);

  const setFilter = useCallback(
    (column: string, filter: Filter | null) =>
      onView((current) => ({
        ...current,
        filters: replaceFilter(current.filters, column, filter),
        workspace: { ...current.workspace, pageOffset: 0 },
      })),
    [onView],
  );

  const applyTypeChange = session.applyTypeChange;
  const onCast = useCallback(
    (result: CastResult, column: string) => applyTypeChange(column, result.dataset, result.save),
    [applyTypeChange],
  );
  const analysis = useAnalysisDialog({
    api,
    dataset: displayDataset,
    view,
    opening,
    onView,
    beforeCast: session.waitForSaves,
    onCast,
  });

  const locateVariable = useCallback(
    (column: string) => {
      onView((current) => ({ ...current, workspace: { ...current.workspace, mode: "table", variablesVisible: true } }));
      revealTokenRef.current += 1;
      setRevealRequest({ column, token: revealTokenRef.current });
    },
    [onView],
  );
  // A request is carried out once: a panel made later must not replay it.
  const onRevealed = useCallback(
    (token: number | string) => setRevealRequest((current) => (current && current.token === token ? null : current)),
    [],
  );
  const editVariable = useCallback((column: Column) => setEditing(column.id), []);
  const chartColumns = displayDataset?.columns;
  const openInCharts = useCallback(
    (column: Column) => {
      const columns = (chartColumns ?? []).map(({ id, name, kind }) => ({ id, name, kind }));
      const shown = columns.find((entry) => entry.id === column.id) ?? { id: column.id, name: column.name, kind: column.kind };
      const theme = resolvedTheme === "dark" ? "dark" : "light";
      onView((current) => ({
        ...current,
        workspace: { ...current.workspace, mode: "plots", variablesVisible: false },
        plots: openColumn(readPlots(current.plots), shown, columns, theme) as unknown as JsonValue,
      }));
    },
    [onView, chartColumns, resolvedTheme],
  );
  const setPlots = useCallback((plots: unknown) => onView((current) => ({ ...current, plots: plots as JsonValue })), [onView]);
  const filterFromChart = useCallback((column: string, filter: Filter) => setFilter(column, filter), [setFilter]);
  const editedColumn = editing && dataset ? (dataset.columns.find((column) => column.id === editing) ?? null) : null;

  // ---- copy --------------------------------------------------------------
  const copyRef = useRef<() => Promise<void>>(async () => undefined);
  copyRef.current = async () => {
    if (!currentPage || fetch.loading || !dataset || !view || !api.queryPage) return;
    const page = currentPage;
    const copied = selection;
    const columns = columnsToCopy(shownColumns, copied);
    const rows = page.rows.map((row) => ({ id: row.id, values: { ...row.values } }));
    const missing = columns
      .map((column) => column.id)
      .filter((id) => rows.some((row) => !Object.prototype.hasOwnProperty.call(row.values, id)));
    try {
      for (let start = 0; start < missing.length; start += COPY_BATCH) {
        const batch = missing.slice(start, start + COPY_BATCH);
        const queryPage = api.queryPage;
        const answer = await serializer(
          () =>
            queryPage({
              datasetId: dataset.id,
              columns: batch,
              filters: view.filters,
              sorting: view.sorting,
              offset: view.workspace.pageOffset,
              limit: PAGE_SIZE,
            }),
          () => false,
        );
        if (!answer || answer.datasetRevision !== page.datasetRevision) throw DATASET_CHANGED_WHILE_COPYING;
        const byId = new Map(answer.rows.map((row) => [row.id, row]));
        for (const row of rows) {
          const fetched = byId.get(row.id);
          if (!fetched) throw DATASET_CHANGED_WHILE_COPYING;
          for (const id of batch) row.values[id] = (fetched.values[id] ?? null) as JsonValue;
        }
      }
      await navigator.clipboard.writeText(selectionToTsv(rows, columns, copied));
      setNotice("Valores de la selección visible copiados.");
    } catch (reason) {
      setError({ text: `No se pudo copiar: ${errorMessage(reason)}`, retry: () => void copyRef.current() });
    }
  };
  const copy = useCallback(() => void copyRef.current(), []);

  // ---- export ------------------------------------------------------------
  const exportRef = useRef<(format: ExportFormat) => Promise<void>>(async () => undefined);
  exportRef.current = async (format) => {
    if (!dataset || !view || !api.exportDataset) return;
    setNotice("Exportando…");
    try {
      const path = await api.exportDataset({
        datasetId: dataset.id,
        format,
        filters: view.filters,
        sorting: view.sorting,
        columns: shownColumns.map((column) => column.id),
      });
      setNotice(path === null ? "Exportación cancelada." : `Exportado: ${path}`);
    } catch (reason) {
      setNotice(null);
      setError({ text: errorMessage(reason), retry: () => void exportRef.current(format) });
    }
  };

  // ---- links and Escape --------------------------------------------------
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const link = (event.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!link) return;
    let url: URL;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return;
    event.preventDefault();
    api.openExternalUrl?.(url.href).catch((reason) => setError({ text: errorMessage(reason) }));
  };

  const mode = view?.workspace.mode ?? "table";
  useEffect(() => {
    if (mode === "table") return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      const target = event.target as Element | null;
      if (target instanceof Element && (target.closest(INPUT_TARGETS) || (target as HTMLElement).isContentEditable)) return;
      if (document.querySelector("dialog[open]")) return;
      onView((current) => ({ ...current, workspace: { ...current.workspace, mode: "table" } }));
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [mode, onView]);

  const panelViewRef = useRef<SavedView | null>(null);
  if (view && !(panelViewRef.current && sameButPageOffset(panelViewRef.current, view))) panelViewRef.current = view;
  const panelView = view ? panelViewRef.current! : null;

  // ---- distributions for the variable panel -----------------------------
  const [visibleVariables, setVisibleVariables] = useState<{ datasetId: string; ids: string[] }>({ datasetId: "", ids: [] });
  const shownDatasetId = dataset?.id ?? "";
  const onVisibleVariables = useCallback(
    (ids: string[]) =>
      setVisibleVariables((current) =>
        current.datasetId === shownDatasetId && JSON.stringify(current.ids) === JSON.stringify(ids)
          ? current
          : { datasetId: shownDatasetId, ids },
      ),
    [shownDatasetId],
  );
  const panelShown = Boolean(view) && (mode === "variables" || Boolean(view?.workspace.variablesVisible));
  const distributions = useDistributions({
    api,
    dataset,
    view: panelView,
    visibleColumns: visibleVariables.datasetId === shownDatasetId ? visibleVariables.ids : [],
    shown: panelShown,
    reloadCounter: reload,
    onFailure: (message) => setError({ text: message, retry: retryFor(message) }),
  });
  const distributionResult = distributions.result;
  const sampleNote =
    distributionResult && distributionResult.sampled && distributionResult.deferredReason !== "remote_source"
      ? distributionResult.analyzedRows
      : null;

  const error = session.error;
  const busy = fetch.loading || (!currentPage && !error);

  return (
    <div className="mv-explorer" onClick={onClick}>
      <header className="mv-app-header">
        <div className="mv-brand">
          <span className="mv-brand-mark" aria-hidden="true">
            ▥
          </span>
          <strong className="mv-brand-name">murvanto</strong>
          <span className="mv-local-badge">LOCAL</span>
        </div>
        {onOpenSettings && (
          <button
            type="button"
            className="mv-settings-button"
            aria-label={t("Ajustes")}
            title={t("Ajustes (Ctrl+,)")}
            onClick={onOpenSettings}
          >
            ⚙
          </button>
        )}
      </header>
      <DatasetTabs
        api={api}
        tabs={session.tabs}
        dataset={dataset}
        opening={opening}
        storageByTab={session.storageByTab}
        onOpen={(path, sheet) => void session.openSource(path, sheet)}
        onAdd={() => void session.openSource()}
        onClose={(tab) => void session.closeTab(tab)}
        onResult={session.onResult}
        renderRemoteDialog={(dialog) => <RemoteDialog {...dialog} />}
        renderQueryDialog={(dialog) => <QueryDialog {...dialog} />}
      />
      {session.progress && <OpenProgressPanel progress={session.progress} />}
      {error && (
        <div className="mv-banner mv-error" role="alert">
          <span>{t(error.text)}</span>
          {error.retry && (
            <button
              type="button"
              disabled={opening}
              onClick={() => {
                const retry = error.retry!;
                setError(null);
                retry();
              }}
            >
              {t("Reintentar")}
            </button>
          )}
          <button type="button" aria-label={t("Cerrar error")} onClick={() => setError(null)}>
            ×
          </button>
        </div>
      )}
      {session.notice && (
        <div className="mv-banner mv-notice" role="status">
          <span>{t(session.notice)}</span>
          <button type="button" aria-label={t("Cerrar aviso")} onClick={() => setNotice(null)}>
            ×
          </button>
        </div>
      )}
      {session.saveWarning && (
        <div className="mv-banner mv-save-warning" role="status">
          <span>{t(session.saveWarning)}</span>
          <button type="button" disabled={opening || session.saveState === "saving"} onClick={session.saveAgain}>
            {t("Guardar junto al original")}
          </button>
        </div>
      )}
      {!dataset || !displayDataset || !view ? (
        <main className="mv-empty">
          <div className="mv-empty-glyph" aria-hidden="true">
            ▦
          </div>
          <h1>
            {t("Explora tus datos.")}
            <br />
            <span className="mv-empty-subtle">{t("Desde tu equipo.")}</span>
          </h1>
          <p>
            {t("Abre un archivo para filtrar, comparar variables")}
            <br />
            {t("y enriquecer las filas que elijas.")}
          </p>
          <button type="button" className="mv-primary" disabled={opening} onClick={() => void session.openSource()}>
            {opening ? t("Preparando tabla…") : t("Abrir archivo")}
          </button>
          <div className="mv-empty-formats">CSV · XLSX · Parquet · SAV</div>
          {api.onFileDrop && <div className="mv-drop-hint">{t("También puedes arrastrar aquí un archivo")}</div>}
        </main>
      ) : (
        <>
          <Toolbar
            dataset={displayDataset}
            view={view}
            onView={onView}
            page={lastPage}
            shownCount={shownColumns.length}
            opening={opening}
            onFilterWithAi={analysis.openFilter}
            onExport={(format) => void exportRef.current(format)}
            enrich={Boolean(renderEnrichmentPanel)}
          />
          {(view.filters.length > 0 || view.sorting.length > 0) && (
            <FilterBar view={view} columns={displayDataset.columns} onView={onView} onFilter={setFilter} />
          )}
          <div className={mode === "variables" ? "mv-workspace mv-workspace-expanded" : "mv-workspace"}>
            {(mode === "variables" || view.workspace.variablesVisible) && (
              <PagingIndependentPanel
                key={`variables:${dataset.id}`}
                dataset={dataset}
                result={distributionResult}
                backgroundStatistics={distributions.backgroundStatistics}
                busy={distributions.busy}
                onClearDistributions={distributions.clear}
                onVisibleColumns={onVisibleVariables}
                view={panelView!}
                onView={onView}
                expanded={mode === "variables"}
                revealRequest={revealRequest}
                onRevealed={onRevealed}
                onOpenPlot={openInCharts}
                onClassify={analysis.openClassify}
                onCast={analysis.openCast}
              />
            )}
            {mode !== "variables" && mode !== "plots" && (
              <section className="mv-table-region">
                <DataTable
                  key={`table:${dataset.id}`}
                  datasetId={dataset.id}
                  window={columnWindow}
                  onViewport={onViewport}
                  columns={shownColumns}
                  page={currentPage}
                  view={view}
                  busy={busy}
                  failure={currentPage ? null : pageFailure}
                  selection={selection}
                  onSelection={setSelection}
                  onView={onView}
                  onLocateVariable={locateVariable}
                  onOpenPlot={openInCharts}
                  onEditVariable={editVariable}
                  offset={pageOffset}
                  onCopy={copy}
                  cellStates={shownCellStates}
                />
                <TableFooter
                  selection={selection}
                  onCopy={copy}
                  onClear={() => setSelection(EMPTY_SELECTION)}
                  page={lastPage}
                  offset={pageOffset}
                  loading={fetch.loading}
                  onPrevious={() => setOffset(Math.max(0, pageOffset - PAGE_SIZE))}
                  onNext={() => setOffset(pageOffset + PAGE_SIZE)}
                />
                {sampleNote !== null && (
                  <p className="mv-sample-note">
                    {t("Distribuciones calculadas sobre una muestra de")} {sampleNote.toLocaleString(locale)}{" "}
                    {plural(sampleNote, t("fila. La tabla consulta todo el archivo."), t("filas. La tabla consulta todo el archivo."))}
                  </p>
                )}
              </section>
            )}
            {mode === "plots" && (
              <PlotWorkspace
                key={`plots:${dataset.id}`}
                api={api}
                dataset={displayDataset}
                filters={view.filters}
                value={view.plots}
                onChange={setPlots}
                onFilter={filterFromChart}
                revision={reload}
                loadCharts={loadCharts}
              />
            )}
            {renderEnrichmentPanel && mode !== "plots" && (
              <aside className="mv-enrichment-slot" hidden={mode === "variables" || !view.workspace.enrichmentsVisible}>
                {renderEnrichmentPanel({
                  dataset: displayDataset,
                  selection,
                  filters: view.filters,
                  onDataChanged: () => void refreshShown(),
                  onCellStatesChange,
                  onReopen: () => reopenRef.current(),
                })}
              </aside>
            )}
          </div>
          {editedColumn && (
            <VariableDetailsDialog column={editedColumn} view={view} onView={onView} onClose={() => setEditing(null)} />
          )}
          {analysis.dialog}
        </>
      )}
    </div>
  );
}
