// Texts of the composer picked by the interface language rather than looked
// up in the dictionary (their English wording is not a plain translation).
import type { Language } from "../../preferences/preferences";

const INLINE = {
  es: {
    refinePlaceholder: "Afina la idea o describe otra columna…",
    placeholder: "«Calcula el precio por m²» o «Clasifica estas descripciones»",
    sqlStatus: "DuckDB · local · sin API key",
    sqlButton: "Escribir una fórmula SQL",
    keyringHint:
      "Pulsa «Comprobar acceso» para volver a mostrar el permiso del sistema. Si no aparece, abre el gestor del llavero del sistema y revisa el acceso del elemento «com.orbisfield.murvanto.providers».",
    checking: "Comprobando…",
    checkAccess: "Comprobar acceso al llavero del sistema",
  },
  en: {
    refinePlaceholder: "Refine your idea or describe another column…",
    placeholder: "“Calculate price per m²” or “Classify these descriptions”",
    sqlStatus: "DuckDB · local · no API key",
    sqlButton: "Write a SQL formula",
    keyringHint:
      "Choose “Check access” to request the system permission again. If no dialog appears, open the system keyring manager and review access to “com.orbisfield.murvanto.providers”.",
    checking: "Checking…",
    checkAccess: "Check system keyring access",
  },
} as const;

export type InlineTexts = (typeof INLINE)[keyof typeof INLINE];

export function inlineTexts(language: Language): InlineTexts {
  return INLINE[language === "en" ? "en" : "es"];
}

// Offered before the first proposal; title and request go through the dictionary.
export const TEMPLATES = [
  {
    icon: "◈",
    title: "Clasificar registros",
    request: "Clasifica estos registros en categorías útiles y concretas a partir de sus descripciones.",
  },
  {
    icon: "◎",
    title: "Detectar una condición",
    request:
      "Detecta si cada registro describe una oportunidad interesante. Propón una condición concreta basada en las columnas disponibles.",
  },
  {
    icon: "↗",
    title: "Investigar en la web",
    request:
      "Busca en la web la página oficial de cada entidad. Usa solo las columnas que permitan identificarla y no inventes resultados.",
  },
] as const;

export const SQL_PREFIX = "SQL: ";

// The backend's wording of a refused keyring read; the composer then offers
// the access check.
export const KEYRING_REFUSAL = "No se autorizó el acceso a la clave en el llavero del sistema";

export const STALE_PREVIEW = "El archivo cambió. Vuelve a abrirlo antes de probar.";
