// The lines under a drawn chart: rows used, groups or points, correlation,
// and the warnings that apply.
import type { PlotResult } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { plural } from "../../preferences/translate";
import type { PlotConfig } from "../model/config";
import { isPointKind } from "../model/kinds";

// One group or point reads in the singular, in both languages.
function groupWord(points: boolean, count: number): string {
  if (points) return count === 1 ? "punto" : "puntos";
  return count === 1 ? "grupo" : "grupos";
}

export function ResultInfo({ config, result }: { config: PlotConfig; result: PlotResult }) {
  const { t, locale } = usePreferences();
  const fmt = (value: number) => value.toLocaleString(locale);
  const points = isPointKind(config.kind);
  const four = (value: number | null | undefined) =>
    value === null || value === undefined ? t("no definido") : value.toLocaleString(locale, { minimumFractionDigits: 4, maximumFractionDigits: 4 });
  const statistics = result.statistics;
  return (
    <>
      <p className="mv-plot-result-info">
        {fmt(result.plottedRows)}
        {t(" de ")}
        {fmt(result.matchedRows)}
        {plural(result.matchedRows, t(" fila filtrada utilizada"), t(" filas filtradas utilizadas"))}
        {" · "}
        {fmt(result.rows.length)} {t(groupWord(points, result.rows.length))}
        {result.truncated ? t(" · límite alcanzado") : ""}
        {points && config.correlation && statistics && (
          <>
            {" · "}Pearson r = {four(statistics.correlation)}
            {" · R² = "}
            {four(statistics.rSquared)}
          </>
        )}
      </p>
      {result.truncated && (
        <p className="mv-plot-warning">
          {t(
            result.selectionMethod === "firstRows"
              ? "Se muestran los primeros 10.000 pares válidos en el orden del archivo. La correlación y la regresión usan todos los pares válidos filtrados."
              : "Se muestran los primeros 5.000 grupos según el orden elegido. Reduce los intervalos o aplica filtros para verlos todos.",
          )}
        </p>
      )}
      {(config.xAxis.log || config.yAxis.log) && <p className="mv-plot-warning">{t("La escala logarítmica omite los valores no positivos.")}</p>}
      {config.kind !== "table" && config.showTotals && (
        <p className="mv-plot-warning">
          {t("Total de filas representadas: ")}
          {fmt(result.plottedRows)}
        </p>
      )}
      {config.linkFilters && (
        <p className="mv-plot-hint">
          {t("Pulsa una marca para filtrar")}
          {points ? t(" · Mayúsculas + arrastrar para seleccionar un área") : ""}.
        </p>
      )}
    </>
  );
}
