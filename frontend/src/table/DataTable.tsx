// One page of rows over the columns in the window; everything else is spacer.
import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { Column, JsonValue, Page, Row } from "../api/types";
import { cellText } from "../explorer/copyText";
import { usePreferences } from "../preferences/usePreferences";
import type { SavedView, ViewUpdate } from "../view/types";
import { columnWidth, INDEX_COLUMN_WIDTH, type ColumnWindow } from "./columnWindow";
import { KIND_ICONS, KIND_LABELS } from "../variables-panel/kinds";
import { claimOpen, releaseOpen } from "../popover/singleOpen";
import { useReorderController } from "./reorder";
import { cellKey, cellRange, clampWidth, moveInOrder, type CellRef, type TableSelection } from "./selection";
import { cycleSort } from "./sorting";
import { CELL_STATE_LABELS } from "../enrichment/panel/model";

export const SIDEWAYS_STEP = 180;
const WIDTH_STEP = 20;

export interface DataTableProps {
  datasetId: string;
  window: ColumnWindow;
  onViewport: (datasetId: string, scrollLeft: number, width: number) => void;
  columns: Column[];
  page: Page | null;
  view: SavedView;
  busy: boolean;
  // Why the page could not be read, shown in place of the empty-result text.
  failure?: string | null;
  selection: TableSelection;
  onSelection: (selection: TableSelection) => void;
  onView: (update: ViewUpdate) => void;
  onLocateVariable?: (column: string) => void;
  onOpenPlot?: (column: Column) => void;
  onEditVariable?: (column: Column) => void;
  offset: number;
  onCopy: () => void;
  // The run state of result cells of enrichment columns, by `resultCellKey`:
  // an empty cell shows the state ("Error", "Pendiente") instead of a bare
  // null, so a failed call and one never made differ; a cell holding an
  // earlier answer shows the state beside it.
  cellStates?: Readonly<Record<string, string>>;
}

export const resultCellKey = (rowId: string, columnId: string) => `${rowId}\u0000${columnId}`;

interface Modifiers {
  shiftKey: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
}

const setWidth = (id: string, width: number): ViewUpdate => (view) => ({
  ...view,
  columns: { ...view.columns, widths: { ...view.columns.widths, [id]: clampWidth(width) } },
});

