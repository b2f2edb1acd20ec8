// A proposal as the user reviews it: the classification can be edited in
// place; proposed filters are described the way the filter bar words them.
import type { Assignment, Classification, Column, FilterProposal } from "../api/types";
import { describeFilter } from "../distributions/filters";
import { usePreferences } from "../preferences/usePreferences";
import { isVariableRole, ROLE_LABELS, VARIABLE_ROLES } from "../variables-panel/kinds";

// Groups longer than this are refused by the backend too.
export const MAX_GROUP_LENGTH = 80;

export interface ClassificationResultProps {
  classification: Classification;
  columns: readonly Column[];
  onEdit: (index: number, change: Partial<Pick<Assignment, "role" | "group">>) => void;
}

export function ClassificationResult({ classification, columns, onEdit }: ClassificationResultProps) {
  const { t } = usePreferences();
  const names = new Map(columns.map((column) => [column.id, column.name]));
  return (
    <div className="mv-analysis-result">
      <p>{t(classification.explanation)}</p>
      <div className="mv-classification-list">
        {classification.assignments.map((assignment, index) => (
          <div key={assignment.column} className="mv-classification-row">
            <strong title={assignment.column}>{names.get(assignment.column) ?? assignment.column}</strong>
            <select
              aria-label={t("Función propuesta de {value0}", { value0: assignment.column })}
              value={assignment.role}
              onChange={(event) => {
                if (isVariableRole(event.target.value)) onEdit(index, { role: event.target.value });
              }}
            >
              {VARIABLE_ROLES.map((role) => (
                <option key={role} value={role}>
                  {t(ROLE_LABELS[role])}
                </option>
              ))}
            </select>
            <input
              type="text"
              aria-label={t("Grupo propuesto de {value0}", { value0: assignment.column })}
              maxLength={MAX_GROUP_LENGTH}
              value={assignment.group}
              onChange={(event) => onEdit(index, { group: event.target.value })}
            />
          </div>
        ))}
      </div>
    </div>
  );
}

export interface FilterResultProps {
  proposal: FilterProposal;
  columns: readonly Column[];
}

export function FilterResult({ proposal, columns }: FilterResultProps) {
  const { t } = usePreferences();
  const names = new Map(columns.map((column) => [column.id, column.name]));
  return (
    <div className="mv-analysis-result">
      <p>{t(proposal.explanation)}</p>
      {proposal.filters.map((filter) => (
        <div key={filter.column} className="mv-proposed-filter">
          <strong>{names.get(filter.column) ?? filter.column}</strong> <span>{describeFilter(filter)}</span>
        </div>
      ))}
      {proposal.filters.length > 0 && (
        <p className="mv-analysis-note">
          {t("Se combinan con los filtros actuales. Si una variable ya tiene un filtro, se sustituye por el propuesto.")}
        </p>
      )}
    </div>
  );
}
