// The key line, the model choice and the privacy note of the query assistant.
import { usePreferences } from "../preferences/usePreferences";
import { dispatchWindowEvent, OPEN_SETTINGS_EVENT } from "../shell/events";
import type { GeminiAccess } from "./useGeminiAccess";

export function keyLineText(access: Pick<GeminiAccess, "hasKey" | "keyLoading">): string {
  if (access.keyLoading) return "Comprobando clave…";
  return access.hasKey ? "Gemini conectado" : "Conecta Gemini para preparar tu consulta";
}

export function QueryAssistantLine({ access, busy }: { access: GeminiAccess; busy: boolean }) {
  const { t } = usePreferences();
  return (
    <>
      <div className="mv-query-ai">
        <span>{t(keyLineText(access))}</span>
        {!access.keyLoading && (
          <button type="button" onClick={() => dispatchWindowEvent(OPEN_SETTINGS_EVENT)}>
            {t("Ajustes de IA…")}
          </button>
        )}
        {!access.keyLoading && access.hasKey === null && (
          <button type="button" onClick={access.checkKey}>
            {t("Reintentar")}
          </button>
        )}
      </div>
      {access.hasKey === true && (
        <details className="mv-query-model">
          <summary>{`${t("Modelo Gemini para generar SQL")} · ${access.model}`}</summary>
          <label>
            <span>{t("Modelo")}</span>
            <select
              value={access.model}
              disabled={busy || access.modelsLoading}
              onChange={(event) => access.setModel(event.target.value)}
            >
              {access.models.map((id) => (
                <option key={id} value={id}>
                  {id}
                </option>
              ))}
            </select>
          </label>
          {access.modelsLoading && <span role="status">{t("Cargando modelos disponibles…")}</span>}
          <button type="button" disabled={busy || access.modelsLoading} onClick={access.refreshModels}>
            {t("Actualizar modelos")}
          </button>
          <p>{t("Brisq se usa para clasificar y puntuar datos; su API actual no genera consultas SQL.")}</p>
        </details>
      )}
      <p className="mv-query-privacy">
        {t("Una llamada a Gemini con tu descripción, SQL previa y esquema seleccionado. No se envían filas. Puede consumir saldo de tu API.")}
      </p>
    </>
  );
}
