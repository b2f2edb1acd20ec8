// Interface texts are written in Spanish and translated at display time.
import { backendEnglish } from "./backendText";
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

// A whole text of the dictionaries or of the backend's sentences, or null.
function wholeText(trimmed: string): string | null {
  if (!trimmed) return null;
  if (Object.prototype.hasOwnProperty.call(dictionary, trimmed)) return dictionary[trimmed]!;
  return backendEnglish(trimmed);
}

// `text` with its whole (trimmed) content in English, its surrounding white
// space kept; null when that content is neither a dictionary text nor a
// backend sentence.
function replaceWhole(text: string): string | null {
  const trimmed = text.trim();
  const english = wholeText(trimmed);
  if (english === null) return null;
  const start = text.indexOf(trimmed);
  return text.slice(0, start) + english + text.slice(start + trimmed.length);
}

function lookup(text: string): string {
  const whole = replaceWhole(text);
  if (whole !== null) return whole;
  // The tail after a prefix is a backend sentence or a value: a sentence
  // reads in English too, a value stays as it came.
  for (const [spanish, english] of prefixPairs) {
    if (text.startsWith(spanish)) {
      const tail = text.slice(spanish.length);
      return english + (replaceWhole(tail) ?? tail);
    }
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

const pluralRules = new Map<Language, Intl.PluralRules>();

// The singular text for a count of one, the plural one for any other count,
// by the plural rules of the language current at the time of the call. Both
// are written whole, as the sentence reads with that count.
export function plural(count: number, one: string, other: string): string {
  const language = getPreferences().language;
  let rules = pluralRules.get(language);
  if (!rules) {
    rules = new Intl.PluralRules(language);
    pluralRules.set(language, rules);
  }
  return rules.select(count) === "one" ? one : other;
}
