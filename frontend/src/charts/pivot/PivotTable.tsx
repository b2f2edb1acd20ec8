// The chart kind "table": row groups down the side, column groups across the
// top, optional totals, paging both ways, sorting and click-to-filter.
import { useEffect, useMemo, useState, type CSSProperties, type ReactNode } from "react";
import type { PlotResult } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { columnById, type PlotColumn, type PlotConfig } from "../model/config";
import {
  cellKey,
  COLUMN_PAGE_SIZE,
  formatPivotValue,
  heatPercent,
  pivotCountsWholeNumbers,
  nextSort,
  pivotDimensionText,
  pivotModel,
  sortedRowKeys,
  type PivotSort,
  type PivotTotals,
} from "./pivotModel";

type ResultRow = PlotResult["rows"][number];

export interface PivotTableProps {
  config: PlotConfig;
  result: PlotResult;
  columns: readonly PlotColumn[];
  totals: PivotTotals | null;
  onPick: (row: ResultRow) => void;
}

const DARK = { text: "#eeeeee", muted: "#292c30", line: "#43464b", subtle: "#a5a4a1", selected: "#27466f" };
const LIGHT = { text: "#292827", muted: "#f0efee", line: "#dcdad8", subtle: "#777572", selected: "#dceaff" };

export function PivotTable({ config, result, columns, totals, onPick }: PivotTableProps) {
  const { t, locale } = usePreferences();
  const model = useMemo(() => pivotModel(config, result, totals), [config, result, totals]);
  const [rowPage, setRowPage] = useState(0);
  const [columnPage, setColumnPage] = useState(0);
  const [sort, setSort] = useState<PivotSort | null>(null);
  useEffect(() => setRowPage(0), [result, config.pageSize]);
  useEffect(() => setColumnPage(0), [result]);

  const pageSize = Math.max(1, config.pageSize);
  const rowKeys = useMemo(() => sortedRowKeys(model, sort), [model, sort]);
  const rowPages = Math.max(1, Math.ceil(rowKeys.length / pageSize));
  const columnPages = Math.max(1, Math.ceil(model.columnKeys.length / COLUMN_PAGE_SIZE));
  const shownRowPage = Math.min(rowPage, rowPages - 1);
  const shownColumnPage = Math.min(columnPage, columnPages - 1);
  const shownRows = rowKeys.slice(shownRowPage * pageSize, (shownRowPage + 1) * pageSize);
  const shownColumns = model.columnKeys.slice(shownColumnPage * COLUMN_PAGE_SIZE, (shownColumnPage + 1) * COLUMN_PAGE_SIZE);
  const measures = Array.from({ length: model.measures }, (_, index) => index);
  const name = (id: string) => columnById(columns, id)?.name ?? id;
  const valueName = (measure: number) => (config.tableValues.length > 0 ? name(config.tableValues[measure]!) : t("Filas"));
  const whole = pivotCountsWholeNumbers(config);
  const format = (value: unknown) => formatPivotValue(value, config.numberFormat, locale, whole);
  const fmt = (value: number) => value.toLocaleString(locale);
  const dimensionText = useMemo(() => pivotDimensionText(config, columns, result.rows, locale), [config, columns, result, locale]);
  const colors = config.theme === "dark" ? DARK : LIGHT;
  const style = {
    background: config.background,
    "--mv-surface": config.background,
    "--mv-text": colors.text,
    "--mv-muted": colors.muted,
    "--mv-line": colors.line,
    "--mv-subtle": colors.subtle,
    "--mv-selected": colors.selected,
  } as CSSProperties;

  const groupText = (row: ResultRow) =>
    Array.from({ length: model.columnCount }, (_, index) => dimensionText(row, model.rowCount + index)).join(" · ");

  const valueCell = (row: ResultRow | undefined, measure: number, key: string): ReactNode => {
    const raw = row?.[`m${measure}`];
    const number = Number(raw);
    const missing = raw === null || raw === undefined || raw === "" || !Number.isFinite(number);
    const cellStyle: CSSProperties = {};
    if (config.cellStyle === "heat" && !missing) {
      cellStyle.background = `color-mix(in srgb, var(--mv-accent) ${heatPercent(number, model.largest)}%, transparent)`;
    }
    return (
      <td key={key} style={cellStyle}>
        <button
          type="button"
          className="mv-pivot-value"
          disabled={!row || !config.linkFilters}
          title={missing ? t("Sin valor") : String(raw)}
          onClick={() => row && onPick(row)}
        >
          {config.cellStyle === "bars" && !missing && model.largest > 0 && (
            <span className="mv-pivot-bar" style={{ width: `${(Math.abs(number) / model.largest) * 100}%` }} />
          )}
          <span className="mv-pivot-text">{format(raw)}</span>
        </button>
      </td>
    );
  };

  const totalCell = (row: ResultRow | null | undefined, measure: number, key: string) => (
    <td key={key} className="mv-pivot-total">
      {format(row?.[`m${measure}`])}
    </td>
  );

  return (
    <div className="mv-pivot" style={style}>
      <div className="mv-pivot-scroll">
        <table>
          <thead>
            <tr>
              {!config.hideIndex && <th>#</th>}
              {config.tableRows.map((id) => (
                <th key={id}>{name(id)}</th>
              ))}
              {shownColumns.flatMap((columnKey) =>
                measures.map((measure) => {
                  const sorted = sort && sort.column === columnKey && sort.measure === measure;
                  const group = model.columnGroups.get(columnKey)!;
                  return (
                    <th key={`${columnKey}-${measure}`}>
                      <button type="button" className="mv-pivot-sort" onClick={() => setSort(nextSort(sort, columnKey, measure))}>
                        {model.columnCount > 0 && (
                          <>
                            {groupText(group)}
                            <br />
                          </>
                        )}
                        {valueName(measure)}
                        {sorted ? (sort.descending ? " ↓" : " ↑") : ""}
                      </button>
                    </th>
                  );
                }),
              )}
              {config.showTotals &&
                measures.map((measure) => (
                  <th key={`total-${measure}`}>
                    {t("Total ")}
                    {config.tableValues.length > 0 ? valueName(measure) : ""}
                  </th>
                ))}
            </tr>
          </thead>
          <tbody>
            {shownRows.map((rowKey, position) => {
              const group = model.rowGroups.get(rowKey)!;
              return (
                <tr key={rowKey}>
                  {!config.hideIndex && <td className="mv-pivot-index">{shownRowPage * pageSize + position + 1}</td>}
                  {config.tableRows.map((id, index) => (
                    <th key={id} scope="row">
                      {dimensionText(group, index)}
                    </th>
                  ))}
                  {shownColumns.flatMap((columnKey) =>
                    measures.map((measure) => valueCell(model.cells.get(cellKey(rowKey, columnKey)), measure, `${columnKey}-${measure}`)),
                  )}
                  {config.showTotals && measures.map((measure) => totalCell(model.rowTotals.get(rowKey), measure, `total-${measure}`))}
                </tr>
              );
            })}
          </tbody>
          {config.showTotals && (
            <tfoot>
              <tr>
                {!config.hideIndex && <td />}
                {model.rowCount > 0 && <th colSpan={model.rowCount}>{t("Total")}</th>}
                {shownColumns.flatMap((columnKey) =>
                  measures.map((measure) => totalCell(model.columnTotals.get(columnKey), measure, `${columnKey}-${measure}`)),
                )}
                {measures.map((measure) => totalCell(model.grand, measure, `grand-${measure}`))}
              </tr>
            </tfoot>
          )}
        </table>
      </div>
      <div className="mv-pivot-footer">
        <span>
          {fmt(rowKeys.length)}
          {t(rowKeys.length === 1 ? " grupo de filas · " : " grupos de filas · ")}
          {fmt(model.columnKeys.length)}
          {t(model.columnKeys.length === 1 ? " grupo de columnas" : " grupos de columnas")}
        </span>
        <span className="mv-pivot-pager">
          <button type="button" disabled={shownRowPage === 0} onClick={() => setRowPage(shownRowPage - 1)}>
            {t("← Filas")}
          </button>
          <span>
            {fmt(shownRowPage + 1)} / {fmt(rowPages)}
          </span>
          <button type="button" disabled={shownRowPage >= rowPages - 1} onClick={() => setRowPage(shownRowPage + 1)}>
            {t("Filas →")}
          </button>
        </span>
        {model.columnKeys.length > COLUMN_PAGE_SIZE && (
          <span className="mv-pivot-pager">
            <button type="button" disabled={shownColumnPage === 0} onClick={() => setColumnPage(shownColumnPage - 1)}>
              {t("← Columnas")}
            </button>
            <span>
              {fmt(shownColumnPage + 1)} / {fmt(columnPages)}
            </span>
            <button type="button" disabled={shownColumnPage >= columnPages - 1} onClick={() => setColumnPage(shownColumnPage + 1)}>
              {t("Columnas →")}
            </button>
          </span>
        )}
      </div>
      {config.showTotals && (
        <p className="mv-pivot-note">{t("Totales recalculados sobre las mismas filas elegibles; las medias y medianas no se suman.")}</p>
      )}
    </div>
  );
}
