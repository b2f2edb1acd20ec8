// Mark clicks and brush selections as table filters: the clicked row's
// dimension fields become one filter per charted variable.
import type { Filter } from "../../api/types";
import { columnById, type PlotColumn, type PlotConfig } from "../model/config";
import { isPointKind } from "../model/kinds";
import { instantOf, finiteNumber } from "../shaping/values";
import { nextDouble } from "../builder/format";

export const DATE_COMPONENT_NOTICE = "Para filtrar fechas desde el gráfico, usa Fecha completa en la agrupación.";

export interface PickedFilters {
  filters: { column: string; filter: Filter }[];
  notice: string | null;
}

export function filteredVariables(config: PlotConfig): string[] {
  if (config.kind === "table") return [...config.tableRows, ...config.tableColumns];
  if (config.kind === "heatmap" || isPointKind(config.kind)) return [config.x, config.y];
  return [config.x];
}

function dateEnd(end: unknown): string | null {
  const instant = instantOf(end);
  return Number.isFinite(instant) ? new Date(instant - 1).toISOString() : null;
}

const present = (value: unknown) => value !== null && value !== undefined;
const asText = (value: unknown) => (typeof value === "string" ? value : String(value));

function filterFor(column: PlotColumn, row: Record<string, unknown>, field: string): Filter | null {
  const value = row[field];
  const end = row[`${field}End`];
  const hasEnd = present(end);
  if (column.kind === "numeric") {
    const start = finiteNumber(value);
    if (start === null) return null;
    const min = row[`${field}StartExclusive`] === true ? nextDouble(start, 1) : start;
    let max = start;
    if (hasEnd) {
      const last = finiteNumber(end);
      if (last === null) return null;
      max = row[`${field}EndInclusive`] === true ? last : nextDouble(last, -1);
    }
    return { kind: "numeric", column: column.id, min, max };
  }
  if (column.kind === "date") {
    const start = asText(value);
    const last = hasEnd ? dateEnd(end) : start;
    if (last === null) return null;
    return { kind: "date", column: column.id, start, end: last };
  }
  if (column.kind === "multivalued") return { kind: "multivalued", column: column.id, selected: [asText(value)] };
  return { kind: "categorical", column: column.id, selected: [asText(value)] };
}

export function pickFilters(config: PlotConfig, columns: readonly PlotColumn[], row: Record<string, unknown>): PickedFilters {
  const picked: PickedFilters = { filters: [], notice: null };
  if (!config.linkFilters) return picked;
  filteredVariables(config).forEach((id, index) => {
    const column = columnById(columns, id);
    const field = `d${index}`;
    if (!column || !present(row[field])) return;
    // Month-of-year and the like span every year: no range of the column matches them.
    if (column.kind === "date" && config.dateComponent !== "") {
      picked.notice = DATE_COMPONENT_NOTICE;
      return;
    }
    const filter = filterFor(column, row, field);
    if (filter) picked.filters.push({ column: id, filter });
  });
  return picked;
}

export function brushFilters(config: PlotConfig, [x0, y0, x1, y1]: readonly number[]): { column: string; filter: Filter }[] {
  if (!config.linkFilters) return [];
  return [
    { column: config.x, filter: { kind: "numeric", column: config.x, min: Math.min(x0, x1), max: Math.max(x0, x1) } },
    { column: config.y, filter: { kind: "numeric", column: config.y, min: Math.min(y0, y1), max: Math.max(y0, y1) } },
  ];
}
