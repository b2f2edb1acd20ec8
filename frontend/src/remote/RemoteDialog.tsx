// Loads a dataset from the URL of a CSV, XLSX, Parquet or SAV file and shows
// the download's progress; the new dataset opens as a tab.
import { useCallback, useRef, useState, type FormEvent } from "react";
import { errorMessage } from "../api/invoke";
import type { OpenProgress } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { useModalDialog } from "../shell/modalDialog";
import type { RemoteDialogProps } from "../tabs/DatasetTabs";
import { INVALID_URL, normaliseRemoteUrl, remoteFraction, remotePhaseText, remoteSizes, REMOTE_NOT_OPENED } from "./remoteUrl";

export function RemoteDialog({ api, onClose, onResult }: RemoteDialogProps) {
  const { t, locale } = usePreferences();
  const urlRef = useRef<HTMLInputElement>(null);
  const { dialogRef, alive } = useModalDialog(urlRef);
  const [url, setUrl] = useState("");
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<OpenProgress | null>(null);
  const [error, setError] = useState("");
  const runningRef = useRef(false);

  const close = useCallback(() => {
    if (!runningRef.current) onClose();
  }, [onClose]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (runningRef.current || !api.importDatasetUrl) return;
    const target = normaliseRemoteUrl(url);
    if (target === null) {
      setError(INVALID_URL);
      return;
    }
    const importUrl = api.importDatasetUrl;
    runningRef.current = true;
    setRunning(true);
    setError("");
    setProgress(null);
    try {
      const dataset = await importUrl(target, (payload) => {
        if (alive.current) setProgress(payload);
      });
      if (!dataset) throw REMOTE_NOT_OPENED;
      if (!alive.current) return;
      await onResult(dataset);
      runningRef.current = false;
      if (alive.current) onClose();
    } catch (reason) {
      if (alive.current) setError(errorMessage(reason));
    } finally {
      runningRef.current = false;
      if (alive.current) setRunning(false);
    }
  };

  const phase = t(remotePhaseText(progress));
  const fraction = remoteFraction(progress);
  const sizes = remoteSizes(progress, locale);

  return (
    <dialog
      ref={dialogRef}
      className="mv-remote-dialog"
      aria-labelledby="mv-remote-title"
      onCancel={(event) => {
        event.preventDefault();
        close();
      }}
    >
      <form noValidate onSubmit={(event) => void submit(event)}>
        <header className="mv-remote-header">
          <div>
            <h2 id="mv-remote-title">{t("Cargar dataset desde URL")}</h2>
            <p>{t("Pega un enlace directo a un archivo CSV, XLSX, Parquet o SAV.")}</p>
          </div>
          <button type="button" className="mv-remote-close" aria-label={t("Cerrar")} disabled={running} onClick={close}>
            ×
          </button>
        </header>
        <div className="mv-remote-body">
          <label htmlFor="mv-remote-url">{t("URL del archivo")}</label>
          <input
            id="mv-remote-url"
            ref={urlRef}
            className="mv-remote-url"
            type="url"
            required
            autoComplete="off"
            spellCheck={false}
            value={url}
            disabled={running}
            placeholder="https://example.com/data/sales.parquet"
            onChange={(event) => setUrl(event.target.value)}
          />
          <p className="mv-remote-note">
            {t(
              "El archivo se abrirá automáticamente como una nueva pestaña. Parquet usa lectura por rangos cuando el servidor lo permite; si no, se descarga el archivo completo (máximo 8 GiB).",
            )}
          </p>
          {running && (
            <div className="mv-remote-progress" role="status" aria-live="polite" data-phase={progress?.phase ?? ""}>
              <strong>{phase}</strong>
              {fraction ? (
                <progress aria-label={phase} value={fraction.value} max={fraction.max} />
              ) : (
                <progress aria-label={phase} />
              )}
              {sizes && <small className="mv-remote-sizes">{sizes}</small>}
            </div>
          )}
          {error !== "" && (
            <p className="mv-remote-error" role="alert">
              {t(error)}
            </p>
          )}
        </div>
        <footer className="mv-remote-footer">
          <button type="button" disabled={running} onClick={close}>
            {t("Cancelar")}
          </button>
          <button type="submit" className="mv-remote-run" disabled={running || url.trim() === ""}>
            {t("Cargar dataset")}
          </button>
        </footer>
      </form>
    </dialog>
  );
}
