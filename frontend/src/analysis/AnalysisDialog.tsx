// The modal dialog of one analysis: ask a provider for a classification or
// for filters, review the answer and apply it to the saved view; or preview
// a column's type change and apply it. Only column ids, the model and the
// user's request are ever sent, never rows.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useModalDialog } from "../shell/modalDialog";
import type { Api, ApiLike } from "../api/api";
import { errorMessage } from "../api/invoke";
import type {
  Assignment,
  CastPreview,
  CastResult,
  Classification,
  DatasetInfo,
  FilterProposal,
  ModelEntry,
  ProviderId,
} from "../api/types";
import { ShellUnavailableError } from "../platform/bridge";
import { usePreferences } from "../preferences/usePreferences";
import { dispatchWindowEvent, PROVIDER_KEYS_CHANGED_EVENT } from "../shell/events";
import type { SavedView, ViewUpdate } from "../view/types";
import { CastReview } from "./CastReview";
import { KeyRow, type KeyStates, type TypedKeys } from "./KeyRow";
import {
  DEFAULT_MODELS,
  defaultModel,
  initialScope,
  mergeModelRefresh,
  modeProviders,
  providerOfModel,
  type AnalysisMode,
} from "./models";
import { ClassificationResult, FilterResult } from "./ProposalResult";
import { EXPIRED_PROPOSAL, hasBlankGroup, withClassification, withProposedFilters } from "./proposals";
import { ModelControl, ScopeControl } from "./RequestControls";

export interface AnalysisDialogBaseProps {
  api: ApiLike;
  dataset: DatasetInfo;
  view: SavedView;
  opening: boolean;
  onView: (update: ViewUpdate) => void;
  // Settles once the view saves queued before the type change are written.
  beforeCast: () => Promise<void>;
  onCast: (result: CastResult, column: string) => void;
}

export interface AnalysisDialogProps extends AnalysisDialogBaseProps {
  mode: AnalysisMode;
  onClose: () => void;
}

export const PROMPT_MAX_LENGTH = 4000;

// A member the given command object lacks fails the way a call outside the window does.
function command<K extends keyof Api>(api: ApiLike, name: K): Api[K] {
  const found = api[name];
  if (found) return found as Api[K];
  return (() => Promise.reject(new ShellUnavailableError())) as unknown as Api[K];
}

const noKeys = (): KeyStates => ({ brisq: null, gemini: null });
const noTyped = (): TypedKeys => ({ brisq: "", gemini: "" });

const TITLES = {
  classify: "Clasificar variables con IA",
  filter: "Filtrar con lenguaje natural",
} as const;

const EYEBROWS: Readonly<Record<ProviderId, string>> = {
  brisq: "BRISQ · UNA CONSULTA",
  gemini: "GEMINI · UNA CONSULTA",
};

const WORKING: Readonly<Record<ProviderId, string>> = {
  brisq: "Brisq está preparando la propuesta…",
  gemini: "Gemini está preparando la propuesta…",
};

