// The tab layer: the tab store, the opening flow, the shown dataset with its
// saved view and the auto-save, handed to the explorer through one context.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ApiLike } from "../api/api";
import { errorMessage, saysSourceChanged } from "../api/invoke";
import type { DatasetInfo, DatasetStorage, JsonValue, OpenProgress, ProjectSave } from "../api/types";
import { AutoSaveChain } from "../view/autosave";
import { normalizeView, withDisplayNames } from "../view/normalize";
import type { SavedView, SaveState, ViewUpdate } from "../view/types";
import { ActiveDatasetContext } from "./context";
import {
  isLocalSource,
  lastPathComponent,
  readInitialDialogPath,
  readStoredActive,
  tabKey,
  useDatasetTabStore,
} from "./tabStore";
import type { ActiveDataset, DatasetTab, OpenProgressView, SessionMessage } from "./types";

export const IMPORTED_NOT_ACTIVATED = "No se pudo activar el dataset importado.";

const WORKBOOK = /\.xlsx$/i;

// Later fields replace earlier ones, so the first event's source size stays
// visible in later phases; the name is always the one chosen here.
export function mergeProgress(previous: OpenProgressView | null, event: OpenProgress, name: string): OpenProgressView {
  const { requestId: _requestId, ...fields } = event;
  const next: OpenProgressView = { ...(previous ?? { phase: event.phase, name }) };
  for (const [key, value] of Object.entries(fields)) {
    if (value !== undefined) (next as unknown as Record<string, unknown>)[key] = value;
  }
  next.name = name;
  return next;
}

function saveStateOf(save: ProjectSave | null): SaveState {
  if (save === null) return "saved";
  return save.besideSource ? "saved-beside" : "saved-local";
}

