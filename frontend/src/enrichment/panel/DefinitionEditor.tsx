import type { Column, Definition } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { VariableChecklist } from "../../variables/VariableChecklist";
import { OUTPUT_KINDS, toggleDependency, withInputs } from "./model";

interface Props {
  definition: Definition;
  definitions: Definition[];
  columns: Column[];
  busy: boolean;
  active: boolean;
  onChange: (definition: Definition) => void;
  onSave: () => void;
  onClose: () => void;
  onDelete: () => void;
}

// An existing definition: its name and kind stay, everything the provider is
// asked can be changed.
export function DefinitionEditor({ definition, definitions, columns, busy, active, onChange, onSave, onClose, onDelete }: Props) {
  const { t } = usePreferences();
  const others = definitions.filter((other) => other.id !== definition.id);
  const inputChoices = columns.filter((column) => column.id !== definition.outputColumn);
  const sendLabel = t("Columnas que se enviarán");
  return (
    <form
      className="enrichment-editor"
      onSubmit={(event) => {
        event.preventDefault();
        onSave();
      }}
    >
      <h3>{t("Editar columna")}</h3>
      <label>
        <span>{t("Nombre de la columna")}</span>
        <input readOnly value={definition.name} placeholder={t("Sector de la empresa")} />
      </label>
      <p className="enrichment-note">
        {t("El nombre y el tipo de una columna existente se conservan. Crea otra columna si necesitas cambiarlos.")}
      </p>
      <div className="enrichment-two">
        <label>
          <span>{t("Modelo")}</span>
          <input required value={definition.model} onChange={(event) => onChange({ ...definition, model: event.target.value })} />
        </label>
        <label>
          <span>{t("Tipo de respuesta")}</span>
          <select disabled value={definition.outputKind}>
            {OUTPUT_KINDS.map(([kind, label]) => (
              <option key={kind} value={kind}>
                {t(label)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <fieldset>
        <legend>{sendLabel}</legend>
        <VariableChecklist
          columns={inputChoices}
          value={definition.inputColumns}
          label={sendLabel}
          onChange={(ids) => onChange(withInputs(definition, ids, definitions))}
        />
      </fieldset>
      <label>
        <span>{t("Instrucción")}</span>
        <textarea
          required
          rows={4}
          placeholder={t("Clasifica la empresa en un único sector.")}
          value={definition.prompt}
          onChange={(event) => onChange({ ...definition, prompt: event.target.value })}
        />
      </label>
      <div className="enrichment-tokens">
        {t("Inserta una referencia por ID: ")}
        {definition.inputColumns.map((id) => (
          <button
            key={id}
            type="button"
            className="enrichment-token"
            onClick={() => onChange({ ...definition, prompt: `${definition.prompt} {{${id}}}` })}
          >
            {`{{${id}}}`}
          </button>
        ))}
      </div>
      {others.length > 0 && (
        <fieldset className="enrichment-checklist">
          <legend>{t("Esperar a estos enriquecimientos")}</legend>
          {others.map((other) => (
            <label key={other.id}>
              <input
                type="checkbox"
                checked={definition.dependsOn.includes(other.id)}
                disabled={definition.inputColumns.includes(other.outputColumn)}
                onChange={() => onChange(toggleDependency(definition, other.id))}
              />
              <span>{other.name}</span>
            </label>
          ))}
        </fieldset>
      )}
      <div className="enrichment-actions">
        <button type="submit" className="enrichment-primary" disabled={busy}>
          {t("Guardar columna")}
        </button>
        <button type="button" onClick={onClose}>
          {t("Cerrar")}
        </button>
        <button type="button" className="enrichment-delete" disabled={busy || active} onClick={onDelete}>
          {t("Eliminar")}
        </button>
      </div>
    </form>
  );
}
