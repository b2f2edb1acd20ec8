import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ApiLike } from "../api/api";
import { errorMessage } from "../api/invoke";
import type { Cell, DatasetInfo, Definition, Filter, ProviderId, RunPlan, RunStatus } from "../api/types";
import { saysSourceChanged } from "../platform/messages";
import { usePreferences } from "../preferences/usePreferences";
import { EnrichmentComposer } from "./composer/EnrichmentComposer";
import { CellStatus, historyKey, type OpenHistory } from "./panel/CellStatus";
import { DefinitionEditor } from "./panel/DefinitionEditor";
import { DefinitionList } from "./panel/DefinitionList";
import {
  allColumns,
  buildScope,
  canRun,
  cellKeysFor,
  DEFAULT_CONCURRENCY,
  DEFAULT_MAX_CALLS,
  fieldNumber,
  isActive,
  isBlankDefinition,
  latestRun,
  NO_KEYS,
  REFUSALS,
  refusePlan,
  canRunScope,
  fallbackScopeKind,
  scopeRows,
  type ProviderKeys,
  type ScopeKind,
  type SelectedCell,
} from "./panel/model";
import { KeyForm, PanelHeader } from "./panel/ProviderKeys";
import { RunProgress, SavedRuns } from "./panel/RunProgress";
import { rememberedOptions, rememberOptions, sourceKey } from "./panel/runOptionsMemory";
import { RunSetup, type RunOptions } from "./panel/RunSetup";
import { useRunPolling } from "./panel/useRunPolling";

export interface EnrichmentPanelProps {
  api: ApiLike;
  dataset: DatasetInfo;
  selectedRowIds?: string[];
  selectedCells?: SelectedCell[];
  filters?: Filter[];
  onDefinitionsChange?: (definitions: Definition[]) => void;
  onResultsChange?: () => void;
  // Called when the shown run's state or counts move: its cells moved, also
  // those whose values did not (a failed call, a cancel), which the table
  // shows by their state.
  onCellStatesChange?: () => void;
  // Opens the dataset's source file again (a run paused by an edit of the
  // file goes on there).
  onReopen?: () => void;
}

const EMPTY: never[] = [];

// A refused pause, resume or cancel, and the run as it stood then: it is said
// for as long as the run stands so (a new state or error of the run, or a new
// revision of the dataset, answers it). A refusal because the file changed on
// disk is answered only by the file opened again (another dataset): a new
// revision of this one can only come from before the change (an answer the
// run applied just before it, read in late), and the file is as changed.
interface RunNotice {
  text: string;
  run: RunStatus;
  datasetId: string;
  revision: string;
}

function noticeStands(notice: RunNotice, run: RunStatus, dataset: DatasetInfo): boolean {
  if (notice.run.id !== run.id || notice.run.state !== run.state || notice.run.error !== run.error) return false;
  if (notice.revision === dataset.revision) return true;
  return saysSourceChanged(notice.text) && notice.datasetId === dataset.id;
}

interface ShownPlan {
  plan: RunPlan;
  // What shaped the plan: once any of it changes the plan is gone.
  inputs: string;
}

const INITIAL_OPTIONS: RunOptions = {
  scopeKind: "rows",
  mode: "pending",
  includePrerequisites: false,
  includeDependents: false,
  maxCalls: String(DEFAULT_MAX_CALLS),
  concurrency: String(DEFAULT_CONCURRENCY),
};

function planInputs(options: RunOptions, chosen: string[], rowIds: string[], cells: SelectedCell[], filters: Filter[]) {
  return JSON.stringify([options, chosen, rowIds, cells, filters]);
}

