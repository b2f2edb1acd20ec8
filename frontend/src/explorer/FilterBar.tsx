// Filter chips and the sort rules of the shown view.
import type { Column, Filter } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { useReorderController } from "../table/reorder";
import { moveInOrder } from "../table/selection";
import type { SavedView, ViewUpdate } from "../view/types";
import { holdsTimesOfDay } from "../histogram/bounds";
import { filterValueText } from "./filterText";

export interface FilterBarProps {
  view: SavedView;
  columns: Column[];
  onView: (update: ViewUpdate) => void;
  onFilter: (column: string, filter: Filter | null) => void;
}

export function FilterBar({ view, columns, onView, onFilter }: FilterBarProps) {
  const { t, locale } = usePreferences();
  const names = new Map(columns.map((column) => [column.id, column.name]));
  const clocks = new Set(columns.filter(holdsTimesOfDay).map((column) => column.id));
  const ruleIds = view.sorting.map((rule) => rule.id);
  const reorder = useReorderController(ruleIds, (source, target) =>
    onView((current) => {
      const ids = current.sorting.map((rule) => rule.id);
      const moved = moveInOrder(ids, source, target);
      return { ...current, sorting: moved.map((id) => current.sorting.find((rule) => rule.id === id)!) };
    }),
  );
  return (
    <div className="mv-filter-bar">
      {view.filters.map((filter, index) => {
        // The tooltip carries the whole text of a chip cut short, in the user's names.
        const text = `${names.get(filter.column) ?? filter.column} · ${filterValueText(filter, locale, clocks.has(filter.column))}`;
        // A range has two short bounds: it wraps rather than losing its end.
        const ranged = filter.kind === "numeric" || filter.kind === "date";
        return (
          <button
            type="button"
            key={`${filter.column}-${index}`}
            className={ranged ? "mv-filter-chip mv-filter-chip-range" : "mv-filter-chip"}
            title={text}
            onClick={() => onFilter(filter.column, null)}
          >
            {text} <span aria-hidden="true">×</span>
          </button>
        );
      })}
      {view.filters.length > 0 && (
        <button
          type="button"
          className="mv-clear-filters"
          onClick={() => onView((current) => ({ ...current, filters: [], workspace: { ...current.workspace, pageOffset: 0 } }))}
        >
          {t("Limpiar filtros")}
        </button>
      )}
      {view.sorting.length > 0 && (
        <div className="mv-sort-rules" ref={reorder.root}>
          <span>{t("Orden")}</span>
          {view.sorting.map((rule, index) => (
            <span key={rule.id} className={`mv-sort-rule ${reorder.className(rule.id)}`.trim()} data-reorder-id={rule.id}>
              <button
                type="button"
                className="mv-grip"
                aria-label={t("Reordenar prioridad {value0}", { value0: index + 1 })}
                title={t("Arrastra o usa las flechas para cambiar la prioridad")}
                {...reorder.handle(rule.id)}
              >
                ⠿ {index + 1}
              </button>
              <button
                type="button"
                onClick={() =>
                  onView((current) => ({
                    ...current,
                    sorting: current.sorting.map((other) => (other.id === rule.id ? { ...other, desc: !other.desc } : other)),
                  }))
                }
              >
                {names.get(rule.id) ?? rule.id} {rule.desc ? "↓" : "↑"}
              </button>
              <button
                type="button"
                aria-label={t("Quitar orden {value0}", { value0: rule.id })}
                onClick={() => onView((current) => ({ ...current, sorting: current.sorting.filter((other) => other.id !== rule.id) }))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
    </div>
  );
}
