import type { Column, ColumnStatistics, Filter } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { formatStatisticValue, quantileFilter, sameRangeFilter, type QuantilePart } from "./filters";

export interface VariableStatisticsProps {
  // Of the selection.
  statistics: ColumnStatistics | null | undefined;
  // Of all rows, when known.
  backgroundStatistics: ColumnStatistics | null | undefined;
  column: Pick<Column, "id" | "name" | "kind">;
  busy: boolean;
  filtered: boolean;
  filter: Filter | null | undefined;
  onFilter: (filter: Filter) => void;
}

type Entry = { key: keyof ColumnStatistics; label: string; part?: QuantilePart; range?: string };

const ENTRIES: readonly Entry[] = [
  { key: "min", label: "Mín" },
  { key: "p25", label: "P25", part: "p25", range: "Mín – P25" },
  { key: "median", label: "Mediana", part: "median", range: "P25 – P75" },
  { key: "mean", label: "Media" },
  { key: "p75", label: "P75", part: "p75", range: "P75 – Máx" },
  { key: "max", label: "Máx" },
];

export function VariableStatistics({
  statistics,
  backgroundStatistics,
  column,
  busy,
  filtered,
  filter,
  onFilter,
}: VariableStatisticsProps) {
  const { t, locale, language } = usePreferences();
  if (!statistics || busy) {
    return (
      <div className="mv-variable-statistics">
        <span role="status">{t("Calculando estadísticas…")}</span>
      </div>
    );
  }
  const ranged = column.kind === "numeric" || column.kind === "date";
  // With filters the quantile ranges come from all rows, so a button keeps
  // meaning the same rows as the selection narrows.
  const rangeSource = filtered ? backgroundStatistics : statistics;
  const count = (value: number) => value.toLocaleString(locale);
  return (
    <div className="mv-variable-statistics">
      <div className="mv-statistics-scope">
        {filtered ? t("Filas filtradas · gris: todas las filas") : t("Todas las filas")}
      </div>
      {ranged && (
        <div className="mv-statistics-grid">
          {ENTRIES.map((entry) => {
            const raw = statistics[entry.key] as string | null;
            const background = filtered && backgroundStatistics ? (backgroundStatistics[entry.key] as string | null) : undefined;
            const content = (
              <>
                {background !== undefined && (
                  <span className="mv-statistic-background" title={background ?? t("Sin valores")}>
                    {formatStatisticValue(background, column.kind, locale)}
                  </span>
                )}
                <span className="mv-statistic-label">{t(entry.label)}</span>
                <span className="mv-statistic-value" title={raw ?? t("Sin valores")}>
                  {formatStatisticValue(raw, column.kind, locale)}
                </span>
              </>
            );
            if (!entry.part) {
              return (
                <div key={entry.key} className="mv-statistic">
                  {content}
                </div>
              );
            }
            const candidate = quantileFilter(column, rangeSource, entry.part);
            const range = t(entry.range!);
            const label =
              language === "en" ? `Filter ${column.name} to ${range}` : `Filtrar ${column.name} por ${range}`;
            return (
              <button
                key={entry.key}
                type="button"
                className="mv-statistic mv-quantile"
                aria-label={label}
                title={language === "en" ? `Filter to ${range}` : `Filtrar por ${range}`}
                aria-pressed={candidate ? sameRangeFilter(filter, candidate) : false}
                disabled={!candidate}
                onClick={() => candidate && onFilter(candidate)}
              >
                {content}
              </button>
            );
          })}
        </div>
      )}
      <div className="mv-statistics-counts">
        <span>
          {count(statistics.count)}
          {t(" válidos")}
        </span>
        <span>
          {count(statistics.missing)}
          {t(" vacíos")}
        </span>
        <span>
          {count(statistics.distinct)}
          {t(" distintos")}
        </span>
      </div>
    </div>
  );
}
