import type { Column, Definition, EnrichmentPreview, JsonValue } from "../../api/types";
import { shownMessage } from "../../api/invoke";
import { usePreferences } from "../../preferences/usePreferences";
import { plural } from "../../preferences/translate";
import { showValue } from "../DerivedColumnComposer";
import { EnrichmentEvidence } from "./EnrichmentEvidence";
import { columnLabel } from "./definitionEdits";

export function Skeleton() {
  const { t } = usePreferences();
  return (
    <div className="ec-skeleton" role="status" aria-label={t("Generando ejemplos")}>
      {[0, 1, 2].map((index) => (
        <div key={index} className="ec-skeleton-row">
          <span className="ec-skeleton-bar" style={{ width: "76%" }} />
          <span className="ec-skeleton-bar" style={{ width: "55%" }} />
        </div>
      ))}
    </div>
  );
}

export interface PreviewSampleProps {
  preview: EnrichmentPreview;
  columns: Column[];
  definitions: Definition[];
}

// The rows tried with the provider, each with what it was given and answered.
export function PreviewSample({ preview, columns, definitions }: PreviewSampleProps) {
  const { t } = usePreferences();
  const valueTexts = { empty: t("Vacío"), yes: t("Sí"), no: t("No") };
  const shown = (value: JsonValue) => showValue(value, valueTexts);
  const ready = preview.rows.filter((row) => row.error === null).length;
  return (
    <div className="ec-sample">
      <div className="ec-sample-head">
        <span className="ec-live-dot" aria-hidden="true" />
        <span>{t("Resultados reales")}</span>
        <span className="ec-sample-count">{`${ready}/${preview.rows.length}` + plural(preview.rows.length, t(" lista"), t(" listas"))}</span>
      </div>
      {preview.rows.length === 0 && <p>{t("No hay filas en este alcance. Cambia la selección o los filtros.")}</p>}
      {preview.rows.map((row, index) => (
        <article
          key={row.rowId}
          className={row.error === null ? "ec-sample-row" : "ec-sample-row has-error"}
          style={{ animationDelay: `${index * 75}ms` }}
        >
          <div className="ec-sample-inputs">
            {Object.entries(row.inputs).map(([id, value]) => (
              <div key={id} className="ec-sample-input">
                <span className="ec-sample-input-name" title={id}>
                  {columnLabel(id, columns, definitions)}
                </span>
                <span className="ec-sample-input-value">{shown(value)}</span>
              </div>
            ))}
          </div>
          <div className="ec-sample-value">
            <span aria-hidden="true">↳ </span>
            {row.error !== null ? <span className="ec-sample-error">{t(shownMessage(row.error))}</span> : <strong>{shown(row.value)}</strong>}
          </div>
          <EnrichmentEvidence evidence={row.evidence} label={t("fila {value0}", { value0: index + 1 })} />
        </article>
      ))}
    </div>
  );
}
