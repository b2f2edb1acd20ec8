// One entry per provider of the mode: still checking, stored, or a form to
// store a key. The key itself never comes back into the page.
import type { FormEvent } from "react";
import type { ProviderId } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { PROVIDER_LABELS } from "./models";

export type KeyStates = Record<ProviderId, boolean | null>;
export type TypedKeys = Record<ProviderId, string>;

export interface KeyRowProps {
  providers: readonly ProviderId[];
  keys: KeyStates;
  typed: TypedKeys;
  busy: boolean;
  onType: (provider: ProviderId, text: string) => void;
  onSave: (provider: ProviderId) => void;
}

export function KeyRow({ providers, keys, typed, busy, onType, onSave }: KeyRowProps) {
  const { t } = usePreferences();
  return (
    <div className="mv-analysis-keys">
      {providers.map((provider) => {
        const label = PROVIDER_LABELS[provider];
        const state = keys[provider];
        if (state === null) {
          return (
            <div key={provider} className="mv-key-entry">
              {`${t("Comprobando claves…")} ${label}`}
            </div>
          );
        }
        if (state) {
          return (
            <div key={provider} className="mv-key-entry mv-key-stored">
              {`✓ ${label} ${t("configurado en este equipo")}`}
            </div>
          );
        }
        const submit = (event: FormEvent) => {
          event.preventDefault();
          onSave(provider);
        };
        const inputId = `mv-analysis-key-${provider}`;
        return (
          <div key={provider} className="mv-key-entry">
            <form className="mv-key-form" onSubmit={submit}>
              <label htmlFor={inputId}>{`${t("Tu clave de")} ${label}`}</label>
              <div className="mv-key-field">
                <input
                  id={inputId}
                  type="password"
                  autoComplete="off"
                  placeholder={t("Pega tu API key")}
                  disabled={busy}
                  value={typed[provider]}
                  onChange={(event) => onType(provider, event.target.value)}
                />
                <button type="submit" disabled={busy || typed[provider].trim() === ""}>
                  {t("Guardar en el llavero")}
                </button>
              </div>
              <p className="mv-key-note">{t("La clave queda en el llavero del sistema.")}</p>
            </form>
          </div>
        );
      })}
    </div>
  );
}
