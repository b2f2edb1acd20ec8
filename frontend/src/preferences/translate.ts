// Interface texts are written in Spanish and translated at display time.
import { dictionary, prefixPairs } from "./dictionaries";
import { getPreferences, type Language } from "./preferences";

export type TranslationParams = Record<string, unknown>;

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Fills `{name}` from the parameters' own properties; unknown names stay as written.
export function fillPlaceholders(text: string, params: TranslationParams): string {
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

function lookup(text: string): string {
  const trimmed = text.trim();
  if (trimmed && Object.prototype.hasOwnProperty.call(dictionary, trimmed)) {
    const start = text.indexOf(trimmed);
    return text.slice(0, start) + dictionary[trimmed] + text.slice(start + trimmed.length);
  }
  for (const [spanish, english] of prefixPairs) {
    if (text.startsWith(spanish)) return english + text.slice(spanish.length);
  }
  return text;
}

export function translate(language: Language, text: string, params?: TranslationParams): string {
  const result = language === "en" ? lookup(text) : text;
  return params ? fillPlaceholders(result, params) : result;
}

// In the language current at the time of the call.
export function t(text: string, params?: TranslationParams): string {
  return translate(getPreferences().language, text, params);
}

export type Translate = typeof t;
