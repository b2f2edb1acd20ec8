import { useEffect, useMemo, useState } from "react";
import { api } from "../api/api";
import { loadVega } from "../charts/vega";
import { EnrichmentPanel } from "../enrichment/EnrichmentPanel";
import { Explorer, type EnrichmentPanelSlot } from "../explorer/Explorer";
import { isMacPlatform, isShellPresent } from "../platform/bridge";
import { DatasetSessionProvider } from "../tabs/DatasetSession";
import { OPEN_SETTINGS_EVENT, PROVIDER_KEYS_CHANGED_EVENT } from "./events";
import { PreferencesProvider } from "./PreferencesProvider";
import { SettingsDialog } from "./SettingsDialog";
import { handleWindowDragMouseDown } from "./window";

export function shellClassName(shellPresent: boolean, mac: boolean): string {
  // The extra room for window buttons is only needed where the title bar is
  // drawn over the page.
  return shellPresent && mac ? "mv-native-shell mv-native-mac" : "mv-native-shell";
}

export function AppShell() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [keyVersion, setKeyVersion] = useState(0);

  useEffect(() => {
    const open = () => setSettingsOpen(true);
    const keysChanged = () => setKeyVersion((version) => version + 1);
    window.addEventListener(OPEN_SETTINGS_EVENT, open);
    window.addEventListener(PROVIDER_KEYS_CHANGED_EVENT, keysChanged);
    return () => {
      window.removeEventListener(OPEN_SETTINGS_EVENT, open);
      window.removeEventListener(PROVIDER_KEYS_CHANGED_EVENT, keysChanged);
    };
  }, []);

  // A new identity after every key change makes the enrichment panel reload
  // its key checks, definitions and runs; everything else keeps the shared object.
  const enrichmentApi = useMemo(() => ({ ...api }), [keyVersion]);

  const renderEnrichmentPanel = ({ dataset, selection, filters, onDataChanged, onCellStatesChange, onReopen }: EnrichmentPanelSlot) => (
    <EnrichmentPanel
      key={dataset.id}
      api={enrichmentApi}
      dataset={dataset}
      selectedRowIds={selection.rowIds}
      selectedCells={selection.cells}
      filters={filters}
      onDefinitionsChange={onDataChanged}
      onResultsChange={onDataChanged}
      onCellStatesChange={onCellStatesChange}
      onReopen={onReopen}
    />
  );

  return (
    <PreferencesProvider>
      <div className={shellClassName(isShellPresent(), isMacPlatform())} onMouseDown={handleWindowDragMouseDown}>
        <DatasetSessionProvider api={api}>
          <Explorer
            api={api}
            onOpenSettings={() => setSettingsOpen(true)}
            renderEnrichmentPanel={renderEnrichmentPanel}
            loadCharts={loadVega}
          />
        </DatasetSessionProvider>
        {settingsOpen && <SettingsDialog api={api} onClose={() => setSettingsOpen(false)} />}
      </div>
    </PreferencesProvider>
  );
}
