import type { RunMode, RunPlan } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { plural } from "../../preferences/translate";
import { fieldNumber, MISSING_SHOWN, type ScopeKind } from "./model";

export interface RunOptions {
  scopeKind: ScopeKind;
  mode: RunMode;
  includePrerequisites: boolean;
  includeDependents: boolean;
  // The fields' own texts, so a cleared field stays cleared while typing.
  maxCalls: string;
  concurrency: string;
}

interface Props {
  options: RunOptions;
  onOptions: (options: RunOptions) => void;
  rowCount: number;
  cellCount: number;
  plan: RunPlan | null;
  busy: boolean;
  active: boolean;
  noneChosen: boolean;
  runnable: boolean;
  onPlan: () => void;
  onStart: () => void;
}

// Scope, run options, the call budget and the plan made from them.
export function RunSetup({ options, onOptions, rowCount, cellCount, plan, busy, active, noneChosen, runnable, onPlan, onStart }: Props) {
  const { t } = usePreferences();
  const set = (change: Partial<RunOptions>) => onOptions({ ...options, ...change });
  return (
    <section className="enrichment-run">
      <h3>{t("Aplicar a más filas")}</h3>
      <label>
        <span>{t("Alcance")}</span>
        <select value={options.scopeKind} onChange={(event) => set({ scopeKind: event.target.value as ScopeKind })}>
          <option value="rows">{`${t("Filas seleccionadas (")}${rowCount})`}</option>
          <option value="cells">{`${t("Celdas / rango seleccionado (")}${cellCount})`}</option>
          <option value="filtered">{t("Filas que cumplen los filtros")}</option>
          <option value="all">{t("Todas las filas · columnas elegidas")}</option>
        </select>
      </label>
      <details className="ec-details">
        <summary>
          {t("Opciones de ejecución ")}
          {"⌄"}
        </summary>
        <div className="enrichment-mode" role="group" aria-label={t("Modo de ejecución")}>
          <button type="button" aria-pressed={options.mode === "pending"} onClick={() => set({ mode: "pending" })}>
            {t("Completar pendientes")}
          </button>
          <button type="button" aria-pressed={options.mode === "regenerate"} onClick={() => set({ mode: "regenerate" })}>
            {t("Regenerar")}
          </button>
        </div>
        <p className="enrichment-note">
          {options.mode === "pending"
            ? t("Conserva los resultados vigentes; completa errores y celdas desactualizadas.")
            : t("Vuelve a llamar al modelo y conserva las versiones anteriores en el historial.")}
        </p>
        <label className="enrichment-check">
          <input
            type="checkbox"
            checked={options.includePrerequisites}
            onChange={(event) => set({ includePrerequisites: event.target.checked })}
          />
          {t("Incluir requisitos")}
        </label>
        <label className="enrichment-check">
          <input
            type="checkbox"
            checked={options.includeDependents}
            onChange={(event) => set({ includeDependents: event.target.checked })}
          />
          {t("Incluir dependientes")}
        </label>
      </details>
      <div className="enrichment-two">
        <label>
          <span>{t("Máximo de llamadas")}</span>
          <input
            type="number"
            min={1}
            step={1}
            value={options.maxCalls}
            onChange={(event) => set({ maxCalls: event.target.value })}
          />
        </label>
        <label>
          <span>{t("En paralelo")}</span>
          <input
            type="number"
            min={1}
            max={8}
            step={1}
            value={options.concurrency}
            onChange={(event) => set({ concurrency: event.target.value })}
          />
        </label>
      </div>
      <p className="enrichment-note">
        {t("El límite incluye reintentos. El coste depende del modelo y del tamaño de las entradas y respuestas.")}
      </p>
      <button type="button" className="enrichment-plan-button" disabled={busy || active || noneChosen} onClick={onPlan}>
        {t("Calcular alcance")}
      </button>
      {plan && (
        <PlanBox plan={plan} maxCalls={fieldNumber(options.maxCalls)} busy={busy} active={active} runnable={runnable} onStart={onStart} />
      )}
    </section>
  );
}

interface PlanProps {
  plan: RunPlan;
  maxCalls: number;
  busy: boolean;
  active: boolean;
  runnable: boolean;
  onStart: () => void;
}

function PlanBox({ plan, maxCalls, busy, active, runnable, onStart }: PlanProps) {
  const { t, locale } = usePreferences();
  const number = (value: number) => value.toLocaleString(locale);
  const overBudget = plan.estimatedCalls > maxCalls;
  const rest = plan.missingInputs.length - MISSING_SHOWN;
  return (
    <div className="enrichment-plan">
      <strong>
        {number(plan.cellCount)}
        {plural(plan.cellCount, t(" celda · "), t(" celdas · "))}
        {number(plan.estimatedCalls)}
        {plural(plan.estimatedCalls, t(" llamada prevista"), t(" llamadas previstas"))}
      </strong>
      <p>
        {t("Selección congelada por fila. Máximo autorizado: ")}
        {number(maxCalls)}
        {plural(maxCalls, t(" llamada."), t(" llamadas."))}
      </p>
      {plan.missingInputs.length > 0 && (
        <div className="enrichment-missing" role="status">
          <strong>{t("Entradas pendientes")}</strong>
          <ul>
            {plan.missingInputs.slice(0, MISSING_SHOWN).map((line, index) => (
              <li key={index}>{line}</li>
            ))}
          </ul>
          {rest > 0 && (
            <p>
              {t("Y ")}
              {rest}
              {t(" más.")}
            </p>
          )}
        </div>
      )}
      {overBudget && <p className="enrichment-error">{t("Aumenta el límite o reduce el alcance.")}</p>}
      <button
        type="button"
        className="enrichment-primary"
        disabled={busy || active || !runnable || plan.cellCount === 0 || overBudget}
        onClick={onStart}
      >
        {t("Ejecutar enriquecimiento")}
      </button>
      {!runnable && <p className="enrichment-note">{t("Configura tu clave para ejecutar.")}</p>}
    </div>
  );
}
