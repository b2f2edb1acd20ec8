// Derives a new dataset from the open tabs with one SQL query, written by hand
// or prepared by Gemini from a description; the backend computes it over all
// rows of the chosen tables and keeps it as a dataset of its own.
import { useCallback, useMemo, useRef, useState } from "react";
import { errorMessage } from "../api/invoke";
import { usePreferences } from "../preferences/usePreferences";
import { plural } from "../preferences/translate";
import { useModalDialog } from "../shell/modalDialog";
import type { QueryDialogProps } from "../tabs/DatasetTabs";
import type { DatasetTab } from "../tabs/types";
import { QueryAssistantLine } from "./QueryAssistantLine";
import { QuerySourceList } from "./QuerySourceList";
import { chosenTables, joinTemplate, MAX_TABLES, preparationKey, queryFailureText, tabAliases, toggleChosen } from "./sources";
import { useGeminiAccess } from "./useGeminiAccess";
import { useTableOpener } from "./useTableOpener";

type Action = "generate" | "run" | null;

// The tabs' aliases as they stood when the dialog opened: a query written
// against them keeps meaning the same tables while the dialog is open.
function useTabAliases(tabs: readonly DatasetTab[]): ReadonlyMap<string, string> {
  const aliases = useRef<ReadonlyMap<string, string>>(new Map());
  return useMemo(() => {
    aliases.current = tabAliases(tabs, aliases.current);
    return aliases.current;
  }, [tabs]);
}

