import { usePreferences } from "../preferences/usePreferences";
import { formatBytes } from "./formatBytes";
import type { OpenProgressView } from "./types";

export const PHASE_LABELS: Readonly<Record<string, string>> = {
  selected: "Archivo seleccionado",
  inspect: "Inspeccionando archivo",
  download: "Descargando archivo",
  import: "Importando datos a la caché local",
  prepare: "Preparando columnas y filas",
  restore: "Restaurando resultados guardados",
  ready: "Finalizando apertura",
};

export function OpenProgressPanel({ progress }: { progress: OpenProgressView }) {
  const { t, locale } = usePreferences();
  const phase = t(PHASE_LABELS[progress.phase] ?? PHASE_LABELS.selected);
  const { receivedBytes, totalBytes, sourceBytes } = progress;
  const determinate = typeof totalBytes === "number" && totalBytes > 0 && typeof receivedBytes === "number";
  const details: string[] = [];
  if (typeof receivedBytes === "number" && typeof totalBytes === "number") {
    details.push(`${formatBytes(receivedBytes, locale)} / ${formatBytes(totalBytes, locale)} · `);
  }
  if (typeof sourceBytes === "number") details.push(`${t("Archivo original")}: ${formatBytes(sourceBytes, locale)} · `);
  details.push(t("El tamaño de la caché local aparecerá al terminar."));
  return (
    <div className="mv-open-progress" role="status" aria-live="polite" data-phase={progress.phase}>
      <div className="mv-open-progress-head">
        <strong>{phase}</strong>
        <span className="mv-open-progress-name" title={progress.name}>
          {progress.name}
        </span>
      </div>
      {determinate ? (
        <progress aria-label={phase} value={receivedBytes} max={totalBytes as number} />
      ) : (
        <progress aria-label={phase} />
      )}
      <small className="mv-open-progress-detail">{details.join("")}</small>
    </div>
  );
}
