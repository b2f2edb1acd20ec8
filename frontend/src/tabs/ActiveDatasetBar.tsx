// The tab bar, the opening progress and the save warning of the shown dataset,
// wired to the tab layer's context, for the explorer to place under its header.
import type { ReactNode } from "react";
import type { ApiLike } from "../api/api";
import { usePreferences } from "../preferences/usePreferences";
import { SaveWarningBanner } from "../view/SaveWarningBanner";
import { useActiveDataset } from "./context";
import { DatasetTabs, type QueryDialogProps, type RemoteDialogProps } from "./DatasetTabs";
import { OpenProgressPanel } from "./OpenProgressPanel";

export interface ActiveDatasetBarProps {
  api: ApiLike;
  renderRemoteDialog?: (props: RemoteDialogProps) => ReactNode;
  renderQueryDialog?: (props: QueryDialogProps) => ReactNode;
}

export function ActiveDatasetBar({ api, renderRemoteDialog, renderQueryDialog }: ActiveDatasetBarProps) {
  const session = useActiveDataset();
  if (!session) return null;
  return (
    <>
      <DatasetTabs
        api={api}
        tabs={session.tabs}
        dataset={session.dataset}
        opening={session.opening}
        storageByTab={session.storageByTab}
        onOpen={(path, sheet) => void session.openSource(path, sheet)}
        onAdd={() => void session.openSource()}
        onClose={(tab) => void session.closeTab(tab)}
        onResult={session.onResult}
        renderRemoteDialog={renderRemoteDialog}
        renderQueryDialog={renderQueryDialog}
      />
      {session.opening && session.progress && <OpenProgressPanel progress={session.progress} />}
    </>
  );
}

// The error banner (with its retry) and the notice of the opening flow and
// the auto-save, and the save warning.
export function ActiveDatasetBanners() {
  const session = useActiveDataset();
  const { t } = usePreferences();
  if (!session) return null;
  const { error, notice, saveWarning } = session;
  return (
    <>
      {error && (
        <div className="mv-banner mv-error" role="alert">
          <span>{t(error.text)}</span>
          {error.retry && (
            <button type="button" onClick={() => error.retry?.()}>
              {t("Reintentar")}
            </button>
          )}
          <button type="button" aria-label={t("Cerrar error")} onClick={() => session.setError(null)}>
            ×
          </button>
        </div>
      )}
      {notice && (
        <div className="mv-banner mv-notice" role="status">
          <span>{t(notice)}</span>
          <button type="button" aria-label={t("Cerrar aviso")} onClick={() => session.setNotice(null)}>
            ×
          </button>
        </div>
      )}
      {saveWarning && (
        <SaveWarningBanner
          warning={saveWarning}
          disabled={session.opening || session.saveState === "saving"}
          onSaveBeside={session.saveAgain}
        />
      )}
    </>
  );
}
