import { useState } from "react";
import type { ApiLike } from "../../api/api";
import type { DatasetInfo, DerivedDefinition, Filter } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { DerivedColumnComposer } from "../DerivedColumnComposer";

interface Props {
  api: ApiLike;
  dataset: DatasetInfo;
  rowIds: string[];
  filters: Filter[];
  onCreated: () => void;
}

// A formula id no column of the dataset has yet.
function freshFormulaId(dataset: DatasetInfo): string {
  const taken = new Set(dataset.columns.map((column) => column.id.toLowerCase()));
  for (let n = 1; ; n++) {
    const id = `formula_${n}`;
    if (!taken.has(id)) return id;
  }
}

// The user's own SQL formula, composed and previewed locally.
export function FormulaEntry({ api, dataset, rowIds, filters, onCreated }: Props) {
  const { t } = usePreferences();
  const [formula, setFormula] = useState<DerivedDefinition | null>(null);
  if (!api.previewDerivedColumn || !api.createDerivedColumn) return null;
  if (formula) {
    return (
      <DerivedColumnComposer
        key={formula.id}
        api={api}
        dataset={dataset}
        formula={formula}
        explanation=""
        rowIds={rowIds}
        filters={filters}
        onChange={setFormula}
        onCreated={onCreated}
        onReset={() => setFormula(null)}
      />
    );
  }
  return (
    <div className="ec-suggestions">
      <button
        type="button"
        className="ec-sql-button"
        onClick={() => setFormula({ id: freshFormulaId(dataset), name: "", expression: "" })}
      >
        <span aria-hidden="true">ƒx</span> {t("Escribir una fórmula SQL")}
      </button>
    </div>
  );
}