// The side panel where AI-filled columns are listed, edited, planned, run and
// followed. The root hands it a fresh `api` after every key change, so every
// effect that reads through it runs again.
export function EnrichmentPanel({
  api,
  dataset,
  selectedRowIds = EMPTY,
  selectedCells = EMPTY,
  filters = EMPTY,
  onDefinitionsChange,
  onResultsChange,
  onCellStatesChange,
  onReopen,
}: EnrichmentPanelProps) {
  const { t } = usePreferences();
  const [definitions, setDefinitions] = useState<Definition[]>([]);
  const [editing, setEditing] = useState<Definition | null>(null);
  const [chosen, setChosen] = useState<string[]>([]);
  const [keyProvider, setKeyProvider] = useState<ProviderId>("gemini");
  const [keyFormOpen, setKeyFormOpen] = useState(false);
  const [typedKey, setTypedKey] = useState("");
  const [keys, setKeys] = useState<ProviderKeys>(NO_KEYS);
  const [keysLoading, setKeysLoading] = useState(true);
  const [accessConfirmed, setAccessConfirmed] = useState(false);
  // Over a file opened again, the scope and budget it was left with. A scope
  // the user chose stays while it can run over the selection as it is now
  // (an opening empties it); any other follows the panel's own rule, as the
  // default scope does, so no scope reads "no rows selected" unless the user
  // chose it so.
  const source = sourceKey(dataset);
  const [options, setOptions] = useState<RunOptions>(() => {
    const kept = rememberedOptions(source);
    const rows = scopeRows(selectedRowIds, selectedCells);
    const chosen = kept?.scopeChosen === true && canRunScope(kept.scopeKind, rows, selectedCells);
    return {
      ...INITIAL_OPTIONS,
      ...(kept ? { maxCalls: kept.maxCalls, concurrency: kept.concurrency } : {}),
      scopeKind: chosen ? kept!.scopeKind : fallbackScopeKind(rows, filters),
    };
  });
  const [scopeChosen, setScopeChosen] = useState(() => {
    const kept = rememberedOptions(source);
    return kept?.scopeChosen === true && canRunScope(kept.scopeKind, scopeRows(selectedRowIds, selectedCells), selectedCells);
  });
  useEffect(() => rememberOptions(source, { ...options, scopeChosen }), [source, options, scopeChosen]);
  const [shownPlan, setShownPlan] = useState<ShownPlan | null>(null);
  const [run, setRun] = useState<RunStatus | null>(null);
  const [runNotice, setRunNotice] = useState<RunNotice | null>(null);
  const [savedRuns, setSavedRuns] = useState<RunStatus[]>([]);
  const [cells, setCells] = useState<Cell[]>([]);
  const [history, setHistory] = useState<OpenHistory | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const busyRef = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const callbacks = useRef({ onDefinitionsChange, onResultsChange, onCellStatesChange });
  callbacks.current = { onDefinitionsChange, onResultsChange, onCellStatesChange };

  const rows = useMemo(() => scopeRows(selectedRowIds, selectedCells), [selectedRowIds, selectedCells]);
  // A scope the user did not choose follows the selection and the filters.
  const followedScope = fallbackScopeKind(rows, filters);
  useEffect(() => {
    if (scopeChosen) return;
    setOptions((current) => (current.scopeKind === followedScope ? current : { ...current, scopeKind: followedScope }));
  }, [scopeChosen, followedScope]);
  const changeOptions = useCallback(
    (next: RunOptions) => {
      if (next.scopeKind !== options.scopeKind) setScopeChosen(true);
      setOptions(next);
    },
    [options.scopeKind],
  );
  const columns = useMemo(() => allColumns(dataset.columns, definitions), [dataset.columns, definitions]);
  const active = isActive(run?.state);
  const runnable = canRun(keysLoading, keys, definitions, chosen);
  const currentInputs = planInputs(options, chosen, selectedRowIds, selectedCells, filters);
  const plan = shownPlan && shownPlan.inputs === currentInputs ? shownPlan.plan : null;
  const notice = runNotice && run && noticeStands(runNotice, run, dataset) ? runNotice.text : null;

  // Whatever shaped the plan changed: it is a proposal no longer.
  useEffect(() => {
    setShownPlan((shown) => (shown && shown.inputs !== currentInputs ? null : shown));
  }, [currentInputs]);
  // A plan made after the latest revision (the result column a save prepares)
  // stays; one made before it is gone.
  useEffect(() => {
    setShownPlan((shown) => (shown && shown.plan.datasetRevision !== dataset.revision ? null : shown));
  }, [dataset.revision]);

  // ---- loading -----------------------------------------------------------
  useEffect(() => {
    let cancelled = false;
    setKeysLoading(true);
    const { hasProviderKey, listEnrichments, listRuns } = api;
    if (hasProviderKey) {
      Promise.all([hasProviderKey("gemini"), hasProviderKey("brisq")])
        .then(([gemini, brisq]) => !cancelled && setKeys({ gemini, brisq }))
        .catch((reason) => !cancelled && setError(errorMessage(reason)))
        .finally(() => !cancelled && setKeysLoading(false));
    } else {
      setKeysLoading(false);
    }
    if (listEnrichments && listRuns) {
      Promise.all([listEnrichments(dataset.id), listRuns(dataset.id)])
        .then(([listed, runs]) => {
          if (cancelled) return;
          setDefinitions(listed);
          setChosen(listed.map((definition) => definition.id));
          setSavedRuns(runs.filter((saved) => saved.state !== "queued"));
          setRun(latestRun(runs));
        })
        .catch((reason) => !cancelled && setError(errorMessage(reason)));
    }
    return () => {
      cancelled = true;
    };
  }, [api, dataset.id]);

  // A saved run the panel follows reads in the list as it stands now, not as
  // it was when the panel loaded.
  useEffect(() => {
    if (!run) return;
    setSavedRuns((runs) => (runs.some((saved) => saved.id === run.id) ? runs.map((saved) => (saved.id === run.id ? run : saved)) : runs));
  }, [run]);

  // ---- guarded actions ---------------------------------------------------
  const guard = (action: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    action()
      .catch((reason) => mounted.current && setError(errorMessage(reason)))
      .finally(() => {
        busyRef.current = false;
        if (mounted.current) setBusy(false);
      });
  };

  const reloadDefinitions = async (): Promise<Definition[]> => {
    const listed = await api.listEnrichments!(dataset.id);
    if (!mounted.current) return listed;
    setDefinitions(listed);
    setChosen((ids) => ids.filter((id) => listed.some((definition) => definition.id === id)));
    callbacks.current.onDefinitionsChange?.(listed);
    setShownPlan(null);
    return listed;
  };

  const requestPlan = async (planned: RunOptions, ids: string[], listed: Definition[]): Promise<ShownPlan> => {
    const maxCalls = fieldNumber(planned.maxCalls);
    const concurrency = fieldNumber(planned.concurrency);
    const scope = buildScope(planned.scopeKind, ids, listed, rows, selectedCells, filters);
    const refusal = refusePlan(ids, scope, maxCalls, concurrency);
    if (refusal) throw refusal;
    const answer = await api.planRun!({
      datasetId: dataset.id,
      scope,
      mode: planned.mode,
      includePrerequisites: planned.includePrerequisites,
      includeDependents: planned.includeDependents,
      maxCalls,
      concurrency,
    });
    return { plan: answer, inputs: planInputs(planned, ids, selectedRowIds, selectedCells, filters) };
  };

  const calculate = () =>
    guard(async () => {
      const shown = await requestPlan(options, chosen, definitions);
      if (mounted.current) setShownPlan(shown);
    });

  // A definition the composer saved is planned at once, over the rows the
  // user is looking at, completing pending cells of that one column; the
  // options show what the plan was made with. The composer shows any failure.
  const onComposerSaved = async (saved: Definition) => {
    const listed = await reloadDefinitions();
    const scopeKind: ScopeKind = fallbackScopeKind(rows, filters);
    const next: RunOptions = {
      ...options,
      scopeKind,
      mode: "pending",
      includePrerequisites: false,
      includeDependents: false,
    };
    const ids = [saved.id];
    setChosen(ids);
    setOptions(next);
    const shown = await requestPlan(next, ids, listed);
    if (mounted.current) setShownPlan(shown);
  };

  const start = () =>
    guard(async () => {
      if (!plan) return;
      const started = await api.startRun!(plan.id);
      if (!mounted.current) return;
      setRun(started);
      setShownPlan(null);
    });

  const control = (command: "pauseRun" | "resumeRun" | "cancelRun") =>
    guard(async () => {
      if (!run) return;
      setRunNotice(null);
      try {
        await api[command]!(run.id);
      } catch (reason) {
        if (mounted.current) setRunNotice({ text: errorMessage(reason), run, datasetId: dataset.id, revision: dataset.revision });
        return;
      }
      const status = await api.getRunStatus!(run.id);
      if (mounted.current) setRun(status);
    });

  const chooseRun = (runId: string) =>
    guard(async () => {
      const status = await api.getRunStatus!(runId);
      if (mounted.current) setRun(status);
    });

  // ---- polling -----------------------------------------------------------
  useRunPolling(api, run, {
    onStatus: (status) => mounted.current && setRun(status),
    onResultsChange: () => callbacks.current.onResultsChange?.(),
    onFailure: (text) => mounted.current && setError(text),
  });

  // The run as the table's cells follow it: once it moved since it was first
  // shown, the cells it covers may read otherwise.
  const runCells = run ? JSON.stringify([run.id, run.state, run.succeeded, run.failed, run.pending]) : null;
  const seenRunCells = useRef<string | null>(null);
  useEffect(() => {
    const before = seenRunCells.current;
    seenRunCells.current = runCells;
    if (before !== null && runCells !== null && before !== runCells) callbacks.current.onCellStatesChange?.();
  }, [runCells]);

  // ---- the selected result cells -----------------------------------------
  const cellRead = useRef(0);
  const cellKeys = useMemo(() => cellKeysFor(selectedCells, definitions), [selectedCells, definitions]);
  const cellInputs = JSON.stringify([dataset.id, cellKeys, filters, run?.succeeded, run?.failed, run?.state]);
  useEffect(() => {
    const read = ++cellRead.current;
    if (cellKeys.length === 0 || !api.getCells) {
      setCells([]);
      setHistory(null);
      return;
    }
    api
      .getCells(dataset.id, cellKeys)
      .then((answer) => read === cellRead.current && mounted.current && setCells(answer))
      .catch((reason) => read === cellRead.current && mounted.current && setError(errorMessage(reason)));
    // The inputs are compared as one text, so a new array with the same cells reads nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, cellInputs]);

  const openHistory = (cell: Cell) =>
    guard(async () => {
      const versions = await api.getCellHistory!(dataset.id, cell.key);
      if (mounted.current) setHistory({ key: historyKey(cell), versions });
    });

  // ---- editor and keys ---------------------------------------------------
  const saveEdited = () =>
    guard(async () => {
      if (!editing) return;
      if (isBlankDefinition(editing)) throw REFUSALS.blankDefinition;
      await api.saveEnrichment!(dataset.id, editing);
      await reloadDefinitions();
      if (mounted.current) setEditing(null);
    });

  const deleteEdited = () =>
    guard(async () => {
      if (!editing) return;
      await api.deleteEnrichment!(dataset.id, editing.id);
      await reloadDefinitions();
      if (mounted.current) setEditing(null);
    });

  const openKey = (provider: ProviderId) => {
    setKeyProvider(provider);
    setKeyFormOpen(true);
    setAccessConfirmed(false);
    setTypedKey("");
  };

  const saveKey = () =>
    guard(async () => {
      await api.saveProviderKey!(keyProvider, typedKey.trim());
      if (!mounted.current) return;
      setTypedKey("");
      setKeys((current) => ({ ...current, [keyProvider]: true }));
      setKeyFormOpen(false);
    });

  const checkKey = () =>
    guard(async () => {
      setAccessConfirmed(false);
      await api.checkProviderKeyAccess!(keyProvider);
      if (mounted.current) setAccessConfirmed(true);
    });

  const removeKey = () =>
    guard(async () => {
      await api.removeProviderKey!(keyProvider);
      if (!mounted.current) return;
      setKeys((current) => ({ ...current, [keyProvider]: false }));
      setTypedKey("");
    });

  return (
    <section className="enrichment-panel" aria-label={t("Enriquecimientos")}>
      <PanelHeader keys={keys} keysLoading={keysLoading} onOpenKey={openKey} />
      {keyFormOpen && (
        <KeyForm
          provider={keyProvider}
          stored={keys[keyProvider]}
          typedKey={typedKey}
          busy={busy}
          confirmed={accessConfirmed}
          error={error}
          onType={setTypedKey}
          onSave={saveKey}
          onClose={() => {
            setTypedKey("");
            setKeyFormOpen(false);
          }}
          onCheck={checkKey}
          onRemove={removeKey}
        />
      )}
      <EnrichmentComposer
        api={api}
        dataset={dataset}
        definitions={definitions}
        rowIds={rows}
        filters={filters}
        keys={keys}
        keysLoading={keysLoading}
        onSaved={onComposerSaved}
        onDerivedCreated={() => callbacks.current.onResultsChange?.()}
        onConfigure={openKey}
      />
      {error && (
        <p className="enrichment-error" role="alert">
          {t(error)}
        </p>
      )}
      {definitions.length > 0 && (
        <DefinitionList
          definitions={definitions}
          columns={columns}
          chosen={chosen}
          onChosen={setChosen}
          onEdit={setEditing}
        />
      )}
      {editing && (
        <DefinitionEditor
          definition={editing}
          definitions={definitions}
          columns={columns}
          busy={busy}
          active={active}
          onChange={setEditing}
          onSave={saveEdited}
          onClose={() => setEditing(null)}
          onDelete={deleteEdited}
        />
      )}
      {definitions.length > 0 && (
        <RunSetup
          options={options}
          onOptions={changeOptions}
          rowCount={rows.length}
          cellCount={selectedCells.length}
          plan={plan}
          busy={busy}
          active={active}
          noneChosen={chosen.length === 0}
          runnable={runnable}
          onPlan={calculate}
          onStart={start}
        />
      )}
      {savedRuns.length > 0 && <SavedRuns runs={savedRuns} shown={run} disabled={active} onChoose={chooseRun} />}
      {run && (
        <RunProgress
          run={run}
          notice={notice}
          onPause={() => control("pauseRun")}
          onResume={() => control("resumeRun")}
          onCancel={() => control("cancelRun")}
          onReopen={onReopen}
        />
      )}
      {cells.length > 0 && (
        <CellStatus cells={cells} definitions={definitions} history={history} busy={busy} onHistory={openHistory} />
      )}
    </section>
  );
}
