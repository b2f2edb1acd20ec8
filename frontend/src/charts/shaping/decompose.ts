// Additive decomposition of a regular series into trend (centred moving
// average over one cycle), seasonality and residual.
import { PlotShapeError, type PlotRow } from "./plotRow";

export const SERIES_NAMES = { observed: "Observada", trend: "Tendencia", seasonal: "Estacionalidad", residual: "Residuo" } as const;
export const MEASURE_GAPS = "Hay intervalos sin medida. Elige cómo tratar los valores vacíos antes de descomponer.";

export const tooShortMessage = (cycle: number) =>
  `La descomposición necesita al menos ${2 * cycle} intervalos (${cycle} por ciclo).`;

function movingAverage(values: readonly number[], cycle: number): (number | null)[] {
  const half = Math.floor(cycle / 2);
  return values.map((_, index) => {
    const start = index - half;
    const end = start + cycle - 1;
    const even = cycle % 2 === 0;
    if (start < 0 || end >= values.length || (even && end + 1 >= values.length)) return null;
    let sum = 0;
    for (let at = start; at <= end; at += 1) sum += values[at]!;
    return even ? (sum - values[start]! / 2 + values[end + 1]! / 2) / cycle : sum / cycle;
  });
}

export function decomposeSeries(rows: readonly PlotRow[], period: number): PlotRow[] {
  const sorted = [...rows].sort((a, b) => Number(a.x) - Number(b.x));
  const cycle = Math.max(2, Math.floor(period));
  if (sorted.length < 2 * cycle) throw new PlotShapeError(tooShortMessage(cycle));
  if (sorted.some((row) => row.y === null)) throw new PlotShapeError(MEASURE_GAPS);
  const values = sorted.map((row) => row.y as number);
  const trend = movingAverage(values, cycle);
  const indices = Array.from({ length: cycle }, (_, position) => {
    const deviations = values.flatMap((value, index) => {
      const level = trend[index];
      return index % cycle === position && level !== null && level !== undefined ? [value - level] : [];
    });
    return deviations.length === 0 ? 0 : deviations.reduce((sum, value) => sum + value, 0) / deviations.length;
  });
  const meanIndex = indices.reduce((sum, value) => sum + value, 0) / cycle;
  return sorted.flatMap((row, index) => {
    const level = trend[index] ?? null;
    const seasonal = indices[index % cycle]! - meanIndex;
    const residual = level === null ? null : values[index]! - level - seasonal;
    return [
      { ...row, series: SERIES_NAMES.observed },
      { ...row, series: SERIES_NAMES.trend, y: level, m0: level, y1: level ?? 0 },
      { ...row, series: SERIES_NAMES.seasonal, y: seasonal, m0: seasonal, y1: seasonal },
      { ...row, series: SERIES_NAMES.residual, y: residual, m0: residual, y1: residual ?? 0 },
    ];
  });
}