// Memoised: the explorer re-renders for every save-state change, and a page
// of rows need not be drawn again for those.
export const DataTable = memo(function DataTable(props: DataTableProps) {
  const { datasetId, window: columnWindow, onViewport, columns, page, view, busy, failure, selection, onSelection, onView, offset, onCopy } = props;
  const { t, locale } = usePreferences();
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const anchorRef = useRef<CellRef | null>(null);
  const draggingRef = useRef(false);
  const rows = page?.rows ?? [];

  const shownIds = useMemo(() => columns.map((column) => column.id), [columns]);
  // Header grips reorder without a preview: the dragged header and the target are marked.
  const reorder = useReorderController(shownIds, (source, target) =>
    onView((current) => ({ ...current, columns: { ...current.columns, order: moveInOrder(current.columns.order, source, target) } })),
  );

  // The viewport goes to the explorer at creation, for each dataset, at every resize and every scroll.
  const viewportRef = useRef(onViewport);
  viewportRef.current = onViewport;
  useEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    const report = () => viewportRef.current(datasetId, element.scrollLeft, element.clientWidth || 1200);
    report();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => observer.disconnect();
  }, [datasetId]);

  const selectedCells = useMemo(() => new Set(selection.cells.map(cellKey)), [selection.cells]);
  const selectedRows = useMemo(() => new Set(selection.rowIds), [selection.rowIds]);
  const drawn = columns.slice(columnWindow.start, columnWindow.end);
  const sortIndex = useMemo(() => new Map(view.sorting.map((rule, index) => [rule.id, { rule, index }])), [view.sorting]);

  const press = (cell: CellRef, modifiers: Modifiers) => {
    const command = modifiers.metaKey || modifiers.ctrlKey;
    const anchor = anchorRef.current;
    if (modifiers.shiftKey && anchor) {
      onSelection({ cells: cellRange(rows, columns, anchor, cell), rowIds: [] });
      return;
    }
    anchorRef.current = cell;
    if (command) {
      const key = cellKey(cell);
      const cells = selectedCells.has(key) ? selection.cells.filter((other) => cellKey(other) !== key) : [...selection.cells, cell];
      onSelection({ cells, rowIds: [] });
    } else {
      onSelection({ cells: [cell], rowIds: [] });
    }
  };

  // One set of handlers on the body instead of three per cell: a page of
  // 100 rows draws quickly and rows whose selection did not change are kept.
  const cellOf = (target: EventTarget | null): CellRef | null => {
    const element = (target as Element | null)?.closest?.("td[data-row-id][data-column-id]") as HTMLElement | null;
    if (!element) return null;
    return { rowId: element.dataset.rowId ?? "", columnId: element.dataset.columnId ?? "" };
  };
  const lastEnteredRef = useRef<string | null>(null);

  const onBodyPointerDown = (event: PointerEvent<HTMLElement>) => {
    const cell = cellOf(event.target);
    if (!cell || busy || event.button !== 0) return;
    event.preventDefault();
    scrollRef.current?.focus({ preventScroll: true });
    draggingRef.current = !(event.metaKey || event.ctrlKey);
    lastEnteredRef.current = cellKey(cell);
    press(cell, event);
  };

  const onBodyPointerOver = (event: PointerEvent<HTMLElement>) => {
    const cell = cellOf(event.target);
    if (!cell || busy || !draggingRef.current || event.buttons !== 1 || !anchorRef.current) return;
    const key = cellKey(cell);
    if (key === lastEnteredRef.current) return;
    lastEnteredRef.current = key;
    onSelection({ cells: cellRange(rows, columns, anchorRef.current, cell), rowIds: [] });
  };

  const onBodyKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const cell = cellOf(event.target);
    if (!cell || busy || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    press(cell, event);
  };

  const onContainerKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const command = event.metaKey || event.ctrlKey;
    const key = event.key.toLowerCase();
    if (command && key === "c") {
      event.preventDefault();
      if (!busy) onCopy();
    } else if (command && key === "a") {
      event.preventDefault();
      if (!busy) onSelection({ cells: [], rowIds: rows.map((row) => row.id) });
    } else if (event.key === "Escape") {
      anchorRef.current = null;
      onSelection({ cells: [], rowIds: [] });
    } else if (
      (event.key === "ArrowLeft" || event.key === "ArrowRight") &&
      !command &&
      !event.shiftKey &&
      !event.altKey &&
      event.target === event.currentTarget
    ) {
      event.preventDefault();
      event.currentTarget.scrollLeft += event.key === "ArrowLeft" ? -SIDEWAYS_STEP : SIDEWAYS_STEP;
    }
  };

  const pageIds = rows.map((row) => row.id);
  const allChecked = rows.length > 0 && pageIds.every((id) => selectedRows.has(id));
  const toggleAll = (checked: boolean) => {
    const onPage = new Set(pageIds);
    const rowIds = checked
      ? [...selection.rowIds, ...pageIds.filter((id) => !selectedRows.has(id))]
      : selection.rowIds.filter((id) => !onPage.has(id));
    onSelection({ cells: [], rowIds });
  };
  // The last row checkbox pressed without Shift: Shift on another one selects
  // every row of the page between the two.
  const rowAnchorRef = useRef<string | null>(null);
  const toggleRow = (id: string, shiftKey: boolean) => {
    const from = rowAnchorRef.current === null ? -1 : pageIds.indexOf(rowAnchorRef.current);
    const to = pageIds.indexOf(id);
    if (shiftKey && from >= 0 && to >= 0) {
      const range = pageIds.slice(Math.min(from, to), Math.max(from, to) + 1);
      onSelection({ cells: [], rowIds: [...selection.rowIds, ...range.filter((other) => !selectedRows.has(other))] });
      return;
    }
    rowAnchorRef.current = id;
    onSelection({ cells: [], rowIds: selectedRows.has(id) ? selection.rowIds.filter((other) => other !== id) : [...selection.rowIds, id] });
  };

  // Per row, its result-cell states as one text: a row re-renders only when they change.
  const cellStates = props.cellStates;
  const statesByRow = useMemo(() => {
    const map = new Map<string, string>();
    if (!cellStates) return map;
    for (const row of rows) {
      const parts: string[] = [];
      for (const column of drawn) {
        const state = cellStates[resultCellKey(row.id, column.id)];
        if (state) parts.push(`${column.id}\u0001${state}`);
      }
      if (parts.length > 0) map.set(row.id, parts.join("\u0000"));
    }
    return map;
  }, [cellStates, rows, drawn]);

  const spanCount = 1 + drawn.length + (columnWindow.before > 0 ? 1 : 0) + (columnWindow.after > 0 ? 1 : 0);
  // Per row, the ids of its selected columns: a row re-renders only when they change.
  const selectedByRow = useMemo(() => {
    const map = new Map<string, string[]>();
    for (const cell of selection.cells) {
      const list = map.get(cell.rowId);
      if (list) list.push(cell.columnId);
      else map.set(cell.rowId, [cell.columnId]);
    }
    return map;
  }, [selection.cells]);
  const texts = useMemo(
    () => ({
      nullValue: t("Valor nulo"),
      selectRow: t("Seleccionar fila {value0}"),
      states: Object.fromEntries(Object.entries(CELL_STATE_LABELS).map(([state, label]) => [state, t(label)])) as Record<string, string>,
    }),
    [t, locale],
  );

  return (
    <div
      ref={(element) => {
        scrollRef.current = element;
        reorder.root(element);
      }}
      className="mv-table-scroll"
      tabIndex={0}
      aria-label={t("Tabla de datos. Mayúsculas selecciona un rango; Control permite selección múltiple.")}
      aria-busy={busy}
      onScroll={(event) => onViewport(datasetId, event.currentTarget.scrollLeft, event.currentTarget.clientWidth || 1200)}
      onKeyDown={onContainerKeyDown}
      onPointerUp={() => (draggingRef.current = false)}
      onPointerLeave={() => (draggingRef.current = false)}
    >
      <table className="mv-table" style={{ width: columnWindow.total }}>
        <colgroup>
          <col style={{ width: INDEX_COLUMN_WIDTH }} />
          {columnWindow.before > 0 && <col style={{ width: columnWindow.before }} />}
          {drawn.map((column) => (
            <col key={column.id} style={{ width: columnWidth(view.columns.widths, column.id) }} />
          ))}
          {columnWindow.after > 0 && <col style={{ width: columnWindow.after }} />}
        </colgroup>
        <thead>
          <tr>
            <th className="mv-row-index">
              <input
                type="checkbox"
                aria-label={t("Seleccionar todas las filas de esta página")}
                disabled={busy || rows.length === 0}
                checked={allChecked}
                onChange={(event) => toggleAll(event.target.checked)}
              />
            </th>
            {columnWindow.before > 0 && <th className="mv-column-spacer" aria-hidden="true" />}
            {drawn.map((column) => {
              const sort = sortIndex.get(column.id);
              return (
                <th key={column.id} data-reorder-id={column.id} data-column-id={column.id} className={reorder.className(column.id)}>
                  <div className="mv-header-cell">
                    <span
                      className="mv-type mv-grip"
                      role="button"
                      tabIndex={0}
                      aria-label={t("Reordenar columna {value0}", { value0: column.name })}
                      title={t("{value0} · {value1} · Arrastra o usa las flechas para reordenar", {
                        value0: t(KIND_LABELS[column.kind] ?? column.kind),
                        value1: column.dataType,
                      })}
                      {...reorder.handle(column.id)}
                    >
                      {KIND_ICONS[column.kind] ?? "?"}
                    </span>
                    <button
                      type="button"
                      className="mv-header-name"
                      title={t("Ordenar {value0}; clics sucesivos: ascendente, descendente, sin orden", { value0: column.name })}
                      onClick={() => onView((current) => ({ ...current, sorting: cycleSort(current.sorting, column.id) }))}
                    >
                      {column.name}
                    </button>
                    {sort && (
                      <span className="mv-sort-indicator">
                        {sort.rule.desc ? "↓" : "↑"}
                        {sort.index + 1}
                      </span>
                    )}
                    <HeaderMenu column={column} props={props} />
                    <ResizeHandle column={column} width={columnWidth(view.columns.widths, column.id)} onView={onView} />
                  </div>
                </th>
              );
            })}
            {columnWindow.after > 0 && <th className="mv-column-spacer" aria-hidden="true" />}
          </tr>
        </thead>
        <tbody
          onPointerDown={onBodyPointerDown}
          onPointerOver={onBodyPointerOver}
          onKeyDown={onBodyKeyDown}
          onClick={(event) => {
            // A click, by pointer or by the space key, carries the Shift key; the change event does not.
            const target = event.target as Element;
            if (!(target instanceof HTMLInputElement) || target.type !== "checkbox") return;
            const id = target.closest("tr")?.getAttribute("data-row");
            if (id !== null && id !== undefined) toggleRow(id, event.shiftKey);
          }}
        >
          {!busy && rows.length === 0 ? (
            <tr>
              <td className={failure ? "mv-table-empty mv-table-failed" : "mv-table-empty"} colSpan={spanCount}>
                {failure ? `${t("No se pudieron leer las filas.")} ${t(failure)}` : t("No hay filas para estos filtros.")}
              </td>
            </tr>
          ) : (
            rows.map((row, position) => (
              <TableRow
                key={row.id}
                row={row}
                number={offset + position + 1}
                drawn={drawn}
                before={columnWindow.before > 0}
                after={columnWindow.after > 0}
                busy={busy}
                rowSelected={selectedRows.has(row.id)}
                selectedColumns={(selectedByRow.get(row.id) ?? []).join("\u0000")}
                states={statesByRow.get(row.id) ?? ""}
                texts={texts}
              />
            ))
          )}
        </tbody>
      </table>
      {busy && (
        <div className="mv-table-loading" role="status">
          {t("Consultando filas…")}
        </div>
      )}
    </div>
  );
});

