import { useState } from "react";
import { usePreferences } from "../preferences/usePreferences";
import { plural } from "../preferences/translate";
import { matchColumns, type NamedColumn } from "./foldSearchText";

export interface VariableChecklistProps {
  columns: NamedColumn[];
  value: string[];
  onChange: (ids: string[]) => void;
  label: string;
  maxSelected?: number;
}

export function VariableChecklist({ columns, value, onChange, label, maxSelected }: VariableChecklistProps) {
  const { t } = usePreferences();
  const [query, setQuery] = useState("");
  const matching = matchColumns(columns, query);
  const selected = new Set(value);
  const full = maxSelected !== undefined && value.length >= maxSelected;
  return (
    <div className="mv-variable-checklist">
      <input
        type="search"
        className="mv-variable-checklist-search"
        aria-label={`${label} · ${t("Buscar variables")}`}
        placeholder={t("Buscar variables…")}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      <div className="mv-variable-checklist-list" role="group" aria-label={label}>
        {matching.length === 0 ? (
          <div className="mv-variable-empty">{t("No hay variables que coincidan")}</div>
        ) : (
          matching.map((column) => {
            const checked = selected.has(column.id);
            return (
              <label key={column.id} className="mv-variable-checklist-row" title={column.name}>
                <input
                  type="checkbox"
                  checked={checked}
                  disabled={!checked && full}
                  onChange={() => onChange(checked ? value.filter((id) => id !== column.id) : [...value, column.id])}
                />
                <span>{column.name}</span>
              </label>
            );
          })
        )}
      </div>
      <div className="mv-variable-checklist-count">
        {`${value.length} ${plural(value.length, t("seleccionada"), t("seleccionadas"))} · ${matching.length} ${plural(matching.length, t("resultado"), t("resultados"))}`}
      </div>
    </div>
  );
}