export function useDatasetSession(api: ApiLike): ActiveDataset {
  const store = useDatasetTabStore();
  const [dataset, setDataset] = useState<DatasetInfo | null>(null);
  const [view, setView] = useState<SavedView | null>(null);
  const [opening, setOpening] = useState(false);
  const [progress, setProgress] = useState<OpenProgressView | null>(null);
  const [error, setError] = useState<SessionMessage | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [saveState, setSaveState] = useState<SaveState>("saved");
  const [saveWarning, setSaveWarning] = useState<string | null>(null);
  const [storageByTab, setStorageByTab] = useState<Record<string, DatasetStorage>>({});
  const [reloadToken, setReloadToken] = useState(0);
  const [openedToken, setOpenedToken] = useState(0);

  // Read inside callbacks that resume after a wait, where state would be stale.
  const datasetRef = useRef<DatasetInfo | null>(null);
  const viewRef = useRef<SavedView | null>(null);
  viewRef.current = view;
  const generationRef = useRef(0);
  const openingRef = useRef(false);
  const dialogPathRef = useRef<string | null | undefined>(undefined);
  if (dialogPathRef.current === undefined) dialogPathRef.current = readInitialDialogPath(store.current());

  // Opens the shown dataset again (set once the opening flow exists below).
  const reopenShownRef = useRef<() => void>(() => undefined);
  const chainRef = useRef<AutoSaveChain | null>(null);
  if (chainRef.current === null) {
    chainRef.current = new AutoSaveChain(
      async (datasetId, saved) => {
        if (!api.saveView) return null;
        return api.saveView(datasetId, saved as unknown as JsonValue);
      },
      {
        shownDatasetId: () => datasetRef.current?.id ?? null,
        onSaving: () => setSaveState("saving"),
        onSaved: (save) => {
          setSaveState(saveStateOf(save));
          setSaveWarning(save?.warning ?? null);
        },
        onFailed: (message, retry) => {
          setSaveState("unsaved");
          setSaveWarning(null);
          // Saving again cannot help once the source file changed on disk:
          // the retry opens it again, as the changed-source banner does.
          const again = saysSourceChanged(message) ? () => reopenShownRef.current() : retry;
          setError({ text: `No se pudo guardar la vista: ${message}`, retry: again });
        },
      },
    );
  }
  const chain = chainRef.current;

  const showDataset = (next: DatasetInfo | null) => {
    datasetRef.current = next;
    setDataset(next);
  };
  const setOpeningState = (value: boolean) => {
    openingRef.current = value;
    setOpening(value);
  };

  // Every change of the view or of the shown dataset is saved; an equal text is not saved twice.
  useEffect(() => {
    if (dataset && view) chain.schedule(dataset.id, view);
  }, [chain, dataset, view]);

  const onView = useCallback((update: ViewUpdate) => {
    setView((current) => (current ? update(current) : current));
  }, []);

  const saveAgain = useCallback(() => {
    chain.forget();
    setView((current) => (current ? { ...current } : current));
  }, [chain]);

  const waitForSaves = useCallback(() => chain.settled(), [chain]);

  const openSource = useCallback(
    async (path?: string | null, sheet?: string | null, dialogPath?: string | null, ready?: DatasetInfo): Promise<boolean> => {
      generationRef.current += 1;
      const generation = generationRef.current;
      const current = () => generationRef.current === generation;
      setOpeningState(true);
      setProgress(null);
      setError(null);
      setNotice(null);
      let chosen: string | null = path ?? null;
      let chosenSheet: string | null = sheet ?? null;
      try {
        let opened: DatasetInfo | null = null;
        try {
          if (chosen === null) {
            if (!api.selectDatasetPath) return false;
            chosen = await api.selectDatasetPath(dialogPath ?? dialogPathRef.current);
            if (!current() || chosen === null) return false;
          }
          const name = lastPathComponent(chosen);
          setProgress({ phase: "selected", name });
          if (WORKBOOK.test(chosen) && api.listSheets) {
            setProgress({ phase: "inspect", name });
            const sheets = await api.listSheets(chosen);
            if (!current()) return false;
            if (chosenSheet === null || ready) store.registerWorkbook(chosen, sheets);
            if (chosenSheet === null) chosenSheet = sheets[0] ?? null;
          }
          if (ready) {
            opened = ready;
          } else if (api.openDataset) {
            opened = await api.openDataset({
              path: chosen,
              sheet: chosenSheet,
              onProgress: (event) => {
                if (current()) setProgress((previous) => mergeProgress(previous, event, name));
              },
            });
          }
          if (!current() || !opened) return false;
        } catch (reason) {
          if (current()) {
            // The sheet as asked: a workbook opened without one lists its sheets again.
            const retryPath = chosen;
            setError({ text: errorMessage(reason), retry: () => void openSourceRef.current(retryPath, sheet ?? null, dialogPath) });
          }
          return false;
        }

        const shown = opened;
        const key = tabKey(shown.sourcePath, shown.sheet);
        api
          .datasetStorage?.(shown.id)
          .then((size) => setStorageByTab((sizes) => ({ ...sizes, [key]: size })))
          .catch(() => undefined);

        // No save of any dataset may be in flight while the project file is read.
        await chain.settled();
        if (!current()) return false;
        let stored: unknown = null;
        let restoreNotice: string | null = null;
        if (api.loadView) {
          try {
            stored = await api.loadView(shown.id);
          } catch (reason) {
            restoreNotice = `No se pudo restaurar la vista: ${errorMessage(reason)}`;
          }
          if (!current()) return false;
        }
        // The enrichment panel belongs to the window's work more than to one
        // file: shown when another file opens, it stays shown over that one
        // rather than leaving its place empty.
        const before = viewRef.current;
        const panelShown = Boolean(before?.workspace.enrichmentsVisible && before.workspace.mode === "table");
        const restored = normalizeView(shown, stored);
        const normalized = panelShown ? { ...restored, workspace: { ...restored.workspace, enrichmentsVisible: true } } : restored;
        // The repaired view is written back once at every opening.
        chain.forget();
        store.registerDataset(shown);
        if (isLocalSource(shown.sourcePath)) dialogPathRef.current = shown.sourcePath;
        showDataset(shown);
        setView(normalized);
        setSaveState("saved");
        setSaveWarning(null);
        const notices = [shown.notice, restoreNotice].filter((text): text is string => Boolean(text));
        if (notices.length > 0) setNotice(notices.join(" "));
        setReloadToken((token) => token + 1);
        setOpenedToken((token) => token + 1);
        return true;
      } finally {
        if (current()) {
          setOpeningState(false);
          setProgress(null);
        }
      }
    },
    [api, chain, store.registerDataset, store.registerWorkbook],
  );
  const openSourceRef = useRef(openSource);
  openSourceRef.current = openSource;
  reopenShownRef.current = () => {
    const shown = datasetRef.current;
    if (shown) void openSourceRef.current(shown.sourcePath, shown.sheet ?? null);
  };

  const onResult = useCallback(async (made: DatasetInfo) => {
    const shown = await openSourceRef.current(made.sourcePath, made.sheet ?? null, null, made);
    if (!shown) throw IMPORTED_NOT_ACTIVATED;
  }, []);

  const closeTab = useCallback(
    async (tab: DatasetTab) => {
      if (openingRef.current) return;
      const shown = datasetRef.current;
      if (shown && tabKey(shown.sourcePath, shown.sheet) === tab.key) {
        const tabs = store.current();
        const index = tabs.findIndex((candidate) => candidate.key === tab.key);
        const neighbour = index >= 0 ? (tabs[index + 1] ?? tabs[index - 1]) : undefined;
        if (neighbour) {
          if (!(await openSourceRef.current(neighbour.path, neighbour.sheet ?? null))) return;
        } else {
          generationRef.current += 1;
          const generation = generationRef.current;
          setOpeningState(true);
          await chain.settled();
          if (generationRef.current !== generation) return;
          showDataset(null);
          setView(null);
          setSaveWarning(null);
          setReloadToken((token) => token + 1);
          setOpeningState(false);
        }
      }
      store.remove(tab.key);
    },
    [chain, store.current, store.remove],
  );

  const refreshDataset = useCallback(async () => {
    const shown = datasetRef.current;
    if (!shown || !api.getDataset) return;
    setReloadToken((token) => token + 1);
    try {
      const fresh = await api.getDataset(shown.id);
      if (datasetRef.current?.id !== shown.id) return;
      showDataset(fresh);
      setView((current) => (current ? normalizeView(fresh, current) : current));
    } catch (reason) {
      if (datasetRef.current?.id === shown.id) {
        setError({ text: errorMessage(reason), retry: () => void refreshRef.current() });
      }
    }
  }, [api]);
  const refreshRef = useRef(refreshDataset);
  refreshRef.current = refreshDataset;

  const applyTypeChange = useCallback((column: string, changed: DatasetInfo, save: ProjectSave) => {
    if (datasetRef.current?.id !== changed.id) return;
    showDataset(changed);
    setView((current) => {
      if (!current) return current;
      const normalized = normalizeView(changed, current);
      return {
        ...normalized,
        workspace: { ...normalized.workspace, pageOffset: 0 },
        filters: normalized.filters.filter((filter) => filter.column !== column),
      };
    });
    setReloadToken((token) => token + 1);
    setSaveState(saveStateOf(save));
    setSaveWarning(save.warning ?? null);
  }, []);

  // The restore at start: the last shown dataset, or the backend's last source
  // when nothing was recorded here; never after the user started an opening.
  const restoredRef = useRef(false);
  useEffect(() => {
    if (restoredRef.current || !api.getLastSource) return;
    restoredRef.current = true;
    api.getLastSource().then(
      (last) => {
        if (generationRef.current !== 0) return;
        const active = readStoredActive();
        const target =
          active.state === "none" ? (last ? { path: last.path, sheet: last.sheet ?? undefined } : null) : active.state === "record" ? active.record : null;
        if (target) void openSourceRef.current(target.path, target.sheet ?? null);
      },
      (reason) => {
        if (generationRef.current === 0) setNotice(`No se pudo recuperar el último archivo: ${errorMessage(reason)}`);
      },
    );
  }, [api]);

  // Each drop opens the first dropped file.
  useEffect(() => {
    if (!api.onFileDrop) return;
    let disposed = false;
    let unlisten: (() => void) | null = null;
    api.onFileDrop((path) => void openSourceRef.current(path)).then(
      (release) => {
        if (disposed) release();
        else unlisten = release;
      },
      (reason) => {
        if (!disposed) setError({ text: errorMessage(reason) });
      },
    );
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [api]);

  const displayDataset = useMemo(() => (dataset ? withDisplayNames(dataset, view) : null), [dataset, view]);
  const activeKey = dataset ? tabKey(dataset.sourcePath, dataset.sheet) : null;

  return useMemo<ActiveDataset>(
    () => ({
      dataset,
      displayDataset,
      activeKey,
      reloadToken,
      openedToken,
      opening,
      progress,
      tabs: store.tabs,
      storageByTab,
      error,
      notice,
      setError,
      setNotice,
      openSource,
      onResult,
      closeTab,
      refreshDataset,
      applyTypeChange,
      view,
      onView,
      saveState,
      saveWarning,
      saveAgain,
      waitForSaves,
    }),
    [dataset, displayDataset, activeKey, reloadToken, openedToken, opening, progress, store.tabs, storageByTab, error, notice, openSource, onResult, closeTab, refreshDataset, applyTypeChange, view, onView, saveState, saveWarning, saveAgain, waitForSaves],
  );
}

export function DatasetSessionProvider({ api, children }: { api: ApiLike; children: ReactNode }) {
  const session = useDatasetSession(api);
  return <ActiveDatasetContext.Provider value={session}>{children}</ActiveDatasetContext.Provider>;
}
