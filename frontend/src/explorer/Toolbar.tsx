// The toolbar over the table: view modes, the row count, the column and export menus.
import { useState } from "react";
import type { DatasetInfo, Page } from "../api/types";
import { Popover } from "../popover/Popover";
import { usePreferences } from "../preferences/usePreferences";
import { plural } from "../preferences/translate";
import { KIND_ICONS } from "../variables-panel/kinds";
import type { SavedView, ViewUpdate, WorkspaceMode } from "../view/types";

export type ExportFormat = "csv" | "parquet";

export interface ToolbarProps {
  dataset: DatasetInfo;
  view: SavedView;
  onView: (update: ViewUpdate) => void;
  page: Page | null;
  shownCount: number;
  opening: boolean;
  onFilterWithAi?: () => void;
  onExport: (format: ExportFormat) => void;
  enrich: boolean;
}

const swap = (order: string[], index: number, other: number): string[] => {
  const next = [...order];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
};

export function Toolbar({ dataset, view, onView, page, shownCount, opening, onFilterWithAi, onExport, enrich }: ToolbarProps) {
  const { t, locale } = usePreferences();
  const [search, setSearch] = useState("");
  const number = new Intl.NumberFormat(locale);
  const mode = view.workspace.mode;
  const setMode = (next: WorkspaceMode) => onView((current) => ({ ...current, workspace: { ...current.workspace, mode: next } }));
  const byId = new Map(dataset.columns.map((column) => [column.id, column]));
  const needle = search.toLocaleLowerCase(locale);
  const order = view.columns.order;
  const hidden = new Set(view.columns.hidden);

  const toggleHidden = (id: string, shown: boolean) =>
    onView((current) => {
      const rest = current.columns.hidden.filter((other) => other !== id);
      return { ...current, columns: { ...current.columns, hidden: shown ? rest : [...rest, id] } };
    });
  const move = (id: string, step: number) =>
    onView((current) => {
      const index = current.columns.order.indexOf(id);
      const other = index + step;
      if (index < 0 || other < 0 || other >= current.columns.order.length) return current;
      return { ...current, columns: { ...current.columns, order: swap(current.columns.order, index, other) } };
    });

  return (
    <div className="mv-workspace-toolbar">
      <div className="mv-view-tabs">
        <button type="button" aria-pressed={mode === "table"} onClick={() => setMode("table")}>
          {t("▤ Tabla")}
        </button>
        <button
          type="button"
          aria-pressed={mode === "variables"}
          title={t("Explorar variables a pantalla completa")}
          onClick={() => setMode("variables")}
        >
          {t("▦ Explorar")}
        </button>
        <button type="button" aria-pressed={mode === "plots"} onClick={() => setMode("plots")}>
          {t("▥ Gráficos")}
        </button>
        {mode !== "variables" && (
          <button
            type="button"
            aria-pressed={view.workspace.variablesVisible}
            title={t("Mostrar u ocultar el panel de variables")}
            onClick={() =>
              onView((current) => ({ ...current, workspace: { ...current.workspace, variablesVisible: !current.workspace.variablesVisible } }))
            }
          >
            ☷ Variables
          </button>
        )}
        <span className="mv-toolbar-divider" aria-hidden="true" />
        <span className="mv-count">
          {page && typeof page.filteredCount === "number" ? number.format(page.filteredCount) : "…"}{" "}
          <span className="mv-subtle">{t("de")}</span> {typeof dataset.rowCount === "number" ? number.format(dataset.rowCount) : "…"}{" "}
          {typeof dataset.rowCount === "number" ? plural(dataset.rowCount, t("fila"), t("filas")) : t("filas")}
        </span>
      </div>
      <div className="mv-table-actions">
        <button type="button" disabled={opening || !onFilterWithAi} onClick={onFilterWithAi}>
          {t("✧ Filtrar con IA")}
        </button>
        <Popover
          className="mv-popover"
          summary={
            <>
              {t("Columnas")} <small>{shownCount}</small>
            </>
          }
        >
          {() => (
            <div className="mv-column-menu">
              <input
                type="search"
                className="mv-column-menu-search"
                aria-label={t("Buscar variable")}
                placeholder={t("Buscar variable…")}
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
              {order.map((id, index) => {
                const column = byId.get(id);
                if (!column || !column.name.toLocaleLowerCase(locale).includes(needle)) return null;
                return (
                  <div className="mv-column-menu-line" key={id}>
                    <label>
                      <input type="checkbox" checked={!hidden.has(id)} onChange={(event) => toggleHidden(id, event.target.checked)} />
                      <span className="mv-type">{KIND_ICONS[column.kind] ?? "?"}</span>
                      <span className="mv-column-menu-name">{column.name}</span>
                    </label>
                    <button type="button" aria-label={t("Subir {value0}", { value0: column.name })} disabled={index === 0} onClick={() => move(id, -1)}>
                      ↑
                    </button>
                    <button
                      type="button"
                      aria-label={t("Bajar {value0}", { value0: column.name })}
                      disabled={index === order.length - 1}
                      onClick={() => move(id, 1)}
                    >
                      ↓
                    </button>
                  </div>
                );
              })}
            </div>
          )}
        </Popover>
        <Popover className="mv-popover" summary={t("Exportar ↗")}>
          {(close) => (
            <div className="mv-export-menu">
              <button
                type="button"
                onClick={() => {
                  close();
                  onExport("csv");
                }}
              >
                {t("CSV · vista filtrada")}
              </button>
              <button
                type="button"
                onClick={() => {
                  close();
                  onExport("parquet");
                }}
              >
                {t("Parquet · vista filtrada")}
              </button>
            </div>
          )}
        </Popover>
        {enrich && (
          <button
            type="button"
            className="mv-primary"
            aria-pressed={view.workspace.enrichmentsVisible}
            onClick={() =>
              onView((current) => ({
                ...current,
                workspace: { ...current.workspace, enrichmentsVisible: !current.workspace.enrichmentsVisible, mode: "table" },
              }))
            }
          >
            {t("✧ Enriquecer")}
          </button>
        )}
      </div>
    </div>
  );
}
