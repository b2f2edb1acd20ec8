import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
} from "react";
import type { Column, ColumnStatistics, Distribution, Filter, VariableKind } from "../api/types";
import type { loadVega } from "../charts/vega";
import { usePreferences } from "../preferences/usePreferences";
import { SignificantVariables } from "../significance/SignificantVariables";
import { useReorderController } from "../table/reorder";
import type { SavedView, ViewUpdate } from "../view/types";
import {
  buildVariableRows,
  groupVariables,
  hasUserGroups,
  lanesFor,
  moveVariable,
  revealVariable,
  shownGroupName,
  UNGROUPED,
  variableDisplayName,
  variableGroup,
  visibleColumnIds,
  windowVariableRows,
} from "./grouping";
import { ROLE_LABELS, VARIABLE_ROLES } from "./kinds";
import { VariableCard } from "./VariableCard";
import { VariableDetailsDialog } from "./VariableDetailsDialog";

export interface VariablePanelProps {
  columns: readonly Column[];
  view: SavedView;
  onView: (update: ViewUpdate) => void;
  distributions: readonly Distribution[];
  backgroundStatistics: Readonly<Record<string, ColumnStatistics>>;
  analyzedRows: number;
  selectedRows: number;
  totalRows: number;
  busy: boolean;
  expanded: boolean;
  analysisDeferred: boolean;
  samplingControl?: ReactNode;
  typeOverrides?: Readonly<Record<string, VariableKind>>;
  revealRequest?: { column: string; token: number | string } | null;
  // The request was carried out; the explorer drops it so that a panel made
  // later (another dataset, the panel toggled) does not carry it out again.
  onRevealed?: (token: number | string) => void;
  onVisibleColumns: (ids: string[]) => void;
  onFilter: (column: string, filter: Filter | null) => void;
  onCast?: (column: Column, kind: VariableKind | null) => void;
  onClassify?: () => void;
  onOpenPlot?: (column: Column) => void;
  loadCharts?: typeof loadVega;
}

const HIGHLIGHT_MS = 1600;

