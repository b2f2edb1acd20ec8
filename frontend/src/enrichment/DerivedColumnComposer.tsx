import { useEffect, useMemo, useRef, useState } from "react";
import type { ApiLike } from "../api/api";
import type { DatasetInfo, DerivedColumnResult, DerivedDefinition, DerivedPreview, Filter, JsonValue } from "../api/types";
import { plural } from "../preferences/translate";
import { usePreferences } from "../preferences/usePreferences";

export interface DerivedColumnComposerProps {
  api: ApiLike;
  dataset: DatasetInfo;
  formula: DerivedDefinition;
  explanation: string;
  rowIds: string[];
  filters: Filter[];
  onChange: (formula: DerivedDefinition) => void;
  onCreated: (result: DerivedColumnResult) => void;
  onReset: () => void;
}

const PREVIEW_DELAY_MS = 250;

// The backend's refusal when the formula or the data changed after the preview
// the creation was asked against: the preview is then made again.
export const STALE_PREVIEW = "La fórmula o los datos cambiaron. Revisa de nuevo la vista previa.";

// Texts chosen by the interface language (not through the dictionary).
const TEXTS = {
  es: {
    empty: "Vacío",
    yes: "Sí",
    no: "No",
    created: "Columna creada. Ya está disponible en la tabla y los gráficos.",
    another: "Crear otra columna",
    section: "Columna calculada",
    eyebrow: "TU NUEVA COLUMNA",
    local: "local",
    nameLabel: "Nombre de la columna",
    sqlLabel: "Fórmula SQL",
    editable: "Editable",
    proof: "Se calcula en este ordenador. Sin llamadas de IA por fila.",
    previewTitle: "Vista previa local",
    example: "ejemplo",
    examples: "ejemplos",
    noRows: "No hay filas en esta muestra. La fórmula está validada.",
    creating: "Creando columna…",
    create: "Crear columna",
    addedTo: "Se añadirá a las",
    rowsNote: "filas, aunque haya una selección o filtros.",
    addedToOne: "Se añadirá a la",
    rowNote: "fila, aunque haya una selección o filtros.",
    recalculates: "Se recalcula cuando cambian sus entradas. Los cálculos no válidos quedan vacíos.",
  },
  en: {
    empty: "Empty",
    yes: "Yes",
    no: "No",
    created: "Column created. It is ready in the table and charts.",
    another: "Create another column",
    section: "Calculated column",
    eyebrow: "YOUR NEW COLUMN",
    local: "local",
    nameLabel: "Column name",
    sqlLabel: "SQL formula",
    editable: "Editable",
    proof: "Calculated on this computer. No AI calls per row.",
    previewTitle: "Local preview",
    example: "example",
    examples: "examples",
    noRows: "There are no rows in this sample. The formula is valid.",
    creating: "Creating column…",
    create: "Create column",
    addedTo: "It will be added to all",
    rowsNote: "rows, including rows outside the current selection or filters.",
    addedToOne: "It will be added to the",
    rowNote: "row, even with a selection or filters.",
    recalculates: "It recalculates when its inputs change. Invalid calculations stay empty.",
  },
} as const;

export function showValue(value: JsonValue | undefined, texts: Readonly<Record<"empty" | "yes" | "no", string>>): string {
  if (value === null || value === undefined) return texts.empty;
  if (value === true) return texts.yes;
  if (value === false) return texts.no;
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

export function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/^Error:\s*/, "");
}

// The inputs a preview was made for; a preview counts only for the same key.
function previewKey(dataset: DatasetInfo, rowIds: string[], filters: Filter[], formula: DerivedDefinition): string {
  return JSON.stringify([dataset.id, dataset.revision, dataset.columns, rowIds, filters, formula]);
}

