// The cast mode's body: what the change does and how many values it would empty.
import type { CastPreview, VariableKind } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { plural } from "../preferences/translate";
import { KIND_LABELS } from "../variables-panel/kinds";

export interface CastReviewProps {
  target: VariableKind | null;
  preview: CastPreview | null;
  busy: boolean;
}

export function CastReview({ target, preview, busy }: CastReviewProps) {
  const { t, locale } = usePreferences();
  const number = new Intl.NumberFormat(locale);
  return (
    <div className="mv-cast-review">
      <p>
        {t("Convertir a ")}
        <strong>{target ? t(KIND_LABELS[target]) : t("Auto (detectado)")}</strong>
        {t(". Se actualizarán la tabla, las distribuciones, los filtros y las exportaciones.")}
      </p>
      {busy && !preview && (
        <p className="mv-cast-status" role="status">
          {t("Comprobando todos los valores…")}
        </p>
      )}
      {preview && (
        <div className="mv-cast-count">
          <strong>{number.format(preview.invalidCount)}</strong>
          <span>
            {t("de ")}
            {number.format(preview.nonNullCount)}
            {plural(preview.nonNullCount, t(" valor no vacío "), t(" valores no vacíos "))}
            {preview.invalidCount === 1 ? t("pasará a vacío") : t("pasarán a vacío")}
          </span>
        </div>
      )}
      <p>
        {t("El archivo original se conserva. Puedes recuperar sus valores y su tipo con ")}
        <strong>Auto</strong>
        {t(". Se quitará el filtro actual de esta variable.")}
      </p>
      {target === "multivalued" && <p className="mv-cast-note">{t("Las listas deben estar escritas entre corchetes, como [Madrid, Barcelona].")}</p>}
    </div>
  );
}