export function AnalysisDialog({ api, dataset, onView, beforeCast, onCast, mode, onClose }: AnalysisDialogProps) {
  const { t, locale } = usePreferences();
  const promptRef = useRef<HTMLTextAreaElement>(null);
  // Opening a modal dialog focuses its first control; the request field is where typing starts.
  const { dialogRef, alive } = useModalDialog(promptRef);
  const [busy, setBusy] = useState(false);
  const [modelsLoading, setModelsLoading] = useState(false);
  const [castApplying, setCastApplying] = useState(false);
  const [error, setError] = useState("");
  const [keys, setKeys] = useState<KeyStates>(noKeys);
  const [typed, setTyped] = useState<TypedKeys>(noTyped);
  const [models, setModels] = useState<ModelEntry[]>(() => [...DEFAULT_MODELS]);
  const [model, setModel] = useState(() => defaultModel(mode.kind));
  const [prompt, setPrompt] = useState("");
  const [scope, setScope] = useState<string[]>(() => initialScope(dataset.columns));
  const [classification, setClassification] = useState<Classification | null>(null);
  const [proposal, setProposal] = useState<FilterProposal | null>(null);
  const [preview, setPreview] = useState<CastPreview | null>(null);

  const providers = modeProviders(mode.kind);
  const provider = providerOfModel(model.trim());
  const castColumn = mode.kind === "cast" ? mode.column : null;
  const castTarget = mode.kind === "cast" ? mode.target : null;

  // The mount runs once: the dialog is keyed by dataset, revision and mode.
  const mount = useRef({ api, dataset, mode });
  useEffect(() => {
    const element = dialogRef.current;
    const { api: first, dataset: shown, mode: opened } = mount.current;
    if (opened.kind === "cast") {
      setBusy(true);
      command(first, "analysisPreviewCast")({ datasetId: shown.id, column: opened.column.id, kind: opened.target }).then(
        (answer) => alive.current && setPreview(answer),
        (reason) => alive.current && setError(errorMessage(reason)),
      ).finally(() => alive.current && setBusy(false));
    } else {
      for (const each of modeProviders(opened.kind)) {
        command(first, "hasProviderKey")(each).then(
          (present) => alive.current && setKeys((previous) => ({ ...previous, [each]: present === true })),
          (reason) => {
            if (!alive.current) return;
            setError(errorMessage(reason));
            setKeys((previous) => ({ ...previous, [each]: false }));
          },
        );
      }
    }
    return () => {
      if (element?.open) element.close();
    };
  }, []);

  const clearResults = () => {
    setClassification(null);
    setProposal(null);
    setError("");
  };
  const changeScope = (next: string[]) => {
    setScope(next);
    clearResults();
  };
  const changeModel = (next: string) => {
    setModel(next);
    clearResults();
  };
  const changePrompt = (next: string) => {
    setPrompt(next);
    clearResults();
  };

  const close = () => {
    if (!castApplying) onClose();
  };

  const saveKey = async (each: ProviderId) => {
    const key = typed[each].trim();
    if (busy || !key) return;
    setBusy(true);
    setError("");
    try {
      await command(api, "saveProviderKey")(each, key);
      if (!alive.current) return;
      setTyped((previous) => ({ ...previous, [each]: "" }));
      setKeys((previous) => ({ ...previous, [each]: true }));
      dispatchWindowEvent(PROVIDER_KEYS_CHANGED_EVENT);
    } catch (reason) {
      if (alive.current) setError(errorMessage(reason));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const refreshModels = async () => {
    const asked = providers.filter((each) => keys[each] === true);
    if (busy || asked.length === 0) return;
    setBusy(true);
    setModelsLoading(true);
    setError("");
    const listModels = command(api, "analysisModels");
    const settled = await Promise.allSettled(asked.map((each) => listModels(each)));
    if (!alive.current) return;
    const answers = settled.map((outcome) => (outcome.status === "fulfilled" ? outcome.value : null));
    const outcome = mergeModelRefresh(models, model, { asked, answers }, locale);
    if (outcome) {
      setModels(outcome.models);
      if (outcome.model !== model) setModel(outcome.model);
      if (outcome.clearResults) {
        setClassification(null);
        setProposal(null);
      }
    }
    const failed = settled.find((each) => each.status === "rejected");
    if (failed) setError(errorMessage((failed as PromiseRejectedResult).reason));
    setBusy(false);
    setModelsLoading(false);
  };

  const canPropose = !busy && keys[provider] === true && scope.length > 0 && (mode.kind !== "filter" || prompt.trim() !== "");
  const propose = async () => {
    if (busy || keys[provider] !== true || scope.length === 0) return;
    if (mode.kind === "filter" && prompt.trim() === "") return;
    setBusy(true);
    clearResults();
    const request = { datasetId: dataset.id, columns: scope, model: model.trim(), prompt: mode.kind === "filter" ? prompt : "" };
    try {
      if (mode.kind === "classify") {
        const answer = await command(api, "analysisClassify")(request);
        if (alive.current) setClassification(answer);
      } else {
        const answer = await command(api, "analysisFilter")(request);
        if (alive.current) setProposal(answer);
      }
    } catch (reason) {
      if (alive.current) setError(errorMessage(reason));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const editAssignment = (index: number, change: Partial<Pick<Assignment, "role" | "group">>) =>
    setClassification((current) =>
      current
        ? { ...current, assignments: current.assignments.map((entry, at) => (at === index ? { ...entry, ...change } : entry)) }
        : current,
    );

  const applyCast = async () => {
    if (!preview || !castColumn) return;
    setBusy(true);
    setCastApplying(true);
    try {
      await beforeCast();
      if (!alive.current) return;
      const result = await command(api, "analysisCast")({
        datasetId: dataset.id,
        column: castColumn.id,
        kind: castTarget,
        expectedRevision: preview.datasetRevision,
      });
      if (!alive.current) return;
      onCast(result, castColumn.id);
      onClose();
    } catch (reason) {
      if (alive.current) setError(errorMessage(reason));
    } finally {
      if (alive.current) {
        setBusy(false);
        setCastApplying(false);
      }
    }
  };

  const applyable =
    !busy &&
    !hasBlankGroup(classification) &&
    (mode.kind === "cast" ? preview !== null : mode.kind === "classify" ? classification !== null : (proposal?.filters.length ?? 0) > 0);
  const apply = () => {
    if (!applyable) return;
    setError("");
    if (mode.kind === "cast") {
      void applyCast();
      return;
    }
    const answer = mode.kind === "classify" ? classification : proposal;
    if (!answer) return;
    if (answer.datasetRevision !== dataset.revision) {
      setError(EXPIRED_PROPOSAL);
      return;
    }
    if (classification && mode.kind === "classify") onView((current) => withClassification(current, classification));
    else if (proposal) onView((current) => withProposedFilters(current, proposal.filters));
    onClose();
  };

  const castName = castColumn ? (dataset.columns.find((column) => column.id === castColumn.id)?.name ?? castColumn.name) : "";
  const title = castColumn ? t("Tipo de {name}", { name: castName }) : t(TITLES[mode.kind as "classify" | "filter"]);
  const applyLabel = mode.kind === "cast" ? "Aplicar tipo" : mode.kind === "classify" ? "Aplicar clasificación" : "Aplicar filtros";

  const submitFilter = (event: FormEvent) => {
    event.preventDefault();
    void propose();
  };

  return (
    <dialog
      ref={dialogRef}
      className="mv-analysis-dialog"
      aria-labelledby="mv-analysis-title"
      onCancel={(event) => {
        // Escape closes through onClose, never by itself, and never while a cast is written.
        event.preventDefault();
        close();
      }}
    >
      <header className="mv-analysis-header">
        <div>
          <div className="mv-analysis-eyebrow">{t(mode.kind === "cast" ? "CONVERSIÓN LOCAL" : EYEBROWS[provider])}</div>
          <h2 id="mv-analysis-title">{title}</h2>
        </div>
        <button type="button" className="mv-analysis-close" aria-label={t("Cerrar análisis")} disabled={castApplying} onClick={close}>
          ×
        </button>
      </header>
      {mode.kind === "cast" ? (
        <CastReview target={castTarget} preview={preview} busy={busy} />
      ) : (
        <>
          <p className="mv-analysis-intro">
            {t(
              mode.kind === "classify"
                ? "Propón grupos temáticos y una función para cada variable. Podrás revisar y editar el resultado."
                : "Describe las filas que quieres ver. Revisa los filtros propuestos antes de aplicarlos.",
            )}
          </p>
          <KeyRow
            providers={providers}
            keys={keys}
            typed={typed}
            busy={busy}
            onType={(each, text) => setTyped((previous) => ({ ...previous, [each]: text }))}
            onSave={(each) => void saveKey(each)}
          />
          <fieldset className="mv-analysis-fields" disabled={busy}>
            <ScopeControl columns={dataset.columns} scope={scope} onScope={changeScope} />
            <p className="mv-analysis-privacy">
              {t("Se envían solo los nombres y tipos de las variables seleccionadas")}
              {mode.kind === "filter" && t(" y tu petición")}
              {t(". No se envían filas. Una consulta por clic; el coste depende de tu proveedor.")}
            </p>
            <ModelControl
              models={models}
              model={model}
              withBrisq={mode.kind === "classify"}
              refreshDisabled={busy || !providers.some((each) => keys[each] === true)}
              onModel={changeModel}
              onRefresh={() => void refreshModels()}
            />
            {mode.kind === "filter" ? (
              <form className="mv-analysis-prompt" onSubmit={submitFilter}>
                <label htmlFor="mv-analysis-prompt-text">{t("Qué filas quieres ver")}</label>
                <textarea
                  ref={promptRef}
                  id="mv-analysis-prompt-text"
                  autoFocus
                  rows={3}
                  maxLength={PROMPT_MAX_LENGTH}
                  placeholder={t("Ej. Ciudad es Madrid y el precio está entre 100000 y 300000")}
                  value={prompt}
                  onChange={(event) => changePrompt(event.target.value)}
                />
                <button type="submit" className="mv-primary" disabled={!canPropose}>
                  {t("Proponer filtros")}
                </button>
              </form>
            ) : (
              <button type="button" className="mv-primary mv-analysis-propose" disabled={!canPropose} onClick={() => void propose()}>
                {t("Proponer clasificación")}
              </button>
            )}
          </fieldset>
          {busy && (
            <p className="mv-analysis-working" role="status">
              {t(modelsLoading ? "Consultando modelos disponibles…" : WORKING[provider])}
            </p>
          )}
          {classification && mode.kind === "classify" && (
            <ClassificationResult classification={classification} columns={dataset.columns} onEdit={editAssignment} />
          )}
          {proposal && mode.kind === "filter" && <FilterResult proposal={proposal} columns={dataset.columns} />}
        </>
      )}
      {error && (
        <p className="mv-analysis-error" role="alert">
          {t(error)}
        </p>
      )}
      <footer className="mv-analysis-footer">
        <button type="button" disabled={castApplying} onClick={close}>
          {busy ? t("Cerrar") : t("Cancelar")}
        </button>
        <button type="button" className="mv-primary" disabled={!applyable} onClick={apply}>
          {t(applyLabel)}
        </button>
      </footer>
    </dialog>
  );
}

