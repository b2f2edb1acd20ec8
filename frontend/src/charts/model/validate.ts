// Whether a configuration can be drawn: the Spanish message of the first rule
// that fails (shown through the translation function), or null.
import type { PlotAxis, PlotColumn, PlotConfig } from "./config";
import { isBubbleKind, isCountStatistic, isPointKind, isSegmentKind, needsNumericColumn } from "./kinds";

type Rule = (config: PlotConfig, column: (id: string) => PlotColumn | undefined) => string | null;

const when = (failed: boolean, message: string) => (failed ? message : null);

function measuredColumn(config: PlotConfig): string | string[] {
  if (config.kind === "table") return config.tableValues;
  if (config.kind === "multipleLine") return config.multipleY;
  if (config.kind === "heatmap") return config.cell;
  return config.y;
}

const axisRange = (axis: PlotAxis) => axis.min !== undefined && axis.max !== undefined && !(axis.min < axis.max);

const RULES: readonly Rule[] = [
  (c, column) =>
    c.kind === "table"
      ? when(c.tableRows.length === 0 && c.tableColumns.length === 0, "Selecciona al menos una variable de filas o columnas.")
      : when(!column(c.x), "Selecciona la variable del eje X."),
  (c, column) =>
    when((isPointKind(c.kind) || c.kind === "box") && column(c.y)?.kind !== "numeric", "Selecciona una variable numérica para el eje Y."),
  (c, column) => when(isPointKind(c.kind) && column(c.x)?.kind !== "numeric", "El eje X de dispersión necesita una variable numérica."),
  (c, column) => when(c.kind === "heatmap" && !column(c.y), "Selecciona la segunda variable del mapa de calor."),
  (c, column) => when(isBubbleKind(c.kind) && column(c.size)?.kind !== "numeric", "Selecciona una variable numérica para el tamaño."),
  (c, column) => when(isSegmentKind(c.kind) && !column(c.color), "Selecciona una variable para los segmentos de color."),
  (c) => when(c.kind === "multipleLine" && c.multipleY.length === 0, "Selecciona las medidas que quieres comparar."),
  (c, column) => when(c.kind === "seasonal" && column(c.x)?.kind !== "date", "La descomposición necesita una fecha en el eje X."),
  (c) =>
    when(
      c.kind === "seasonal" && (c.xBinning === "exact" || c.dateComponent !== ""),
      "Usa intervalos de tiempo consecutivos, sin componentes de fecha.",
    ),
  (c, column) => {
    if (c.kind === "table" || c.y === "" || !needsNumericColumn(c.stat)) return null;
    const measured = c.kind === "heatmap" ? c.cell : c.y;
    return when(column(measured)?.kind !== "numeric", "Esta operación necesita una medida numérica.");
  },
  (c, column) => {
    const ids = [c.x, c.y, c.color, ...c.tableRows, ...c.tableColumns, ...c.tableValues, ...c.multipleY];
    return when(
      ids.some((id) => id !== "" && !column(id)),
      "Una variable guardada ya no está disponible. Revisa la configuración.",
    );
  },
  (c) => {
    if (c.kind !== "table") return null;
    const used = [...c.tableRows, ...c.tableColumns];
    return when(new Set(used).size !== used.length, "Usa cada variable una sola vez en filas y columnas.");
  },
  (c) => {
    if (isPointKind(c.kind) || c.kind === "box" || isCountStatistic(c.stat)) return null;
    const measured = measuredColumn(c);
    return when(measured.length === 0, "Selecciona la medida que quieres agregar o usa Número de filas.");
  },
  (c) => when(axisRange(c.xAxis) || axisRange(c.yAxis), "El mínimo del eje debe ser menor que el máximo."),
];

export function validatePlotConfig(config: PlotConfig, columns: readonly PlotColumn[]): string | null {
  const column = (id: string) => (id === "" ? undefined : columns.find((candidate) => candidate.id === id));
  for (const rule of RULES) {
    const message = rule(config, column);
    if (message) return message;
  }
  return null;
}