interface TableRowProps {
  row: Row;
  // "column\u0001state" entries joined by NUL: the run state of this row's empty result cells.
  states: string;
  number: number;
  drawn: Column[];
  before: boolean;
  after: boolean;
  busy: boolean;
  rowSelected: boolean;
  // The row's selected column ids joined by NUL, compared as text.
  selectedColumns: string;
  texts: { nullValue: string; selectRow: string; states: Record<string, string> };
}

const TableRow = memo(function TableRow(props: TableRowProps) {
  const { row, number, drawn, busy, rowSelected, texts } = props;
  const selected = new Set(props.selectedColumns ? props.selectedColumns.split("\u0000") : []);
  const states = new Map(
    props.states ? props.states.split("\u0000").map((entry) => entry.split("\u0001") as [string, string]) : [],
  );
  return (
    <tr className={rowSelected ? "is-row-selected" : undefined} data-row={row.id}>
      <td className="mv-row-index">
        <span className="mv-row-number">{number}</span>
        <input
          type="checkbox"
          aria-label={texts.selectRow.replace("{value0}", String(number))}
          disabled={busy}
          checked={rowSelected}
          readOnly
        />
      </td>
      {props.before && <td className="mv-column-spacer" aria-hidden="true" />}
      {drawn.map((column) => {
        const isSelected = selected.has(column.id);
        const has = Object.prototype.hasOwnProperty.call(row.values, column.id);
        const value = has ? row.values[column.id] : undefined;
        const classes = isSelected ? (column.kind === "numeric" ? "is-cell-selected is-number" : "is-cell-selected") : column.kind === "numeric" ? "is-number" : undefined;
        const state = stateLabel(states, column.id, value, texts);
        return (
          <td
            key={column.id}
            data-row-id={row.id}
            data-column-id={column.id}
            aria-selected={isSelected}
            tabIndex={-1}
            className={classes}
            title={cellTitle(column, value, has, state, texts)}
          >
            {value === null && state !== null ? (
              <span className="mv-null mv-cell-state" data-cell-state={states.get(column.id)}>
                {state}
              </span>
            ) : (
              <>
                <CellContent column={column} value={value} />
                {has && value !== null && state !== null && (
                  <span className="mv-cell-state-tag" data-cell-state={states.get(column.id)}>
                    {state}
                  </span>
                )}
              </>
            )}
          </td>
        );
      })}
      {props.after && <td className="mv-column-spacer" aria-hidden="true" />}
    </tr>
  );
});

