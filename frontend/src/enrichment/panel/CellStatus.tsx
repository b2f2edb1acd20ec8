import type { Cell, Definition } from "../../api/types";
import { shownMessage } from "../../api/invoke";
import { usePreferences } from "../../preferences/usePreferences";
import { EnrichmentEvidence } from "../composer/EnrichmentEvidence";
import { CELL_STATE_LABELS, rowNumberText } from "./model";

export interface OpenHistory {
  key: string;
  versions: Cell[];
}

interface Props {
  cells: Cell[];
  definitions: Definition[];
  history: OpenHistory | null;
  busy: boolean;
  onHistory: (cell: Cell) => void;
}

export const historyKey = (cell: Cell) => JSON.stringify(cell.key);

// The stored state of the selected result cells, and one cell's versions.
export function CellStatus({ cells, definitions, history, busy, onHistory }: Props) {
  const { t } = usePreferences();
  const nameOf = (id: string) => definitions.find((definition) => definition.id === id)?.name ?? id;
  return (
    <section className="enrichment-cell-status">
      <h3>{t("Celdas seleccionadas · primeras 50")}</h3>
      {cells.map((cell) => {
        const key = historyKey(cell);
        return (
          <div key={key} className="enrichment-cell-row">
            <div className="enrichment-cell-head">
              <strong>{nameOf(cell.key.enrichmentId)}</strong>
              <span>
                {t("Fila ")}
                {rowNumberText(cell.key.rowId)}
              </span>
              <span className="enrichment-cell-state" data-cell-state={cell.state}>
                {t(CELL_STATE_LABELS[cell.state])}
                {t(" · intento ")}
                {cell.attempts}
              </span>
            </div>
            {cell.error && <p className="enrichment-error">{t(shownMessage(cell.error))}</p>}
            <EnrichmentEvidence evidence={cell.evidence} label={t("fila {value0}", { value0: rowNumberText(cell.key.rowId) })} />
            <button type="button" disabled={busy} onClick={() => onHistory(cell)}>
              {t("Historial")}
            </button>
            {history?.key === key && <History versions={history.versions} />}
          </div>
        );
      })}
    </section>
  );
}

function History({ versions }: { versions: Cell[] }) {
  const { t } = usePreferences();
  if (versions.length === 0) return <p className="enrichment-history-empty">{t("Aún no hay respuestas guardadas.")}</p>;
  return (
    <ol className="enrichment-history">
      {versions.map((version, index) => (
        <li key={index}>
          <div>
            {t("Versión ")}
            {version.definitionRevision}
            {" · "}
            {t(CELL_STATE_LABELS[version.state])}
          </div>
          {version.value === null ? (
            <p>{t("Sin respuesta guardada")}</p>
          ) : (
            <pre>{JSON.stringify(version.value, null, 2)}</pre>
          )}
          {version.error && <p className="enrichment-error">{t(shownMessage(version.error))}</p>}
          <EnrichmentEvidence evidence={version.evidence} label={t("versión {value0}", { value0: index + 1 })} />
        </li>
      ))}
    </ol>
  );
}
