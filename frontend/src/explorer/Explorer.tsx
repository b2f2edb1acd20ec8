import { useState, type ReactNode } from "react";
import type { ApiLike } from "../api/api";
import { errorMessage } from "../api/invoke";
import type { DatasetInfo, Filter } from "../api/types";
import type { loadVega } from "../charts/vega";
import { usePreferences } from "../preferences/usePreferences";

export interface TableSelectionLike {
  rowIds: string[];
  cells: { rowId: string; columnId: string }[];
}

export interface EnrichmentPanelSlot {
  dataset: DatasetInfo;
  selection: TableSelectionLike;
  filters: Filter[];
  onDataChanged: () => void;
}

export interface ExplorerProps {
  api: ApiLike;
  onOpenSettings?: () => void;
  renderEnrichmentPanel?: (slot: EnrichmentPanelSlot) => ReactNode;
  // Fetches the charting library the first time a chart or histogram is shown.
  loadCharts?: typeof loadVega;
}

// The frame of the explorer: header, banners and the empty state. The tabs,
// table, variable panel and charts take their places here as they are built.
export function Explorer({ api, onOpenSettings }: ExplorerProps) {
  const { t } = usePreferences();
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState("");

  const openFile = async () => {
    if (!api.openDataset) return;
    setOpening(true);
    setError("");
    try {
      await api.openDataset();
    } catch (reason) {
      setError(errorMessage(reason));
    } finally {
      setOpening(false);
    }
  };

  return (
    <div className="mv-explorer">
      <header className="mv-app-header">
        <div className="mv-brand">
          <span className="mv-brand-mark" aria-hidden="true">
            ▥
          </span>
          <strong className="mv-brand-name">murvanto</strong>
          <span className="mv-local-badge">LOCAL</span>
        </div>
        {onOpenSettings && (
          <button
            type="button"
            className="mv-settings-button"
            aria-label={t("Ajustes")}
            title={t("Ajustes (Ctrl+,)")}
            onClick={onOpenSettings}
          >
            ⚙
          </button>
        )}
      </header>
      {error && (
        <div className="mv-banner mv-error" role="alert">
          <span>{t(error)}</span>
          <button type="button" aria-label={t("Cerrar error")} onClick={() => setError("")}>
            ×
          </button>
        </div>
      )}
      <main className="mv-empty">
        <div className="mv-empty-glyph" aria-hidden="true">
          ▦
        </div>
        <h1>
          {t("Explora tus datos.")}
          <br />
          <span className="mv-empty-subtle">{t("Desde tu equipo.")}</span>
        </h1>
        <p>
          {t("Abre un archivo para filtrar, comparar variables")}
          <br />
          {t("y enriquecer las filas que elijas.")}
        </p>
        <button type="button" className="mv-primary" disabled={opening} onClick={() => void openFile()}>
          {opening ? t("Preparando tabla…") : t("Abrir archivo")}
        </button>
        <div className="mv-empty-formats">CSV · XLSX · Parquet · SAV</div>
        {api.onFileDrop && <div className="mv-drop-hint">{t("También puedes arrastrar aquí un archivo")}</div>}
      </main>
    </div>
  );
}