// A result cell whose call failed or was never made says so: in place of an
// empty value, or beside the earlier answer it holds. An answered cell shows
// its answer; until the answer is in the dataset (or while the page read
// before it is read again) it says it is answered, never "null".
function stateLabel(states: ReadonlyMap<string, string>, column: string, value: JsonValue | undefined, texts: TableRowProps["texts"]): string | null {
  const state = states.get(column);
  if (!state || (state === "succeeded" && value !== null)) return null;
  return texts.states[state] ?? null;
}

function cellTitle(column: Column, value: JsonValue | undefined, has: boolean, state: string | null, texts: TableRowProps["texts"]): string {
  if (value === null) return state ?? texts.nullValue;
  if (!has) return "";
  return state === null ? displayText(column, value) : `${displayText(column, value)} · ${state}`;
}

function displayText(column: Column, value: JsonValue | undefined): string {
  const text = cellText(value);
  const label = column.spss?.valueLabels?.[text];
  return label !== undefined ? `${text} · ${label}` : text;
}

function CellContent({ column, value }: { column: Column; value: JsonValue | undefined }) {
  if (value === null || value === undefined) return <span className="mv-null">null</span>;
  if (typeof value === "boolean") return <span className="mv-boolean">{value ? "true" : "false"}</span>;
  return <>{displayText(column, value)}</>;
}

