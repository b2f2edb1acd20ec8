// The conversation with the column assistant and the life of its proposal.
// Every request, edit, reset and change of scope moves the generation
// counter; an answer is used only when the counter still has the value it had
// when its request was sent, so late answers change nothing.
import { useEffect, useRef, useState } from "react";
import type { ApiLike } from "../../api/api";
import type {
  ColumnProposal,
  DatasetInfo,
  Definition,
  DerivedDefinition,
  EnrichmentPreview,
  Filter,
  ProviderId,
} from "../../api/types";
import { t } from "../../preferences/translate";
import { failureText } from "../DerivedColumnComposer";
import { isEmptySqlRequest, isSqlRequest, previewRows } from "./definitionEdits";
import { STALE_PREVIEW } from "./texts";

export type ComposerPhase = "idle" | "design" | "preview" | "save";

export type ComposerDataset = Pick<DatasetInfo, "id" | "revision" | "columns" | "rowCount">;

export interface ComposerInputs {
  api: ApiLike;
  dataset: ComposerDataset;
  rowIds: string[];
  filters: Filter[];
  keys: Partial<Record<ProviderId, boolean>>;
  keysLoading: boolean;
  onSaved: (definition: Definition) => unknown;
  onConfigure: (provider: ProviderId) => void;
}

const CONVERSATION_LENGTH = 3;

// The backend names a typed formula "Columna calculada" (or with a number
// that keeps it unique); the name field starts in the interface's language.
const DEFAULT_FORMULA_NAME = /^Columna calculada( \d+)?$/;

export function withShownName(proposal: ColumnProposal): ColumnProposal {
  if (proposal.kind !== "formula" || !DEFAULT_FORMULA_NAME.test(proposal.formula.name)) return proposal;
  return { ...proposal, formula: { ...proposal.formula, name: t(proposal.formula.name) } };
}

function missing(command: string): Promise<never> {
  return Promise.reject(new Error(command));
}

export function useComposer({ api, dataset, rowIds, filters, keys, keysLoading, onSaved, onConfigure }: ComposerInputs) {
  const [request, setRequest] = useState("");
  const [conversation, setConversation] = useState<string[]>([]);
  const [proposal, setProposal] = useState<ColumnProposal | null>(null);
  const [preview, setPreview] = useState<EnrichmentPreview | null>(null);
  const [phase, setPhase] = useState<ComposerPhase>("idle");
  const [error, setError] = useState("");
  const [checkingAccess, setCheckingAccess] = useState(false);
  const [saved, setSaved] = useState(false);
  const [rawChoices, setRawChoices] = useState<string | null>(null);
  const generation = useRef(0);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const definition = proposal?.kind === "enrichment" ? proposal.definition : null;
  const sqlRequest = isSqlRequest(request);
  const blocked = phase !== "idle" || (keysLoading && !sqlRequest);
  const scope = previewRows(rowIds);

  // A preview or a saved mark belongs to the scope it was made for.
  const scopeKey = JSON.stringify([rowIds, filters, dataset.revision]);
  const lastScope = useRef(scopeKey);
  useEffect(() => {
    if (lastScope.current === scopeKey) return;
    lastScope.current = scopeKey;
    generation.current++;
    setPreview(null);
    setSaved(false);
    setPhase("idle");
  }, [scopeKey]);

  const current = (started: number) => shown.current && generation.current === started;

  const design = async () => {
    const message = request.trim();
    if (message === "" || blocked || isEmptySqlRequest(request)) return;
    let previous = proposal;
    if (saved) {
      previous = null;
      setProposal(null);
      setPreview(null);
      setSaved(false);
    }
    if (!sqlRequest && !keys.gemini) {
      onConfigure("gemini");
      return;
    }
    const started = ++generation.current;
    setPhase("design");
    setError("");
    setPreview(null);
    setSaved(false);
    try {
      const suggest = api.suggestColumn ?? (() => missing("suggest_column"));
      const answer = await suggest({ datasetId: dataset.id, message, ...(previous ? { previous } : {}) });
      if (!current(started)) return;
      setProposal(withShownName(answer));
      setRawChoices(null);
      setConversation((list) => [...list, message].slice(-CONVERSATION_LENGTH));
      setRequest("");
    } catch (failure) {
      if (current(started)) setError(failureText(failure));
    }
    if (current(started)) setPhase("idle");
  };

  const editDefinition = (next: Definition) => {
    if (proposal?.kind !== "enrichment") return;
    generation.current++;
    setProposal({ ...proposal, definition: next });
    setPreview(null);
    setSaved(false);
    setError("");
  };

  const editFormula = (formula: DerivedDefinition) => {
    if (proposal?.kind !== "formula") return;
    generation.current++;
    setProposal({ ...proposal, formula });
  };

  const runPreview = async () => {
    if (!definition || blocked) return;
    if (!keys[definition.provider]) {
      onConfigure(definition.provider);
      return;
    }
    const started = ++generation.current;
    setPhase("preview");
    setError("");
    setPreview(null);
    try {
      const send = api.previewEnrichment ?? (() => missing("preview_enrichment"));
      const answer = await send({
        datasetId: dataset.id,
        definition,
        ...(scope.length > 0 ? { rowIds: scope } : {}),
        filters,
      });
      if (!current(started)) return;
      if (answer.datasetRevision !== dataset.revision) setError(STALE_PREVIEW);
      else setPreview(answer);
    } catch (failure) {
      if (current(started)) setError(failureText(failure));
    }
    if (current(started)) setPhase("idle");
  };

  const canSave = Boolean(definition && preview && preview.rows.some((row) => row.error === null) && !saved);

  const save = async () => {
    if (!definition || !canSave || blocked) return;
    const started = ++generation.current;
    setPhase("save");
    setError("");
    try {
      const send = api.saveEnrichment ?? (() => missing("save_enrichment"));
      await send(dataset.id, definition);
      if (!current(started)) return;
      await onSaved(definition);
      if (current(started)) setSaved(true);
    } catch (failure) {
      if (current(started)) setError(failureText(failure));
    }
    if (current(started)) setPhase("idle");
  };

  // The created formula column counts as saved: the next request starts afresh.
  const markCreated = () => {
    setSaved(true);
  };

  const reset = () => {
    generation.current++;
    setProposal(null);
    setPreview(null);
    setConversation([]);
    setRequest("");
    setSaved(false);
    setError("");
    setRawChoices(null);
    setPhase("idle");
  };

  const checkAccess = async () => {
    setCheckingAccess(true);
    try {
      const check = api.checkProviderKeyAccess ?? (() => missing("check_provider_key_access"));
      await check(definition?.provider ?? "gemini");
      if (shown.current) setError("");
    } catch (failure) {
      if (shown.current) setError(failureText(failure));
    }
    if (shown.current) setCheckingAccess(false);
  };

  return {
    request,
    setRequest,
    conversation,
    proposal,
    definition,
    preview,
    phase,
    error,
    checkingAccess,
    saved,
    rawChoices,
    setRawChoices,
    sqlRequest,
    blocked,
    scope,
    canSave,
    design,
    editDefinition,
    editFormula,
    runPreview,
    save,
    markCreated,
    reset,
    checkAccess,
  };
}

export type Composer = ReturnType<typeof useComposer>;
