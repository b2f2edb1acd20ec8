import { useEffect, useState } from "react";
import type { ApiLike } from "../api/api";
import type { DatasetInfo, Definition, Filter, ProviderId } from "../api/types";
import { dispatchWindowEvent, OPEN_SETTINGS_EVENT } from "../shell/events";
import { EnrichmentComposer } from "./composer/EnrichmentComposer";

export interface EnrichmentPanelProps {
  api: ApiLike;
  dataset: DatasetInfo;
  selectedRowIds: string[];
  selectedCells: { rowId: string; columnId: string }[];
  filters: Filter[];
  onDefinitionsChange: () => void;
  onResultsChange: () => void;
}

// The enrichment columns of the shown dataset. For now it hosts the column
// composer only; the list of definitions and their runs come later. The root
// hands it a fresh `api` copy after every key change, so keys and definitions
// are read again.
export function EnrichmentPanel({
  api,
  dataset,
  selectedRowIds,
  selectedCells,
  filters,
  onDefinitionsChange,
}: EnrichmentPanelProps) {
  const [definitions, setDefinitions] = useState<Definition[]>([]);
  const [keys, setKeys] = useState<Record<ProviderId, boolean>>({ gemini: false, brisq: false });
  const [keysLoading, setKeysLoading] = useState(true);

  const reloadDefinitions = async () => {
    const listed = await api.listEnrichments?.(dataset.id).catch(() => null);
    if (listed) setDefinitions(listed);
  };

  useEffect(() => {
    let live = true;
    setKeysLoading(true);
    const has = (provider: ProviderId) =>
      (api.hasProviderKey?.(provider) ?? Promise.resolve(false)).catch(() => false);
    void Promise.all([has("gemini"), has("brisq")]).then(([gemini, brisq]) => {
      if (!live) return;
      setKeys({ gemini, brisq });
      setKeysLoading(false);
    });
    void reloadDefinitions();
    return () => {
      live = false;
    };
    // The api copy changes after every key change; the dataset gets its own panel.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  const rowIds = selectedRowIds.length > 0 ? selectedRowIds : selectedCells.map((cell) => cell.rowId);
  return (
    <div className="ec-panel">
      <EnrichmentComposer
        api={api}
        dataset={dataset}
        definitions={definitions}
        rowIds={rowIds}
        filters={filters}
        keys={keys}
        keysLoading={keysLoading}
        onSaved={async () => {
          await reloadDefinitions();
          onDefinitionsChange();
        }}
        onDerivedCreated={() => onDefinitionsChange()}
        onConfigure={() => dispatchWindowEvent(OPEN_SETTINGS_EVENT)}
      />
    </div>
  );
}
