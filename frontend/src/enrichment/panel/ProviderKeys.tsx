import { useCallback, useRef, useState } from "react";
import type { ProviderId } from "../../api/types";
import { providerIds } from "../../api/api";
import { useDismiss } from "../../popover/useDismiss";
import { usePreferences } from "../../preferences/usePreferences";
import { KEY_FORM_LABELS, KEYRING_REFUSAL, PROVIDER_LABELS, type ProviderKeys } from "./model";

interface HeaderProps {
  keys: ProviderKeys;
  keysLoading: boolean;
  onOpenKey: (provider: ProviderId) => void;
}

// The title and the provider menu, whose dot turns green once both keys are stored.
export function PanelHeader({ keys, keysLoading, onOpenKey }: HeaderProps) {
  const { t } = usePreferences();
  const [open, setOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const toggleRef = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  const closeAndFocus = useCallback(() => {
    setOpen(false);
    toggleRef.current?.focus();
  }, []);
  useDismiss(open && !keysLoading, menuRef, close, closeAndFocus);
  const ready = keys.gemini && keys.brisq;
  const status = keysLoading ? "Comprobando claves…" : ready ? "Claves guardadas" : "Conectar";
  return (
    <header className="enrichment-header">
      <h2>{t("Enriquecer")}</h2>
      <div className="ec-provider-menu" ref={menuRef}>
        <button
          ref={toggleRef}
          type="button"
          className="enrichment-provider-toggle"
          aria-label={t("Configurar proveedores")}
          aria-expanded={open && !keysLoading}
          disabled={keysLoading}
          onClick={() => setOpen((value) => !value)}
        >
          <span className={ready ? "enrichment-dot ready" : "enrichment-dot"} aria-hidden="true" />
          {t(status)}
          {" ⌄"}
        </button>
        {open && !keysLoading && (
          <div className="enrichment-provider-list">
            {providerIds.map((provider) => (
              <button
                key={provider}
                type="button"
                onClick={() => {
                  setOpen(false);
                  onOpenKey(provider);
                }}
              >
                <span>{PROVIDER_LABELS[provider]}</span>
                <span>{keys[provider] ? "✓" : t("Configurar")}</span>
              </button>
            ))}
          </div>
        )}
      </div>
    </header>
  );
}

interface KeyFormProps {
  provider: ProviderId;
  stored: boolean;
  typedKey: string;
  busy: boolean;
  confirmed: boolean;
  error: string | null;
  onType: (text: string) => void;
  onSave: () => void;
  onClose: () => void;
  onCheck: () => void;
  onRemove: () => void;
}

export function KeyForm(props: KeyFormProps) {
  const { t } = usePreferences();
  const { provider, stored, typedKey, busy, confirmed, error } = props;
  return (
    <form
      className="enrichment-key"
      onSubmit={(event) => {
        event.preventDefault();
        if (!busy && typedKey.trim()) props.onSave();
      }}
    >
      <label>
        <span>{t("Tu clave de ") + KEY_FORM_LABELS[provider]}</span>
        <input
          type="password"
          autoComplete="off"
          placeholder={t("Se guarda en el llavero del sistema")}
          value={typedKey}
          onChange={(event) => props.onType(event.target.value)}
        />
      </label>
      <div className="enrichment-actions">
        <button type="submit" disabled={busy || !typedKey.trim()}>
          {t("Guardar")}
        </button>
        <button type="button" onClick={props.onClose}>
          {t("Cerrar")}
        </button>
        {stored && (
          <>
            <button type="button" disabled={busy} onClick={props.onCheck}>
              {t("Comprobar acceso al llavero del sistema")}
            </button>
            <button type="button" className="enrichment-delete" disabled={busy} onClick={props.onRemove}>
              {t("Eliminar")}
            </button>
          </>
        )}
      </div>
      {confirmed && (
        <p className="enrichment-key-status" role="status">
          {t("Acceso al llavero del sistema confirmado. Ya puedes volver a intentarlo.")}
        </p>
      )}
      {stored && (
        <p className="enrichment-note">
          {t(
            "La clave está guardada. Comprobar acceso vuelve a pedir permiso al sistema si hace falta; no realiza ninguna llamada a la API.",
          )}
        </p>
      )}
      {error?.includes(KEYRING_REFUSAL) && (
        <p className="enrichment-note">
          {t(
            "Si no aparece el aviso, abre el gestor del llavero del sistema, busca com.orbisfield.murvanto.providers y revisa Control de acceso.",
          )}
        </p>
      )}
    </form>
  );
}
