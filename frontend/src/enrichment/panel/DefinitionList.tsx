import type { Column, Definition } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { columnName } from "./model";

interface Props {
  definitions: Definition[];
  columns: Column[];
  chosen: string[];
  onChosen: (ids: string[]) => void;
  onEdit: (definition: Definition) => void;
}

export function DefinitionList({ definitions, columns, chosen, onChosen, onEdit }: Props) {
  const { t } = usePreferences();
  return (
    <>
      <div className="ec-section-label">{t("COLUMNAS PREPARADAS")}</div>
      <ul className="enrichment-definitions">
        {definitions.map((definition) => {
          const checked = chosen.includes(definition.id);
          const inputs = definition.inputColumns.map((id) => columnName(columns, id)).join(" + ");
          return (
            <li key={definition.id} className="enrichment-definition">
              <label>
                <input
                  type="checkbox"
                  checked={checked}
                  onChange={() =>
                    onChosen(checked ? chosen.filter((id) => id !== definition.id) : [...chosen, definition.id])
                  }
                />
                <span>
                  <strong>{definition.name}</strong>
                  <small>
                    {(inputs || t("Sin columnas de entrada")) + " → " + columnName(columns, definition.outputColumn)}
                  </small>
                </span>
              </label>
              <button
                type="button"
                aria-label={t("Editar {value0}", { value0: definition.name })}
                onClick={() => onEdit(structuredClone(definition))}
              >
                {t("Editar")}
              </button>
            </li>
          );
        })}
      </ul>
    </>
  );
}
