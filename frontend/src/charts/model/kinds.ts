// The vocabulary of charts: the twenty kinds in selector order, the groups the
// chart code tests them by, and the statistics offered for each mode.
import type { Statistic } from "../../api/types";

export type PlotFamily = "bar" | "line" | "area" | "heatmap" | "box" | "scatter" | "table";

export const PLOT_KINDS = [
  { kind: "bar", label: "Barras", family: "bar", description: "Compara categorías o distribuciones" },
  { kind: "stackedBar", label: "Barras apiladas", family: "bar", description: "Composición de cada grupo" },
  { kind: "groupedBar", label: "Barras agrupadas", family: "bar", description: "Series una junto a otra" },
  { kind: "segmentedBar", label: "Barras segmentadas", family: "bar", description: "Una vista para cada segmento" },
  { kind: "percentBar", label: "Barras al 100 %", family: "bar", description: "Proporción dentro de cada grupo" },
  { kind: "line", label: "Líneas", family: "line", description: "Evolución de una medida" },
  { kind: "segmentedLine", label: "Líneas segmentadas", family: "line", description: "Evolución por segmento" },
  { kind: "multipleLine", label: "Líneas múltiples", family: "line", description: "Compara varias medidas" },
  { kind: "seasonal", label: "Descomposición temporal", family: "line", description: "Tendencia, estacionalidad y residuo" },
  { kind: "area", label: "Área", family: "area", description: "Magnitud a lo largo de un eje" },
  { kind: "stackedArea", label: "Áreas apiladas", family: "area", description: "Contribución de cada serie" },
  { kind: "segmentedArea", label: "Áreas segmentadas", family: "area", description: "Un área para cada segmento" },
  { kind: "percentArea", label: "Áreas al 100 %", family: "area", description: "Evolución de las proporciones" },
  { kind: "heatmap", label: "Mapa de calor", family: "heatmap", description: "Cruza dos variables" },
  { kind: "box", label: "Diagrama de caja", family: "box", description: "Mediana, dispersión y extremos" },
  { kind: "scatter", label: "Dispersión", family: "scatter", description: "Relación entre dos medidas" },
  { kind: "coloredScatter", label: "Dispersión con color", family: "scatter", description: "Relaciona medidas por grupo" },
  { kind: "bubble", label: "Burbujas", family: "scatter", description: "Añade una medida al tamaño" },
  { kind: "coloredBubble", label: "Burbujas con color", family: "scatter", description: "Posición, tamaño y segmento" },
  { kind: "table", label: "Tabla dinámica", family: "table", description: "Agrega filas, columnas y medidas" },
] as const satisfies readonly { kind: string; label: string; family: PlotFamily; description: string }[];

export type PlotKind = (typeof PLOT_KINDS)[number]["kind"];

export function plotFamily(kind: PlotKind): PlotFamily {
  return PLOT_KINDS.find((entry) => entry.kind === kind)?.family ?? "bar";
}

const POINT_KINDS: readonly string[] = ["scatter", "coloredScatter", "bubble", "coloredBubble"];
const SEGMENT_WORDS = /stacked|grouped|segmented|percent|colored/i;

export const isPointKind = (kind: string): boolean => POINT_KINDS.includes(kind);
export const isBubbleKind = (kind: string): boolean => /bubble/i.test(kind);
// Only these kinds use the colour variable.
export const isSegmentKind = (kind: string): boolean => SEGMENT_WORDS.test(kind);
export const isLineKind = (kind: string): boolean => ["line", "segmentedLine", "multipleLine", "seasonal"].includes(kind);
export const isAreaKind = (kind: string): boolean => ["area", "stackedArea", "segmentedArea", "percentArea"].includes(kind);
export const isStackedKind = (kind: string): boolean => /stacked|percent/i.test(kind);
export const isBarFamily = (kind: string): boolean => plotFamily(kind as PlotKind) === "bar";

const NOT_COUNTING: readonly string[] = ["table", "heatmap", "box", "multipleLine", "seasonal"];

// A chart in count mode counts rows per group and offers the count statistics.
export function isCountMode(config: { kind: string; y: string }): boolean {
  return config.y === "" && !NOT_COUNTING.includes(config.kind) && !isPointKind(config.kind);
}

export type CountStatistic = "count" | "relativeCount" | "cumulativeCount";
export type PlotStatistic = Statistic | CountStatistic;

export const STATISTICS: readonly { stat: Statistic; label: string }[] = [
  { stat: "count", label: "Número de filas" },
  { stat: "valid", label: "Valores no vacíos" },
  { stat: "distinct", label: "Valores únicos" },
  { stat: "sum", label: "Suma" },
  { stat: "mean", label: "Media" },
  { stat: "median", label: "Mediana" },
  { stat: "min", label: "Mínimo" },
  { stat: "max", label: "Máximo" },
  { stat: "stddev", label: "Desviación estándar" },
  { stat: "q1", label: "Percentil 25" },
  { stat: "q3", label: "Percentil 75" },
  { stat: "percentile", label: "Percentil…" },
  { stat: "countWhere", label: "Recuento de un valor" },
  { stat: "percentWhere", label: "Porcentaje de un valor" },
];

export const COUNT_STATISTICS: readonly { stat: CountStatistic; label: string }[] = [
  { stat: "count", label: "Recuento" },
  { stat: "relativeCount", label: "Recuento relativo (total)" },
  { stat: "cumulativeCount", label: "Suma acumulada" },
];

export const isCountStatistic = (stat: string): boolean =>
  stat === "count" || stat === "relativeCount" || stat === "cumulativeCount";

const NO_NUMERIC_NEEDED: readonly string[] = ["count", "relativeCount", "cumulativeCount", "valid", "distinct", "countWhere", "percentWhere"];
export const needsNumericColumn = (stat: string): boolean => !NO_NUMERIC_NEEDED.includes(stat);
