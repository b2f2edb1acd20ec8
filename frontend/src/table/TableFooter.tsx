// Under the table: the selection summary with copy and clear, and the pager.
import type { Page } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { PAGE_SIZE } from "../view/types";
import { hasSelection, type TableSelection } from "./selection";

export interface TableFooterProps {
  selection: TableSelection;
  onCopy: () => void;
  onClear: () => void;
  // The last loaded page, whatever its key.
  page: Page | null;
  offset: number;
  loading: boolean;
  onPrevious: () => void;
  onNext: () => void;
}

export function nextPageDisabled(page: Page | null, offset: number, loading: boolean): boolean {
  if (loading) return true;
  const count = page?.filteredCount;
  if (typeof count === "number") return offset + PAGE_SIZE >= count;
  return (page?.rows.length ?? 0) < PAGE_SIZE;
}

export function TableFooter({ selection, onCopy, onClear, page, offset, loading, onPrevious, onNext }: TableFooterProps) {
  const { t, locale } = usePreferences();
  const number = new Intl.NumberFormat(locale);
  const rowsOnPage = page?.rows.length ?? 0;
  const first = rowsOnPage > 0 ? offset + 1 : 0;
  const last = offset + rowsOnPage;
  return (
    <div className="mv-table-footer">
      <div className="mv-selection-summary">
        {hasSelection(selection) ? (
          <>
            <strong>
              {selection.cells.length > 0
                ? t(selection.cells.length === 1 ? "{value0} celda" : "{value0} celdas", { value0: number.format(selection.cells.length) })
                : t(selection.rowIds.length === 1 ? "{value0} fila" : "{value0} filas", { value0: number.format(selection.rowIds.length) })}
            </strong>
            <button type="button" onClick={onCopy}>
              {t("Copiar visibles Ctrl+C")}
            </button>
            <button type="button" onClick={onClear}>
              {t("Limpiar selección")}
            </button>
          </>
        ) : (
          <span className="mv-subtle">{t("Clic selecciona · ⇧ rango · Ctrl selección múltiple")}</span>
        )}
      </div>
      <div className="mv-pagination">
        <span className="mv-page-range">
          {number.format(first)}–{number.format(last)}
        </span>
        <button type="button" aria-label={t("Página anterior")} disabled={loading || offset === 0} onClick={onPrevious}>
          ←
        </button>
        <button type="button" aria-label={t("Página siguiente")} disabled={nextPageDisabled(page, offset, loading)} onClick={onNext}>
          →
        </button>
      </div>
    </div>
  );
}
