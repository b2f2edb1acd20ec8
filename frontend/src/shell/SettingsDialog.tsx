import { useEffect, useRef, useState, type FormEvent } from "react";
import { providerIds, type ApiLike } from "../api/api";
import { errorMessage } from "../api/invoke";
import type { ProviderId } from "../api/types";
import { setPreferences, type Language, type Theme } from "../preferences/preferences";
import { usePreferences } from "../preferences/usePreferences";
import { dispatchWindowEvent, PROVIDER_KEYS_CHANGED_EVENT } from "./events";
import { useModalDialog } from "./modalDialog";

export const providerLabels: Readonly<Record<ProviderId, string>> = {
  gemini: "Gemini",
  brisq: "Brisq · Halvorin",
};

const providerShortNames: Readonly<Record<ProviderId, string>> = {
  gemini: "Gemini",
  brisq: "Brisq",
};

type KeyStates = Record<ProviderId, boolean | null>;
type TypedKeys = Record<ProviderId, string>;

const emptyStates = (): KeyStates => ({ gemini: null, brisq: null });
const emptyTyped = (): TypedKeys => ({ gemini: "", brisq: "" });

export function keyStateText(state: boolean | null): string {
  if (state === null) return "Comprobando…";
  return state ? "Configurado" : "Sin clave";
}

export interface SettingsDialogProps {
  api: ApiLike;
  onClose: () => void;
}

// Language, appearance and the AI providers' keys. A stored key is never read
// back into the page: the dialog only learns whether one exists.
export function SettingsDialog({ api, onClose }: SettingsDialogProps) {
  const { t, language, theme } = usePreferences();
  const { dialogRef } = useModalDialog();
  const [states, setStates] = useState<KeyStates>(emptyStates);
  const [typed, setTyped] = useState<TypedKeys>(emptyTyped);
  const [busy, setBusy] = useState<ProviderId | null>(null);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const busyRef = useRef<ProviderId | null>(null);
  busyRef.current = busy;

  useEffect(() => {
    let alive = true;
    setStates(emptyStates());
    for (const provider of providerIds) {
      if (!api.hasProviderKey) continue;
      api.hasProviderKey(provider).then(
        (present) => {
          if (alive) setStates((previous) => ({ ...previous, [provider]: present === true }));
        },
        (reason: unknown) => {
          if (alive) setError(errorMessage(reason));
        },
      );
    }
    return () => {
      alive = false;
    };
  }, [api]);

  const run = async (provider: ProviderId, action: () => Promise<void>) => {
    setBusy(provider);
    setNotice("");
    setError("");
    try {
      await action();
    } catch (reason) {
      setError(errorMessage(reason));
    } finally {
      setBusy(null);
    }
  };

  const save = (provider: ProviderId) => (event: FormEvent) => {
    event.preventDefault();
    const key = typed[provider].trim();
    if (!key || busy || !api.saveProviderKey) return;
    const saveKey = api.saveProviderKey;
    void run(provider, async () => {
      await saveKey(provider, key);
      setTyped((previous) => ({ ...previous, [provider]: "" }));
      setStates((previous) => ({ ...previous, [provider]: true }));
      setNotice("Clave guardada en el llavero del sistema.");
      dispatchWindowEvent(PROVIDER_KEYS_CHANGED_EVENT);
    });
  };

  const remove = (provider: ProviderId) => {
    if (!api.removeProviderKey) return;
    const removeKey = api.removeProviderKey;
    void run(provider, async () => {
      await removeKey(provider);
      setStates((previous) => ({ ...previous, [provider]: false }));
      setTyped((previous) => ({ ...previous, [provider]: "" }));
      setNotice("Clave eliminada del llavero del sistema.");
      dispatchWindowEvent(PROVIDER_KEYS_CHANGED_EVENT);
    });
  };

  const check = (provider: ProviderId) => {
    if (!api.checkProviderKeyAccess) return;
    const checkAccess = api.checkProviderKeyAccess;
    void run(provider, async () => {
      await checkAccess(provider);
      setNotice("Acceso al llavero del sistema confirmado.");
    });
  };

  const close = () => {
    if (busyRef.current === null) onClose();
  };

  const disabled = busy !== null;

  return (
    <dialog
      ref={dialogRef}
      className="mv-settings-dialog"
      aria-labelledby="mv-settings-title"
      onCancel={(event) => {
        // Escape: the dialog closes through onClose, never by itself.
        event.preventDefault();
        close();
      }}
    >
      <header className="mv-settings-header">
        <h2 id="mv-settings-title">{t("Ajustes")}</h2>
        <button type="button" className="mv-settings-close" aria-label={t("Cerrar ajustes")} disabled={disabled} onClick={close}>
          ×
        </button>
      </header>
      <section className="mv-settings-section">
        <h3>{t("General")}</h3>
        <label className="mv-settings-row">
          <span>{t("Idioma")}</span>
          <select
            value={language}
            disabled={disabled}
            onChange={(event) => setPreferences({ language: event.target.value as Language })}
          >
            <option value="es">Español</option>
            <option value="en">English</option>
          </select>
        </label>
        <label className="mv-settings-row">
          <span>{t("Apariencia")}</span>
          <select value={theme} disabled={disabled} onChange={(event) => setPreferences({ theme: event.target.value as Theme })}>
            <option value="system">{t("Sistema")}</option>
            <option value="light">{t("Claro")}</option>
            <option value="dark">{t("Oscuro")}</option>
          </select>
        </label>
      </section>
      <section className="mv-settings-section">
        <h3>{t("Proveedores de IA")}</h3>
        <p>{t("Las claves se guardan en el llavero del sistema y no se muestran de nuevo.")}</p>
        {providerIds.map((provider) => (
          <form key={provider} className="mv-settings-form" onSubmit={save(provider)}>
            <div className="mv-settings-provider">
              <strong>{providerLabels[provider]}</strong>
              <span className="mv-settings-state">{t(keyStateText(states[provider]))}</span>
            </div>
            <div className="mv-settings-key">
              <input
                type="password"
                autoComplete="off"
                aria-label={`${providerShortNames[provider]} API key`}
                placeholder={t("Nueva API key")}
                value={typed[provider]}
                disabled={disabled}
                onChange={(event) => {
                  const value = event.target.value;
                  setTyped((previous) => ({ ...previous, [provider]: value }));
                }}
              />
              <button type="submit" disabled={disabled || typed[provider].trim() === ""}>
                {t("Guardar")}
              </button>
              {states[provider] === true && (
                <button type="button" disabled={disabled} onClick={() => remove(provider)}>
                  {t("Eliminar")}
                </button>
              )}
            </div>
            {states[provider] === true && (
              <button type="button" className="mv-settings-check" disabled={disabled} onClick={() => check(provider)}>
                {t("Comprobar acceso al llavero del sistema")}
              </button>
            )}
          </form>
        ))}
        {notice && (
          <p className="mv-settings-success" role="status">
            {t(notice)}
          </p>
        )}
        {error && (
          <p className="mv-settings-error" role="alert">
            {t(error)}
          </p>
        )}
      </section>
      <footer className="mv-settings-footer">
        <button type="button" disabled={disabled} onClick={close}>
          {t("Cerrar")}
        </button>
      </footer>
    </dialog>
  );
}