export function QueryDialog({ api, tabs, onClose, onResult }: QueryDialogProps) {
  const { t, language } = usePreferences();
  const questionRef = useRef<HTMLTextAreaElement>(null);
  const { dialogRef, alive } = useModalDialog(questionRef);
  const [chosen, setChosen] = useState<string[]>(() => tabs.map((tab) => tab.key));
  const [question, setQuestion] = useState("");
  const [sql, setSql] = useState("");
  const [name, setName] = useState(() => t("Resultado"));
  const [explanation, setExplanation] = useState("");
  const [prepared, setPrepared] = useState("");
  const [manual, setManual] = useState(false);
  const [sqlOpen, setSqlOpen] = useState(false);
  const [edited, setEdited] = useState(false);
  const [action, setAction] = useState<Action>(null);
  const [error, setError] = useState("");
  const actionRef = useRef<Action>(null);
  actionRef.current = action;

  const access = useGeminiAccess(api, setError);
  const aliases = useTabAliases(tabs);
  const tables = useMemo(() => chosenTables(tabs, chosen, aliases), [tabs, chosen, aliases]);
  const opener = useTableOpener(api, tables, setError);

  const count = tables.length;
  const tooMany = count === 0 || count > MAX_TABLES;
  const ready = manual || (prepared !== "" && prepared === preparationKey(question, access.model, chosen));
  const busy = action !== null;

  const prepare = async () => {
    if (actionRef.current || !api.suggestWorkspaceQuery) return;
    const suggest = api.suggestWorkspaceQuery;
    const key = preparationKey(question, access.model, chosen);
    actionRef.current = "generate";
    setAction("generate");
    setError("");
    setPrepared("");
    try {
      const sources = await opener.sources(tables);
      const answer = await suggest({
        message: question,
        model: access.model,
        sources,
        ...(sql !== "" ? { previousSql: sql } : {}),
        language,
      });
      if (!alive.current) return;
      setSql(answer.sql);
      setName(answer.name);
      setExplanation(answer.explanation);
      setPrepared(key);
      setEdited(false);
    } catch (reason) {
      if (alive.current) setError(queryFailureText(errorMessage(reason)));
    } finally {
      actionRef.current = null;
      if (alive.current) setAction(null);
    }
  };

  const create = async () => {
    if (actionRef.current || !ready || !api.createQueryDataset) return;
    const createDataset = api.createQueryDataset;
    actionRef.current = "run";
    setAction("run");
    setError("");
    try {
      const sources = await opener.sources(tables);
      const dataset = await createDataset({ name, sql, sources });
      if (!alive.current) return;
      await onResult(dataset);
      if (alive.current) onClose();
    } catch (reason) {
      if (alive.current) setError(queryFailureText(errorMessage(reason)));
    } finally {
      actionRef.current = null;
      if (alive.current) setAction(null);
    }
  };

  const close = useCallback(() => {
    if (actionRef.current === null) onClose();
  }, [onClose]);

  const writeManually = () => {
    setManual(true);
    setSqlOpen(true);
    if (sql === "") setSql(joinTemplate(tables, opener.opened));
    setError("");
  };

  const describeInWords = () => {
    setManual(false);
    setSqlOpen(false);
    setPrepared("");
  };

  const mainIsCreate = manual || ready;
  const mainDisabled = mainIsCreate
    ? busy || name.trim() === "" || sql.trim() === "" || tooMany
    : busy || access.hasKey !== true || question.trim() === "" || tooMany;

  const status =
    action === "generate"
      ? t("Preparando consulta…")
      : action === "run"
        ? t("Creando dataset…")
        : plural(count, t("{count} tabla seleccionada", { count }), t("{count} tablas seleccionadas", { count }));

  return (
    <dialog
      ref={dialogRef}
      className="mv-query-dialog"
      aria-labelledby="mv-query-title"
      onCancel={(event) => {
        // Escape closes through onClose, and not while a request runs.
        event.preventDefault();
        close();
      }}
    >
      <header className="mv-query-header">
        <div>
          <h2 id="mv-query-title">{t("Crear dataset")}</h2>
          <p>{t("Describe qué quieres obtener de tus tablas.")}</p>
        </div>
        <button type="button" className="mv-query-close" aria-label={t("Cerrar consulta")} disabled={busy} onClick={close}>
          ×
        </button>
      </header>
      <div className="mv-query-body">
        <QuerySourceList
          tabs={tabs}
          chosen={chosen}
          aliases={aliases}
          opened={opener.opened}
          disabled={busy}
          onToggle={(key) => setChosen((current) => toggleChosen(current, key))}
        />
        <section className="mv-query-editor">
          {!manual && (
            <>
              <label className="mv-query-label" htmlFor="mv-query-question">
                {t("¿Qué dataset quieres crear?")}
              </label>
              <textarea
                id="mv-query-question"
                ref={questionRef}
                className="mv-query-question"
                maxLength={8000}
                value={question}
                disabled={busy}
                placeholder={t(
                  "Por ejemplo: combina clientes y pedidos y calcula cuánto ha gastado cada cliente, incluyendo a los que no han comprado.",
                )}
                onChange={(event) => setQuestion(event.target.value)}
              />
              <QueryAssistantLine access={access} busy={busy} />
            </>
          )}
          {!manual && ready && explanation !== "" && (
            <div className="mv-query-proposal" role="status">
              <strong>{t("Consulta preparada")}</strong>
              <p>{explanation}</p>
              {edited && <p>{t("Has editado la SQL; se ejecutará tu versión.")}</p>}
            </div>
          )}
          {(ready || manual) && (
            <>
              <label className="mv-query-label" htmlFor="mv-query-name">
                {t("Nombre del nuevo dataset")}
              </label>
              <input
                id="mv-query-name"
                className="mv-query-name"
                maxLength={120}
                value={name}
                disabled={busy}
                onChange={(event) => setName(event.target.value)}
              />
            </>
          )}
          {(sql !== "" || manual) && (
            <details
              className="mv-query-sql"
              open={sqlOpen}
              onToggle={(event) => setSqlOpen((event.currentTarget as HTMLDetailsElement).open)}
            >
              <summary>{t("Ver y editar SQL")}</summary>
              <label className="mv-query-label" htmlFor="mv-query-sql-text">
                SQL
              </label>
              <textarea
                id="mv-query-sql-text"
                className="mv-query-sql-text"
                spellCheck={false}
                value={sql}
                disabled={busy}
                onChange={(event) => {
                  setSql(event.target.value);
                  setEdited(true);
                }}
              />
              {manual && (
                <button
                  type="button"
                  className="mv-query-template"
                  disabled={busy || count === 0}
                  onClick={() => setSql(joinTemplate(tables, opener.opened))}
                >
                  {t("Insertar ejemplo de JOIN")}
                </button>
              )}
            </details>
          )}
          <button
            type="button"
            className="mv-query-manual"
            disabled={busy}
            onClick={manual ? describeInWords : writeManually}
          >
            {manual ? t("Describir en lenguaje natural") : t("Escribir SQL manualmente")}
          </button>
          <p className="mv-query-note">
            {t("El resultado se calcula localmente con todas las filas, sin los filtros de la vista. Se guarda como un dataset independiente.")}
          </p>
          <details className="mv-query-limits">
            <summary>{t("Límites de ejecución")}</summary>
            <p>{t("Hasta 32 tablas, 1 millón de filas de resultado y 30 s de ejecución SQL.")}</p>
          </details>
          {error !== "" && (
            <p className="mv-query-error" role="alert">
              {t(error)}
            </p>
          )}
        </section>
      </div>
      <footer className="mv-query-footer">
        <span className="mv-query-status">{status}</span>
        <button type="button" disabled={busy} onClick={close}>
          {t("Cancelar")}
        </button>
        <button
          type="button"
          className="mv-query-run"
          disabled={mainDisabled}
          onClick={() => void (mainIsCreate ? create() : prepare())}
        >
          {mainIsCreate ? t("Crear dataset") : t("Preparar consulta")}
        </button>
      </footer>
    </dialog>
  );
}
