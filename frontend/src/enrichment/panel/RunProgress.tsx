import type { RunStatus } from "../../api/types";
import { saysSourceChanged, shownMessage } from "../../api/invoke";
import { usePreferences } from "../../preferences/usePreferences";
import { plural } from "../../preferences/translate";
import { isActive, RUN_STATE_LABELS } from "./model";

interface SavedRunsProps {
  runs: RunStatus[];
  shown: RunStatus | null;
  disabled: boolean;
  onChoose: (runId: string) => void;
}

const CURRENT = "";

export function SavedRuns({ runs, shown, disabled, onChoose }: SavedRunsProps) {
  const { t } = usePreferences();
  const listed = shown !== null && runs.some((run) => run.id === shown.id);
  return (
    <label className="enrichment-saved-runs">
      <span>{t("Ejecuciones guardadas")}</span>
      <select
        value={listed ? shown.id : CURRENT}
        disabled={disabled}
        onChange={(event) => {
          if (event.target.value !== CURRENT) onChoose(event.target.value);
        }}
      >
        {!listed && <option value={CURRENT}>{t("Ejecución actual")}</option>}
        {/* Runs are listed oldest first and have no name of their own: they are told apart by number. */}
        {runs.map((run, index) => (
          <option key={run.id} value={run.id}>
            {`${t("Ejecución {value0}", { value0: index + 1 })} · ${t(RUN_STATE_LABELS[run.state])} · ${run.succeeded}${plural(run.succeeded, t(" lista"), t(" listas"))}`}
          </option>
        ))}
      </select>
    </label>
  );
}

interface ProgressProps {
  run: RunStatus;
  // The failure of the last pause, resume or cancel of this run, said here in
  // place of the run's own error: one sentence about the run, beside it.
  notice: string | null;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
  // Opens the dataset's file again, when the panel's host can.
  onReopen?: () => void;
}

export function RunProgress({ run, notice, onPause, onResume, onCancel, onReopen }: ProgressProps) {
  const { t } = usePreferences();
  const total = run.succeeded + run.failed + run.pending;
  // A cancelled run keeps the reason it was paused for ("resume to …", "cancel
  // and …"), which asks for what cannot be done any more: it says nothing.
  const sentence = notice ?? (run.state === "cancelled" ? null : run.error);
  // A paused run over a file that changed on disk (whether the change paused
  // it or refused its resume) goes on only in the file opened again, which
  // takes over its answers that still hold.
  const reopenable = run.state === "paused" && Boolean(sentence && saysSourceChanged(sentence)) && onReopen;
  return (
    <div className="enrichment-progress" role="status">
      <strong>{t(RUN_STATE_LABELS[run.state])}</strong>
      <span>
        {run.succeeded}
        {plural(run.succeeded, t(" lista · "), t(" listas · "))}
        {run.failed}
        {plural(run.failed, t(" error · "), t(" errores · "))}
        {run.pending}
        {plural(run.pending, t(" pendiente"), t(" pendientes"))}
      </span>
      <progress max={Math.max(1, total)} value={run.succeeded + run.failed} />
      {sentence && (
        <p className="enrichment-error enrichment-run-error" role={notice ? "alert" : undefined}>
          {t(shownMessage(sentence))}
        </p>
      )}
      {isActive(run.state) && (
        <div className="enrichment-actions">
          {run.state === "running" && (
            <button type="button" onClick={onPause}>
              {t("Pausar")}
            </button>
          )}
          {reopenable && (
            <button type="button" className="enrichment-reopen" onClick={onReopen}>
              {t("Volver a abrir el archivo")}
            </button>
          )}
          {run.state === "paused" && (
            <button type="button" onClick={onResume}>
              {t("Reanudar")}
            </button>
          )}
          <button type="button" onClick={onCancel}>
            {t("Cancelar")}
          </button>
        </div>
      )}
      {run.state === "paused" && (
        <p className="enrichment-note">
          {t(
            "Las llamadas ya enviadas pueden terminar. Al reabrir tras una interrupción, una petición remota puede repetirse.",
          )}
        </p>
      )}
    </div>
  );
}