function ResizeHandle({ column, width, onView }: { column: Column; width: number; onView: (update: ViewUpdate) => void }) {
  const { t } = usePreferences();
  const pressRef = useRef<{ pointerId: number; x: number; width: number } | null>(null);
  const lastRef = useRef(width);
  return (
    <span
      className="mv-column-resize"
      role="separator"
      aria-orientation="vertical"
      tabIndex={0}
      aria-label={t("Ancho de {value0}", { value0: column.name })}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.stopPropagation();
        try {
          event.currentTarget.setPointerCapture(event.pointerId);
        } catch {
          // Nothing to capture for a synthetic pointer.
        }
        pressRef.current = { pointerId: event.pointerId, x: event.clientX, width };
        lastRef.current = width;
      }}
      onPointerMove={(event) => {
        const press = pressRef.current;
        if (!press || press.pointerId !== event.pointerId) return;
        const next = clampWidth(press.width + event.clientX - press.x);
        if (next === lastRef.current) return;
        lastRef.current = next;
        onView(setWidth(column.id, next));
      }}
      onPointerUp={() => (pressRef.current = null)}
      onPointerCancel={() => (pressRef.current = null)}
      onKeyDown={(event) => {
        if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
        event.preventDefault();
        event.stopPropagation();
        onView(setWidth(column.id, width + (event.key === "ArrowLeft" ? -WIDTH_STEP : WIDTH_STEP)));
      }}
    />
  );
}

function HeaderMenu({ column, props }: { column: Column; props: DataTableProps }) {
  const { t } = usePreferences();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLSpanElement | null>(null);
  useEffect(() => {
    if (!open) return;
    const closeQuietly = () => setOpen(false);
    claimOpen(closeQuietly);
    const close = (event: Event) => {
      if (ref.current && !ref.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", close);
    document.addEventListener("keydown", onKey);
    return () => {
      releaseOpen(closeQuietly);
      document.removeEventListener("pointerdown", close);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  const entry = (label: string, action: () => void) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        setOpen(false);
        action();
      }}
    >
      {t(label)}
    </button>
  );
  const label = t("Opciones de {value0}", { value0: column.name });
  return (
    <span className={open ? "mv-header-menu is-open" : "mv-header-menu"} ref={ref}>
      <button type="button" aria-label={label} title={label} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        ••
      </button>
      {open && (
        <span className="mv-header-menu-popup" role="menu">
          {entry("Ocultar columna", () =>
            props.onView((view) =>
              view.columns.hidden.includes(column.id) ? view : { ...view, columns: { ...view.columns, hidden: [...view.columns.hidden, column.id] } },
            ),
          )}
          {entry("Localizar en cross filters", () => props.onLocateVariable?.(column.id))}
          {entry("Abrir en Gráficos", () => props.onOpenPlot?.(column))}
          {entry("Editar nombre y descripción", () => props.onEditVariable?.(column))}
        </span>
      )}
    </span>
  );
}