export function DerivedColumnComposer({
  api,
  dataset,
  formula,
  explanation,
  rowIds,
  filters,
  onChange,
  onCreated,
  onReset,
}: DerivedColumnComposerProps) {
  const { language, locale, t } = usePreferences();
  const texts = TEXTS[language === "en" ? "en" : "es"];
  const [preview, setPreview] = useState<DerivedPreview | null>(null);
  const [previewFor, setPreviewFor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<DerivedColumnResult | null>(null);
  const generation = useRef(0);
  // Grows when the backend refused a creation against an outdated preview.
  const [refresh, setRefresh] = useState(0);
  const keepError = useRef(false);

  const distinctRows = useMemo(() => [...new Set(rowIds)].slice(0, 3), [rowIds]);
  const key = previewKey(dataset, distinctRows, filters, formula);

  useEffect(() => {
    if (created) return;
    const current = ++generation.current;
    setPreview(null);
    // A refused creation keeps its message while the new preview is made.
    if (!keepError.current) setError(null);
    keepError.current = false;
    setLoading(true);
    const timer = window.setTimeout(() => {
      const request = {
        datasetId: dataset.id,
        formula,
        ...(distinctRows.length > 0 ? { rowIds: distinctRows } : {}),
        filters,
      };
      const sent = api.previewDerivedColumn
        ? api.previewDerivedColumn(request)
        : Promise.reject(new Error("preview_derived_column"));
      sent.then(
        (answer) => {
          if (generation.current !== current) return;
          setPreview(answer);
          setPreviewFor(key);
          setLoading(false);
        },
        (failure: unknown) => {
          if (generation.current !== current) return;
          setError(failureText(failure));
          setLoading(false);
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => window.clearTimeout(timer);
    // The key holds every input of the preview.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, created, refresh]);

  const canCreate = preview !== null && previewFor === key && !loading && !creating;

  const create = () => {
    if (!canCreate || !preview || !api.createDerivedColumn) return;
    setCreating(true);
    setError(null);
    const current = ++generation.current;
    api
      .createDerivedColumn({
        datasetId: dataset.id,
        formula,
        expectedRevision: preview.datasetRevision,
        expectedFingerprint: preview.fingerprint,
      })
      .then(
        (result) => {
          onCreated(result);
          if (generation.current === current) setCreated(result);
        },
        (failure: unknown) => {
          const text = failureText(failure);
          setError(text);
          if (text === STALE_PREVIEW && generation.current === current) {
            setPreview(null);
            setPreviewFor(null);
            keepError.current = true;
            setRefresh((count) => count + 1);
          }
        },
      )
      .finally(() => setCreating(false));
  };

  if (created) {
    return (
      <div className="ec-derived-created" role="status">
        <span className="ec-derived-check" aria-hidden="true">
          ✓
        </span>
        <strong>{created.column.name}</strong>
        <p>{texts.created}</p>
        {created.save.warning && <p className="ec-error">{t(created.save.warning)}</p>}
        <button type="button" onClick={onReset}>
          {texts.another + " " + "→"}
        </button>
      </div>
    );
  }

  const total = preview?.totalRows ?? dataset.rowCount ?? 0;
  const nameOf = (id: string) => dataset.columns.find((column) => column.id === id)?.name ?? id;

  return (
    <section className="ec-proposal ec-derived" aria-label={texts.section}>
      <div className="ec-eyebrow">
        {texts.eyebrow}
        <span className="ec-local-badge">{"ƒx DuckDB · " + texts.local}</span>
      </div>
      <label className="mv-sr-only" htmlFor="ec-derived-name">
        {texts.nameLabel}
      </label>
      <input
        id="ec-derived-name"
        className="ec-derived-name"
        maxLength={160}
        value={formula.name}
        onChange={(event) => onChange({ ...formula, name: event.target.value })}
      />
      {explanation && <p className="ec-explanation">{t(explanation)}</p>}
      <div className="ec-derived-label">
        <span>{texts.sqlLabel}</span>
        <span>{texts.editable}</span>
      </div>
      <textarea
        className="ec-sql"
        aria-label={texts.sqlLabel}
        rows={3}
        maxLength={8000}
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        value={formula.expression}
        onChange={(event) => onChange({ ...formula, expression: event.target.value })}
      />
      <p className="ec-derived-proof">
        <span aria-hidden="true">⌁</span> {texts.proof}
      </p>
      {error && (
        <p className="ec-error" role="alert">
          {t(error)}
        </p>
      )}
      <div className="ec-sample ec-local-sample" aria-busy={loading}>
        <div className="ec-sample-head">
          <span className="ec-live-dot" aria-hidden="true" />
          <span>{texts.previewTitle}</span>
          {loading ? <span className="mv-spinner" aria-hidden="true" /> : preview && <span>{preview.rows.length + " " + plural(preview.rows.length, texts.example, texts.examples)}</span>}
        </div>
        {preview && preview.rows.length === 0 && <p>{texts.noRows}</p>}
        {preview?.rows.map((row) => (
          <div className="ec-sample-row" key={row.rowId}>
            {Object.entries(row.inputs).map(([id, value]) => (
              <span key={id} className="ec-sample-input" title={id}>
                {nameOf(id)}: {showValue(value, texts)}
              </span>
            ))}
            <span className="ec-sample-value">
              ↳ <strong>{showValue(row.value, texts)}</strong>
            </span>
          </div>
        ))}
      </div>
      <button type="button" className="ec-use-button" disabled={!canCreate} onClick={create}>
        {creating ? texts.creating : texts.create + " " + "→"}
      </button>
      <p className="ec-footnote">
        {plural(total, texts.addedToOne, texts.addedTo) +
          " " +
          new Intl.NumberFormat(locale).format(total) +
          " " +
          plural(total, texts.rowNote, texts.rowsNote) +
          " " +
          texts.recalculates}
      </p>
    </section>
  );
}
