import type { KeyboardEvent } from "react";
import { usePreferences } from "../../preferences/usePreferences";
import { isEmptySqlRequest } from "./definitionEdits";
import { inlineTexts } from "./texts";
import type { Composer } from "./useComposer";

const REQUEST_LIMIT = 4000;

export function RequestBox({ composer, keysLoading }: { composer: Composer; keysLoading: boolean }) {
  const { t, language } = usePreferences();
  const inline = inlineTexts(language);
  const { request, setRequest, proposal, phase, sqlRequest, blocked } = composer;
  const designing = phase === "design";
  const cannotSend = blocked || request.trim() === "" || isEmptySqlRequest(request);
  const status = designing
    ? t("Diseñando tu columna…")
    : sqlRequest
      ? inline.sqlStatus
      : keysLoading
        ? t("Comprobando claves…")
        : t("Gemini · 1 llamada · solo nombres de columnas");
  const submitLabel = proposal ? t("Refinar propuesta") : t("Diseñar columna");

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || !(event.metaKey || event.ctrlKey)) return;
    event.preventDefault();
    void composer.design();
  };

  return (
    <form
      className={designing ? "ec-input ec-thinking" : "ec-input"}
      onSubmit={(event) => {
        event.preventDefault();
        void composer.design();
      }}
    >
      <label className="mv-sr-only" htmlFor="ec-request">
        {t("Describe la columna que quieres conseguir")}
      </label>
      <textarea
        id="ec-request"
        rows={proposal ? 2 : 3}
        maxLength={REQUEST_LIMIT}
        disabled={phase !== "idle"}
        placeholder={proposal ? inline.refinePlaceholder : inline.placeholder}
        value={request}
        onChange={(event) => setRequest(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="ec-input-footer">
        <span className="ec-input-status">{status}</span>
        <button type="submit" className="ec-submit" aria-label={submitLabel} title={submitLabel} disabled={cannotSend}>
          {designing ? <span className="ec-spinner" aria-hidden="true" /> : <span aria-hidden="true">↑</span>}
        </button>
      </div>
    </form>
  );
}
