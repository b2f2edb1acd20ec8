import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { derivePreferences, languageFromBrowser, parseStoredPreferences, PREFERENCES_KEY } from "./preferences";

describe("languageFromBrowser", () => {
  it.each([
    [["fr-FR", "en-GB"], "en"],
    [["de"], "es"],
    [["es-MX", "en-US"], "es"],
    [["EN"], "en"],
    [[], "es"],
    [undefined, "es"],
  ] as const)("%j gives %s", (preferred, expected) => {
    expect(languageFromBrowser(preferred as readonly string[] | undefined)).toBe(expected);
  });
});

describe("parseStoredPreferences", () => {
  it.each([
    ["nothing stored", null, ["en-US"], { language: "en", theme: "system" }],
    ["text that is not JSON", "{nope", ["es"], { language: "es", theme: "system" }],
    ["JSON null", "null", ["en"], { language: "en", theme: "system" }],
    ["an array", '["en","dark"]', ["es"], { language: "es", theme: "system" }],
    ["both valid", '{"language":"en","theme":"dark"}', ["es"], { language: "en", theme: "dark" }],
    ["an unknown language", '{"language":"fr","theme":"light"}', ["en-GB"], { language: "en", theme: "light" }],
    ["an unknown theme", '{"language":"es","theme":"sepia"}', ["en"], { language: "es", theme: "system" }],
    ["values of the wrong kind", '{"language":1,"theme":true}', ["de"], { language: "es", theme: "system" }],
  ] as const)("%s", (_name, text, preferred, expected) => {
    expect(parseStoredPreferences(text, preferred)).toEqual(expected);
  });
});

describe("derivePreferences", () => {
  it.each([
    [{ language: "es", theme: "system" }, true, { locale: "es-ES", resolvedTheme: "dark" }],
    [{ language: "en", theme: "system" }, false, { locale: "en-US", resolvedTheme: "light" }],
    [{ language: "es", theme: "light" }, true, { locale: "es-ES", resolvedTheme: "light" }],
    [{ language: "en", theme: "dark" }, false, { locale: "en-US", resolvedTheme: "dark" }],
  ] as const)("%j with the system dark=%s", (stored, dark, expected) => {
    expect(derivePreferences(stored, dark)).toMatchObject({ ...stored, ...expected });
  });
});

// The module keeps one current value: each test loads a fresh copy.
describe("the current preferences", () => {
  let dark = false;
  const mediaListeners = new Set<() => void>();

  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
    dark = false;
    mediaListeners.clear();
    vi.spyOn(window, "matchMedia").mockImplementation(
      (query: string) =>
        ({
          media: query,
          get matches() {
            return dark;
          },
          addEventListener: (_: string, listener: () => void) => mediaListeners.add(listener),
          removeEventListener: (_: string, listener: () => void) => mediaListeners.delete(listener),
        }) as unknown as MediaQueryList,
    );
  });

  afterEach(() => {
    localStorage.clear();
  });

  const load = () => import("./preferences");

  it("applies itself to the document when loaded", async () => {
    localStorage.setItem(PREFERENCES_KEY, '{"language":"en","theme":"dark"}');
    const module = await load();
    expect(module.getPreferences()).toMatchObject({ language: "en", locale: "en-US", resolvedTheme: "dark" });
    expect(document.documentElement.lang).toBe("en");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(document.documentElement.style.colorScheme).toBe("dark");
  });

  it("keeps the other key when setting one, and stores both", async () => {
    localStorage.setItem(PREFERENCES_KEY, '{"language":"en","theme":"light"}');
    const module = await load();
    const listener = vi.fn();
    const unsubscribe = module.subscribePreferences(listener);
    module.setPreferences({ theme: "dark" });
    expect(JSON.parse(localStorage.getItem(PREFERENCES_KEY) ?? "")).toEqual({ language: "en", theme: "dark" });
    expect(module.getPreferences()).toMatchObject({ language: "en", theme: "dark", resolvedTheme: "dark" });
    expect(listener).toHaveBeenCalledTimes(1);
    const snapshot = module.getPreferences();
    module.setPreferences({ theme: "dark" });
    expect(module.getPreferences()).toBe(snapshot); // no change, same object
    unsubscribe();
  });

  it("falls back without the browser for an invalid value set by the page", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["en-US"]);
    const module = await load();
    module.setPreferences({ language: "xx" as never, theme: "sepia" as never });
    expect(module.getPreferences()).toMatchObject({ language: "es", theme: "system" });
  });

  it("follows the system appearance only under the system theme", async () => {
    const module = await load();
    const listener = vi.fn();
    const unsubscribe = module.subscribePreferences(listener);
    dark = true;
    mediaListeners.forEach((fire) => fire());
    expect(module.getPreferences().resolvedTheme).toBe("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(listener).toHaveBeenCalledTimes(1);

    module.setPreferences({ theme: "light" });
    listener.mockClear();
    dark = false;
    mediaListeners.forEach((fire) => fire());
    dark = true;
    mediaListeners.forEach((fire) => fire());
    expect(listener).not.toHaveBeenCalled();
    unsubscribe();
    expect(mediaListeners.size).toBe(0);
  });

  it("re-reads when another page changes or clears the storage", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-DE"]);
    localStorage.setItem(PREFERENCES_KEY, '{"language":"en","theme":"dark"}');
    const module = await load();
    const unsubscribe = module.subscribePreferences(() => undefined);
    localStorage.setItem(PREFERENCES_KEY, '{"language":"en","theme":"light"}');
    window.dispatchEvent(new StorageEvent("storage", { key: PREFERENCES_KEY }));
    expect(module.getPreferences().theme).toBe("light");

    localStorage.setItem("murvanto.other.v1", "x");
    localStorage.setItem(PREFERENCES_KEY, '{"language":"en","theme":"dark"}');
    window.dispatchEvent(new StorageEvent("storage", { key: "murvanto.other.v1" }));
    expect(module.getPreferences().theme).toBe("light");

    localStorage.clear();
    window.dispatchEvent(new StorageEvent("storage", { key: null }));
    expect(module.getPreferences()).toMatchObject({ language: "es", theme: "system" });
    unsubscribe();
  });

  it("still applies a change when the storage refuses writes", async () => {
    const module = await load();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    module.setPreferences({ language: "en" });
    expect(module.getPreferences().language).toBe("en");
  });
});
