import { useState, type FormEvent } from "react";
import { Popover } from "../popover/Popover";
import type { AnalysisSampling, DistributionResult } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { MAX_SAMPLING_ROWS } from "../view/types";
import { automaticRowCount, customSampling, samplingPresets, sameSampling } from "./sampling";

export interface SamplingControlProps {
  value: AnalysisSampling;
  result: DistributionResult | null;
  busy: boolean;
  // The dataset's row count, 0 when unknown.
  totalRows: number;
  onChange: (sampling: AnalysisSampling) => void;
}

export function SamplingControl({ value, result, busy, totalRows, onChange }: SamplingControlProps) {
  const { t, locale } = usePreferences();
  const [custom, setCustom] = useState("");
  const number = (count: number) => count.toLocaleString(locale);
  const deferred = result?.deferredReason === "remote_source";
  // A choice closes the popover first.
  const choose = (sampling: AnalysisSampling, close: () => void) => {
    close();
    onChange(sampling);
  };
  const submit = (event: FormEvent, close: () => void) => {
    event.preventDefault();
    const sampling = customSampling(custom);
    if (sampling) choose(sampling, close);
  };
  const current = value.mode === "auto" ? "Auto" : value.mode === "full" ? t("Todas las filas") : number(value.rows);
  const automatic = result ? automaticRowCount(totalRows, result.automaticRows) : null;

  let status: string;
  if (busy) status = t("Actualizando…");
  else if (deferred) status = t("Remoto · análisis en pausa");
  else if (result?.sampled) status = `${t("Muestra")} · ${number(result.analyzedRows)} / ${number(totalRows)}`;
  else if (result) status = `${t("Exacto")} · ${number(result.analyzedRows)}`;
  else status = t("Preparando…");

  const option = (close: () => void, sampling: AnalysisSampling, label: string, count: number | null) => (
    <button
      key={label}
      type="button"
      aria-pressed={sameSampling(value, sampling)}
      onClick={() => choose(sampling, close)}
    >
      <span>{label}</span>
      {count !== null && <span className="mv-sampling-count">{number(count)}</span>}
    </button>
  );

  return (
    <div className="mv-sampling">
      <Popover
        className="mv-sampling-popover"
        label={t("Tamaño de muestra de los filtros")}
        summary={
          <>
            {t("Análisis")} <b>{current}</b> ⌄
          </>
        }
      >
        {(close) => (
          <div className="mv-sampling-menu">
            <strong>{t("Filas para los crossfilters")}</strong>
            <p>
              {t(
                "Una muestra aleatoria estable acelera los gráficos y estadísticas de variables. La tabla, las exportaciones y los joins usan todo el dataset.",
              )}
            </p>
            <div className="mv-sampling-options">
              {option(close, { mode: "auto" }, t("Automático"), automatic)}
              {samplingPresets(totalRows).map((rows) => option(close, { mode: "rows", rows }, number(rows), null))}
              {option(close, { mode: "full" }, t("Todas · exacto"), totalRows > 0 ? totalRows : null)}
            </div>
            <form onSubmit={(event) => submit(event, close)}>
              <label>
                {t("Número de filas personalizado")}
                <input
                  type="number"
                  required
                  min={1}
                  max={MAX_SAMPLING_ROWS}
                  step={1}
                  placeholder="25000"
                  value={custom}
                  onChange={(event) => setCustom(event.target.value)}
                />
              </label>
              <button type="submit">{t("Aplicar")}</button>
            </form>
            <p className="mv-sampling-note">
              {deferred
                ? t(
                    "En un Parquet remoto, elegir un tamaño o Todas inicia el análisis y puede leer el archivo remoto completo.",
                  )
                : t(
                    "Las muestras mayores requieren más tiempo y memoria. Una muestra puede omitir valores poco frecuentes; usa Todas para un análisis exacto.",
                  )}
            </p>
          </div>
        )}
      </Popover>
      <span className="mv-sampling-status" role="status">
        {status}
      </span>
      {!busy && deferred && (
        <p className="mv-sampling-hint">
          {t("Elige un tamaño de muestra o Todas para calcular gráficos; puede leerse el archivo remoto completo.")}
        </p>
      )}
      {!busy && !deferred && result?.sampled && (
        <p className="mv-sampling-hint">
          {t("Los conteos de los gráficos corresponden a la muestra.")}
          {result.selectedCount === 0 &&
            ` ${t("Sin coincidencias en la muestra; consulta la tabla o aumenta el tamaño.")}`}
        </p>
      )}
    </div>
  );
}
