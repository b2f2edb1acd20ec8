import { useState } from "react";
import type { ApiLike } from "../api/api";
import type { DatasetInfo, DerivedDefinition, Filter } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { DerivedColumnComposer } from "./DerivedColumnComposer";

export interface EnrichmentPanelProps {
  api: ApiLike;
  dataset: DatasetInfo;
  selectedRowIds: string[];
  selectedCells: { rowId: string; columnId: string }[];
  filters: Filter[];
  onDefinitionsChange: () => void;
  onResultsChange: () => void;
}

// A formula id no column of the dataset has yet.
function freshFormulaId(dataset: DatasetInfo): string {
  const taken = new Set(dataset.columns.map((column) => column.id.toLowerCase()));
  for (let n = 1; ; n++) {
    const id = `formula_${n}`;
    if (!taken.has(id)) return id;
  }
}

// The enrichment columns of the shown dataset. For now it offers the user's
// own SQL formula, composed and previewed locally; the assistant and the
// enrichment views come later. The root hands it a fresh `api` copy after
// every key change.
export function EnrichmentPanel({ api, dataset, selectedRowIds, filters, onDefinitionsChange }: EnrichmentPanelProps) {
  const { t } = usePreferences();
  const [formula, setFormula] = useState<DerivedDefinition | null>(null);
  if (!api.previewDerivedColumn || !api.createDerivedColumn) return null;
  return (
    <div className="ec-panel">
      {formula ? (
        <DerivedColumnComposer
          key={formula.id}
          api={api}
          dataset={dataset}
          formula={formula}
          explanation=""
          rowIds={selectedRowIds}
          filters={filters}
          onChange={setFormula}
          onCreated={() => onDefinitionsChange()}
          onReset={() => setFormula(null)}
        />
      ) : (
        <div className="ec-suggestions">
          <button
            type="button"
            className="ec-sql-button"
            onClick={() => setFormula({ id: freshFormulaId(dataset), name: "", expression: "" })}
          >
            <span aria-hidden="true">ƒx</span> {t("Escribir una fórmula SQL")}
          </button>
        </div>
      )}
    </div>
  );
}