export function VariablePanel(props: VariablePanelProps) {
  const { columns, view, onView, expanded, analysisDeferred, busy } = props;
  const { t, locale } = usePreferences();
  const panel = view.variablePanel;
  const listRef = useRef<HTMLDivElement>(null);
  const [metrics, setMetrics] = useState({ top: 0, height: 600, width: 300 });
  const measured = useRef(new Map<string, number>());
  const [layoutVersion, setLayoutVersion] = useState(0);
  const [searchCard, setSearchCard] = useState<string | null>(null);
  const [cardSearch, setCardSearch] = useState<Record<string, string>>({});
  const [detailsColumn, setDetailsColumn] = useState<string | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);

  const groups = useMemo(() => groupVariables([...columns], view, locale), [columns, panel, locale]);
  const grouped = hasUserGroups(panel, columns);
  const lanes = lanesFor(expanded, metrics.width);
  const rows = useMemo(
    () => buildVariableRows(groups, grouped, panel.collapsedGroups ?? [], lanes, measured.current),
    // layoutVersion: a row's measured height changed
    [groups, grouped, panel.collapsedGroups, lanes, layoutVersion],
  );
  const rowWindow = windowVariableRows(rows, metrics.top, metrics.height);
  const shownCount = groups.reduce((sum, group) => sum + group.columns.length, 0);
  const collapsed = new Set(grouped ? (panel.collapsedGroups ?? []) : []);
  const shownIds = groups.filter((group) => !collapsed.has(group.name)).flatMap((group) => group.columns.map((c) => c.id));
  const distributionByColumn = useMemo(
    () => new Map(props.distributions.map((distribution) => [distribution.column, distribution])),
    [props.distributions],
  );

  const readMetrics = () => {
    const list = listRef.current;
    if (!list) return;
    const next = { top: list.scrollTop, height: list.clientHeight || 600, width: list.clientWidth || 300 };
    setMetrics((current) =>
      current.top === next.top && current.height === next.height && current.width === next.width ? current : next,
    );
  };

  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(readMetrics);
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  // Row heights: measured once rendered; a change under 2 px is ignored.
  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const key = (entry.target as HTMLElement).dataset.virtualRow;
        const height = (entry.target as HTMLElement).getBoundingClientRect().height;
        if (!key || !(height > 0)) continue;
        const previous = measured.current.get(key);
        if (previous === undefined || Math.abs(previous - height) > 1) {
          measured.current.set(key, height);
          changed = true;
        }
      }
      if (changed) setLayoutVersion((version) => version + 1);
    });
    list.querySelectorAll<HTMLElement>("[data-virtual-row]").forEach((element) => observer.observe(element));
    return () => observer.disconnect();
  });

  // Back to the top when the groups or the mode change.
  const structure = JSON.stringify([groups.map((group) => [group.name, group.columns.map((c) => c.id)]), expanded]);
  useEffect(() => {
    if (listRef.current) listRef.current.scrollTop = 0;
    readMetrics();
  }, [structure]);

  useLayoutEffect(readMetrics, [rows.length]);

  // Only the cards on screen (and just around it) are reported, when that list changes.
  const visible = visibleColumnIds(rows, rowWindow, metrics.top, metrics.height);
  const visibleText = JSON.stringify(visible);
  const reported = useRef("");
  const onVisibleColumns = props.onVisibleColumns;
  useEffect(() => {
    if (reported.current === visibleText) return;
    reported.current = visibleText;
    onVisibleColumns(JSON.parse(visibleText) as string[]);
  }, [visibleText, onVisibleColumns]);

  const reveal = (column: string) => {
    onView((current) => revealVariable(current, column));
    setHighlight(column);
  };
  const revealToken = props.revealRequest?.token;
  useEffect(() => {
    const request = props.revealRequest;
    if (!request) return;
    reveal(request.column);
    props.onRevealed?.(request.token);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [revealToken]);

  // Scrolls a revealed card into the middle of the list and ends the highlight later.
  useEffect(() => {
    if (!highlight) return;
    const frame = requestAnimationFrame(() => {
      const list = listRef.current;
      const row = rows.find((entry) => entry.columns.some((column) => column.id === highlight));
      if (!list || !row) return;
      list.scrollTop = Math.max(0, row.top - 40);
      list.querySelector(`[data-significant-column="${CSS.escape(highlight)}"]`)?.scrollIntoView?.({ block: "center" });
      readMetrics();
    });
    const timer = setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [highlight, view]);

  // ---- reordering: the grips drag past 4 px or move with the arrow keys ---
  const move = (source: string, target: string) =>
    onView((current) => ({
      ...current,
      variablePanel: moveVariable(current.variablePanel, source, target, grouped ? shownIds : undefined),
    }));
  const reorder = useReorderController(shownIds, move, { preview: true });
  const drag = reorder.drag;
  const setListElement = (element: HTMLDivElement | null) => {
    listRef.current = element;
    reorder.root(element);
  };

  let dragStatus = "";
  if (drag) {
    const source = columns.find((column) => column.id === drag.source);
    const position = drag.target ? shownIds.indexOf(drag.target) : -1;
    const where =
      position >= 0
        ? t("Posición {value0} de {value1}. Suelta para colocar.", { value0: position + 1, value1: shownIds.length })
        : t("Fuera del panel.");
    dragStatus = t("Moviendo {value0}. {value1} Escape para cancelar.", {
      value0: source ? variableDisplayName(panel, source) : drag.source,
      value1: where,
    });
  }

  // ---- filters row ---------------------------------------------------------
  const userGroups: string[] = [];
  for (const column of columns) {
    const group = variableGroup(panel, column.id) || UNGROUPED;
    if (!userGroups.includes(group)) userGroups.push(group);
  }
  const groupFilter = panel.groupFilter ?? "";
  const showGroupSelector = grouped || groupFilter !== "";
  const setPanel = (patch: Partial<SavedView["variablePanel"]>) =>
    onView((current) => ({ ...current, variablePanel: { ...current.variablePanel, ...patch } }));

  const ownNames = useMemo(() => Object.fromEntries(columns.map((column) => [column.id, column.name])), [columns]);
  const displayColumns = useMemo(
    () => columns.map((column) => ({ id: column.id, name: variableDisplayName(panel, column) })),
    [columns, panel],
  );
  const details = detailsColumn ? columns.find((column) => column.id === detailsColumn) : undefined;
  const hiddenCount = panel.hidden.filter((id) => columns.some((column) => column.id === id)).length;

  const renderedRows = rows.slice(rowWindow.start, rowWindow.end);

  return (
    <aside
      className={`mv-variables${expanded ? " mv-variables-expanded" : ""}`}
      aria-label={t("Panel de variables")}
    >
      <div className="mv-panel-heading">
        <h2>
          {t("Variables")} <span className="mv-panel-count">{columns.length.toLocaleString(locale)}</span>
        </h2>
        <label className="mv-relative-toggle">
          <input type="checkbox" checked={panel.relative} onChange={(event) => setPanel({ relative: event.target.checked })} />
          {" %"}
        </label>
      </div>
      {props.samplingControl}
      {!analysisDeferred && (
        <SignificantVariables
          columns={displayColumns}
          ownNames={ownNames}
          distributions={props.distributions}
          selectedRows={props.selectedRows}
          totalRows={props.totalRows}
          view={view}
          busy={busy}
          onReveal={reveal}
        />
      )}
      <input
        type="search"
        className="mv-variable-search"
        placeholder={t("Buscar variable…")}
        aria-label={t("Buscar variable")}
        value={panel.search}
        onChange={(event) => setPanel({ search: event.target.value })}
      />
      <div className="mv-variable-filters">
        <select
          aria-label={t("Mostrar variables por función")}
          value={panel.roleFilter ?? "all"}
          onChange={(event) => setPanel({ roleFilter: event.target.value as SavedView["variablePanel"]["roleFilter"] })}
        >
          <option value="all">{t("Todas las funciones")}</option>
          {VARIABLE_ROLES.map((role) => (
            <option key={role} value={role}>
              {t(ROLE_LABELS[role])}
            </option>
          ))}
        </select>
        {showGroupSelector && (
          <select
            aria-label={t("Mostrar variables por grupo")}
            value={groupFilter}
            onChange={(event) => setPanel({ groupFilter: event.target.value })}
          >
            <option value="">{t("Todos los grupos")}</option>
            {groupFilter && !userGroups.includes(groupFilter) && (
              <option value={groupFilter}>{`${groupFilter} (${t("sin variables")})`}</option>
            )}
            {userGroups.map((group) => (
              <option key={group} value={group}>
                {shownGroupName(group, panel, columns, t)}
              </option>
            ))}
          </select>
        )}
        {props.onClassify && (
          <button type="button" title={t("Clasificar nombres y tipos con IA")} onClick={props.onClassify}>
            {t("✧ Clasificar")}
          </button>
        )}
        <span className="mv-variable-result-count">
          {shownCount.toLocaleString(locale)}
          {shownCount === 1 ? t(" variable") : t(" variables")}
        </span>
      </div>
      {!analysisDeferred && (
        <div className="mv-chart-legend">
          <span className="mv-legend-selection">{t("Selección")}</span>
          <span className="mv-legend-all">{t("Todo")}</span>
          {busy && <span role="status">{t("Actualizando…")}</span>}
        </div>
      )}
      <div className="mv-reorder-status" aria-live="polite">
        {dragStatus}
      </div>
      <div
        ref={setListElement}
        className={`mv-variable-list mv-virtual-variables${drag ? " is-reordering" : ""}`}
        style={{ "--mv-lanes": lanes } as CSSProperties}
        aria-busy={busy}
        onScroll={readMetrics}
      >
        <div className="mv-virtual-spacer" style={{ height: rowWindow.before }} />
        {renderedRows.map((row) =>
          row.header ? (
            <div key={row.key} className="mv-virtual-row mv-variable-group" data-virtual-row={row.key}>
              <button
                type="button"
                data-reorder-group-header={row.group}
                aria-expanded={!collapsed.has(row.group)}
                onClick={() =>
                  onView((current) => {
                    const list = current.variablePanel.collapsedGroups ?? [];
                    const next = list.includes(row.group) ? list.filter((g) => g !== row.group) : [...list, row.group];
                    return { ...current, variablePanel: { ...current.variablePanel, collapsedGroups: next } };
                  })
                }
              >
                <span aria-hidden="true">{collapsed.has(row.group) ? "›" : "⌄"}</span>{" "}
                {shownGroupName(row.group, panel, columns, t)}{" "}
                <span className="mv-group-count">{groups.find((g) => g.name === row.group)?.columns.length ?? 0}</span>
              </button>
            </div>
          ) : (
            <div
              key={row.key}
              className="mv-virtual-row mv-variable-row"
              data-virtual-row={row.key}
              style={{ gridTemplateColumns: `repeat(${lanes}, minmax(0, 1fr))` }}
            >
              {row.columns.map((column) => (
                <VariableCard
                  key={column.id}
                  column={column}
                  view={view}
                  onView={onView}
                  distribution={distributionByColumn.get(column.id)}
                  backgroundStatistics={props.backgroundStatistics[column.id]}
                  analyzedRows={props.analyzedRows}
                  busy={busy}
                  deferred={analysisDeferred}
                  grouped={grouped}
                  highlighted={highlight === column.id}
                  typeOverride={props.typeOverrides?.[column.id]}
                  searchOpen={searchCard === column.id}
                  searchText={cardSearch[column.id] ?? ""}
                  onSearchOpen={(open) => {
                    // A search narrows the bars only while its box shows it: closing a box
                    // (or opening another card's) forgets its text, so no value hides unseen.
                    setSearchCard(open ? column.id : null);
                    setCardSearch({});
                  }}
                  onSearchText={(text) => setCardSearch((current) => ({ ...current, [column.id]: text }))}
                  onFilter={props.onFilter}
                  onCast={props.onCast}
                  onOpenPlot={props.onOpenPlot}
                  onDetails={(target) => setDetailsColumn(target.id)}
                  grip={reorder.handle(column.id)}
                  reorderClass={reorder.className(column.id)}
                  loadCharts={props.loadCharts}
                />
              ))}
            </div>
          ),
        )}
        <div className="mv-virtual-spacer mv-virtual-spacer-end" style={{ height: rowWindow.after }} />
        {groups.length === 0 && (
          <p className="mv-variable-empty">{t("No hay variables que coincidan con la búsqueda y los filtros.")}</p>
        )}
      </div>
      {hiddenCount > 0 && (
        <button type="button" className="mv-show-hidden" onClick={() => setPanel({ hidden: [] })}>
          {t("Mostrar ")}
          {hiddenCount}
          {" "}
          {hiddenCount === 1 ? t("variable oculta") : t("variables ocultas")}
        </button>
      )}
      {details && (
        <VariableDetailsDialog column={details} view={view} onView={onView} onClose={() => setDetailsColumn(null)} />
      )}
    </aside>
  );
}
