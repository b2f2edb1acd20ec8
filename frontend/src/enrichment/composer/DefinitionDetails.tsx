import type { Column, Definition, ProviderId } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { VariableChecklist } from "../../variables";
import {
  formatChoices,
  highestLevel,
  optionsOf,
  parseChoices,
  parseLevels,
  setInputColumns,
  setQuestionType,
  setTarqResult,
  setThreshold,
  setWebSearch,
  switchProvider,
  type QuestionType,
} from "./definitionEdits";

export interface DefinitionDetailsProps {
  definition: Definition;
  columns: Column[];
  definitions: Definition[];
  disabled: boolean;
  rawChoices: string | null;
  onRawChoices: (text: string) => void;
  onChange: (definition: Definition) => void;
}

// The tuning of an enrichment proposal: name, provider and its options, the
// per-row instruction and the columns sent with each row.
export function DefinitionDetails({
  definition,
  columns,
  definitions,
  disabled,
  rawChoices,
  onRawChoices,
  onChange,
}: DefinitionDetailsProps) {
  const { t } = usePreferences();
  const options = optionsOf(definition);
  const brisq = definition.provider === "brisq";
  const questionType: QuestionType = options.questionType ?? "tarq";
  const inputsOffered = columns.filter((column) => column.id !== definition.outputColumn);

  return (
    <details className="ec-details">
      <summary>
        {t("Ajustar instrucciones y modelo ")}
        <span aria-hidden="true">⌄</span>
      </summary>
      <fieldset disabled={disabled}>
        <label className="ec-field">
          <span>{t("Nombre")}</span>
          <input value={definition.name} onChange={(event) => onChange({ ...definition, name: event.target.value })} />
        </label>
        <label className="ec-field">
          <span>{t("Proveedor")}</span>
          <select
            value={definition.provider}
            onChange={(event) => onChange(switchProvider(definition, event.target.value as ProviderId))}
          >
            <option value="brisq">{t("Brisq · clasificar, puntuar, decidir")}</option>
            <option value="gemini">{t("Gemini · extraer, escribir, investigar")}</option>
          </select>
        </label>
        {!brisq && (
          <label className="ec-check">
            <input
              type="checkbox"
              checked={options.webSearch ?? false}
              onChange={(event) => onChange(setWebSearch(definition, event.target.checked))}
            />
            <span>{t("Buscar información en la web")}</span>
          </label>
        )}
        {brisq && (
          <label className="ec-field">
            <span>{t("Tipo de decisión")}</span>
            <select
              value={questionType}
              onChange={(event) => onChange(setQuestionType(definition, event.target.value as QuestionType))}
            >
              <option value="choice">{t("Una categoría")}</option>
              <option value="score">{t("Puntuación por niveles")}</option>
              <option value="tarq">{t("Probabilidad de una condición")}</option>
            </select>
          </label>
        )}
        {brisq && questionType === "choice" && (
          <label className="ec-field">
            <span>{t("Opciones · una por línea")}</span>
            <textarea
              className="ec-choices"
              rows={4}
              value={rawChoices ?? formatChoices(options.choices)}
              onChange={(event) => {
                onRawChoices(event.target.value);
                onChange({ ...definition, options: { ...options, choices: parseChoices(event.target.value) } });
              }}
            />
          </label>
        )}
        {brisq && questionType === "score" && (
          <label className="ec-field">
            <span>{t("Niveles de 0 a ") + highestLevel(options.levels) + t(" · uno por línea")}</span>
            <textarea
              className="ec-levels"
              rows={4}
              value={(options.levels ?? []).join("\n")}
              onChange={(event) => onChange({ ...definition, options: { ...options, levels: parseLevels(event.target.value) } })}
            />
          </label>
        )}
        {brisq && questionType === "tarq" && (
          <label className="ec-field">
            <span>{t("Resultado")}</span>
            <select
              value={definition.outputKind === "boolean" ? "boolean" : "numeric"}
              onChange={(event) => onChange(setTarqResult(definition, event.target.value as "numeric" | "boolean"))}
            >
              <option value="numeric">{t("Probabilidad · 0 a 1")}</option>
              <option value="boolean">{t("Sí o no")}</option>
            </select>
          </label>
        )}
        {brisq && questionType === "tarq" && definition.outputKind === "boolean" && (
          <label className="ec-field">
            <span>{t("Umbral para sí")}</span>
            <input
              type="number"
              className="ec-threshold"
              min={0}
              max={1}
              step={0.05}
              value={options.threshold ?? 0.5}
              onChange={(event) => onChange(setThreshold(definition, event.target.value))}
            />
          </label>
        )}
        <label className="ec-field">
          <span>{t("Instrucción por fila")}</span>
          <textarea
            className="ec-prompt"
            rows={4}
            value={definition.prompt}
            onChange={(event) => onChange({ ...definition, prompt: event.target.value })}
          />
        </label>
        <div className="ec-field">
          <span>{t("Columnas que se enviarán")}</span>
          <VariableChecklist
            columns={inputsOffered}
            value={definition.inputColumns}
            label={t("Columnas que se enviarán")}
            onChange={(ids) => onChange(setInputColumns(definition, ids, definitions))}
          />
        </div>
      </fieldset>
    </details>
  );
}
