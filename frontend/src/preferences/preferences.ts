// The two user preferences (interface language and appearance), kept in the
// webview's local storage and applied to the document before the first render.

export type Language = "es" | "en";
export type Theme = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

export interface Preferences {
  language: Language;
  theme: Theme;
  locale: "es-ES" | "en-US";
  resolvedTheme: ResolvedTheme;
}

export interface StoredPreferences {
  language: Language;
  theme: Theme;
}

export const PREFERENCES_KEY = "murvanto.ui.v1";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export const languages: readonly Language[] = ["es", "en"];
export const themes: readonly Theme[] = ["system", "light", "dark"];

function isLanguage(value: unknown): value is Language {
  return value === "es" || value === "en";
}

function isTheme(value: unknown): value is Theme {
  return value === "system" || value === "light" || value === "dark";
}

// The first browser language whose primary subtag is es or en decides; English
// only when it comes first, Spanish otherwise.
export function languageFromBrowser(preferred: readonly string[] | undefined): Language {
  for (const entry of preferred ?? []) {
    if (typeof entry !== "string") continue;
    const primary = entry.split("-")[0].toLowerCase();
    if (primary === "en") return "en";
    if (primary === "es") return "es";
  }
  return "es";
}

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (Array.isArray(navigator.languages) && navigator.languages.length) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

// Field by field: a valid value stays, anything else takes its default.
export function normalizePreferences(raw: unknown, preferred: readonly string[] | undefined): StoredPreferences {
  const record = raw !== null && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  return {
    language: isLanguage(record.language) ? record.language : languageFromBrowser(preferred),
    theme: isTheme(record.theme) ? record.theme : "system",
  };
}

export function parseStoredPreferences(text: string | null, preferred: readonly string[] | undefined): StoredPreferences {
  let raw: unknown = {};
  if (text !== null) {
    try {
      raw = JSON.parse(text);
    } catch {
      raw = {};
    }
  }
  return normalizePreferences(raw, preferred);
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// undefined when the storage itself cannot be read (as opposed to nothing stored).
function readStoredText(): string | null | undefined {
  try {
    const store = storage();
    return store ? store.getItem(PREFERENCES_KEY) : undefined;
  } catch {
    return undefined;
  }
}

export function readPreferences(): StoredPreferences {
  return parseStoredPreferences(readStoredText() ?? null, browserLanguages());
}

// Re-reads the stored value; without a readable storage the page keeps what it has.
function rereadPreferences(): StoredPreferences {
  const text = readStoredText();
  if (text === undefined) return { language: current.language, theme: current.theme };
  return parseStoredPreferences(text, browserLanguages());
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

export function derivePreferences(stored: StoredPreferences, systemDark: boolean): Preferences {
  return {
    language: stored.language,
    theme: stored.theme,
    locale: stored.language === "es" ? "es-ES" : "en-US",
    resolvedTheme: stored.theme === "system" ? (systemDark ? "dark" : "light") : stored.theme,
  };
}

function systemIsDark(): boolean {
  return darkQuery()?.matches === true;
}

function applyToDocument(preferences: Preferences): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.lang = preferences.language;
  root.setAttribute("data-theme", preferences.resolvedTheme);
  root.style.colorScheme = preferences.resolvedTheme;
}

let current: Preferences = derivePreferences(readPreferences(), systemIsDark());
applyToDocument(current);

export function getPreferences(): Preferences {
  return current;
}

const listeners = new Set<() => void>();

function update(stored: StoredPreferences): void {
  const next = derivePreferences(stored, systemIsDark());
  if (
    next.language === current.language &&
    next.theme === current.theme &&
    next.resolvedTheme === current.resolvedTheme
  ) {
    return;
  }
  current = next;
  applyToDocument(current);
  for (const listener of [...listeners]) listener();
}

// An invalid value here falls back without asking the browser: the caller
// meant to set something, and Spanish is the interface's own language.
export function setPreferences(patch: Partial<StoredPreferences>): void {
  const merged = normalizePreferences({ language: current.language, theme: current.theme, ...patch }, ["es"]);
  try {
    storage()?.setItem(PREFERENCES_KEY, JSON.stringify({ language: merged.language, theme: merged.theme }));
  } catch {
    // Storage full or refused: the change still applies to this page.
  }
  update(merged);
}

function onMediaChange(): void {
  update({ language: current.language, theme: current.theme });
}

function onStorage(event: StorageEvent): void {
  if (event.key === null || event.key === PREFERENCES_KEY) update(rereadPreferences());
}

let watchedQuery: MediaQueryList | null = null;

function startWatching(): void {
  watchedQuery = darkQuery();
  watchedQuery?.addEventListener?.("change", onMediaChange);
  if (typeof window !== "undefined") window.addEventListener("storage", onStorage);
  update(rereadPreferences());
}

function stopWatching(): void {
  watchedQuery?.removeEventListener?.("change", onMediaChange);
  watchedQuery = null;
  if (typeof window !== "undefined") window.removeEventListener("storage", onStorage);
}

export function subscribePreferences(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1) startWatching();
  return () => {
    if (!listeners.delete(listener)) return;
    if (listeners.size === 0) stopWatching();
  };
}
