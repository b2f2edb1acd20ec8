// What a proposal request is made of: the variables sent and the model asked.
import type { Column, ModelEntry } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { plural } from "../preferences/translate";
import { VariableChecklist } from "../variables/VariableChecklist";
import { MAX_SCOPE } from "./models";

export interface ScopeControlProps {
  columns: readonly Column[];
  scope: string[];
  onScope: (scope: string[]) => void;
}

export function ScopeControl({ columns, scope, onScope }: ScopeControlProps) {
  const { t } = usePreferences();
  const all = Math.min(MAX_SCOPE, columns.length);
  return (
    <details className="mv-analysis-scope">
      <summary>
        {scope.length}
        {t(" de ")}
        {columns.length}
        {plural(columns.length, t(" variable · elegir alcance"), t(" variables · elegir alcance"))}
      </summary>
      <div className="mv-analysis-scope-actions">
        <button type="button" onClick={() => onScope(columns.slice(0, MAX_SCOPE).map((column) => column.id))}>
          {t("Seleccionar ")}
          {all}
        </button>
        <button type="button" onClick={() => onScope([])}>
          {t("Ninguna")}
        </button>
      </div>
      <VariableChecklist columns={[...columns]} value={scope} onChange={onScope} label={t("Variables")} maxSelected={MAX_SCOPE} />
    </details>
  );
}

export interface ModelControlProps {
  models: readonly ModelEntry[];
  model: string;
  withBrisq: boolean;
  refreshDisabled: boolean;
  onModel: (model: string) => void;
  onRefresh: () => void;
}

export function ModelControl({ models, model, withBrisq, refreshDisabled, onModel, onRefresh }: ModelControlProps) {
  const { t } = usePreferences();
  const group = (provider: ModelEntry["provider"]) =>
    models
      .filter((entry) => entry.provider === provider)
      .map((entry) => (
        <option key={entry.id} value={entry.id}>
          {entry.id}
        </option>
      ));
  return (
    <div className="mv-analysis-model">
      <label htmlFor="mv-analysis-model-select">{t("Modelo")}</label>
      <select id="mv-analysis-model-select" className="mv-analysis-model-select" value={model} onChange={(event) => onModel(event.target.value)}>
        {withBrisq && <optgroup label="Brisq">{group("brisq")}</optgroup>}
        <optgroup label="Gemini Flash">{group("gemini")}</optgroup>
      </select>
      <button type="button" disabled={refreshDisabled} onClick={onRefresh}>
        {t("Actualizar modelos disponibles")}
      </button>
    </div>
  );
}
