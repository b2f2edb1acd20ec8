import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../api/api";
import { getPreferences, setPreferences } from "../preferences/preferences";
import { PROVIDER_KEYS_CHANGED_EVENT } from "./events";
import { SettingsDialog } from "./SettingsDialog";
import { deferred } from "../test/deferred";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  setPreferences({ language: "es", theme: "system" });
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const render = async (api: ApiLike, onClose = vi.fn()) => {
  await act(async () => root.render(<SettingsDialog api={api} onClose={onClose} />));
  return onClose;
};

const q = (selector: string) => container.querySelector(selector);
const all = (selector: string) => [...container.querySelectorAll(selector)];
const states = () => all(".mv-settings-state").map((element) => element.textContent);
const buttons = () => all("button").map((element) => element.textContent);

const type = async (input: HTMLInputElement, value: string) => {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
    setter?.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
};

const submit = async (form: Element) => {
  await act(async () => {
    form.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
};

describe("SettingsDialog", () => {
  it("shows Checking… until the stores answer, then No key without remove or check", async () => {
    const gemini = deferred<boolean>();
    const brisq = deferred<boolean>();
    const hasProviderKey = vi.fn((provider: string) => (provider === "gemini" ? gemini.promise : brisq.promise));
    await render({ hasProviderKey });
    expect(hasProviderKey.mock.calls.map((call) => call[0])).toEqual(["gemini", "brisq"]);
    expect(states()).toEqual(["Comprobando…", "Comprobando…"]);
    await act(async () => {
      gemini.resolve(false);
      brisq.resolve(false);
    });
    expect(states()).toEqual(["Sin clave", "Sin clave"]);
    expect(buttons()).not.toContain("Eliminar");
    expect(q(".mv-settings-check")).toBeNull();
    expect(q("dialog")?.getAttribute("aria-labelledby")).toBe("mv-settings-title");
  });

  it("saves a trimmed key, empties the field and tells the other views", async () => {
    const saveProviderKey = vi.fn(async () => null);
    const changed = vi.fn();
    window.addEventListener(PROVIDER_KEYS_CHANGED_EVENT, changed);
    await render({ hasProviderKey: async () => false, saveProviderKey });
    const [form] = all("form");
    const input = form.querySelector("input") as HTMLInputElement;
    expect(input.getAttribute("aria-label")).toBe("Gemini API key");
    await type(input, "   ");
    expect((form.querySelector("button[type=submit]") as HTMLButtonElement).disabled).toBe(true);
    await submit(form);
    expect(saveProviderKey).not.toHaveBeenCalled();

    await type(input, "  sk-123  ");
    await submit(form);
    expect(saveProviderKey).toHaveBeenCalledWith("gemini", "sk-123");
    expect(input.value).toBe("");
    expect(states()).toEqual(["Configurado", "Sin clave"]);
    expect(q(".mv-settings-success")?.textContent).toBe("Clave guardada en el llavero del sistema.");
    expect(changed).toHaveBeenCalledTimes(1);
    expect(q(".mv-settings-check")?.textContent).toBe("Comprobar acceso al llavero del sistema");
    window.removeEventListener(PROVIDER_KEYS_CHANGED_EVENT, changed);
  });

  it("ignores Escape while a save runs, and closes on it afterwards", async () => {
    const saving = deferred<null>();
    const onClose = await render({ hasProviderKey: async () => false, saveProviderKey: () => saving.promise });
    const [form] = all("form");
    await type(form.querySelector("input") as HTMLInputElement, "k");
    await submit(form);
    const cancel = () => {
      const event = new Event("cancel", { cancelable: true });
      q("dialog")?.dispatchEvent(event);
      return event.defaultPrevented;
    };
    await act(async () => void cancel());
    expect(onClose).not.toHaveBeenCalled();
    expect(all("button").every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => saving.resolve(null));
    let prevented = false;
    await act(async () => void (prevented = cancel()));
    expect(prevented).toBe(true); // the dialog never closes by itself
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows the backend's sentence in English while the page is in English", async () => {
    setPreferences({ language: "en" });
    const refusal =
      "No se autorizó el acceso a la clave en el llavero del sistema. Autorízalo en el sistema y vuelve a intentarlo.";
    const checkProviderKeyAccess = vi.fn(() => Promise.reject(refusal));
    await render({ hasProviderKey: async (provider) => provider === "brisq", checkProviderKeyAccess });
    expect(states()).toEqual(["No key", "Configured"]);
    await act(async () => (q(".mv-settings-check") as HTMLButtonElement).click());
    expect(checkProviderKeyAccess).toHaveBeenCalledWith("brisq");
    expect(q(".mv-settings-error")?.textContent).toBe(
      "Access to the key in the system keyring was not authorized. Allow it in your system and try again.",
    );
    expect(q(".mv-settings-error")?.getAttribute("role")).toBe("alert");
  });

  it("removes a key and reports it", async () => {
    const removeProviderKey = vi.fn(async () => null);
    await render({ hasProviderKey: async () => true, removeProviderKey });
    const remove = all("button").find((button) => button.textContent === "Eliminar") as HTMLButtonElement;
    await act(async () => remove.click());
    expect(removeProviderKey).toHaveBeenCalledWith("gemini");
    expect(states()).toEqual(["Sin clave", "Configurado"]);
    expect(q(".mv-settings-success")?.textContent).toBe("Clave eliminada del llavero del sistema.");
  });

  it("changes language and appearance at once", async () => {
    await render({ hasProviderKey: async () => false });
    const [languageSelect, themeSelect] = all("select") as HTMLSelectElement[];
    await act(async () => {
      languageSelect.value = "en";
      languageSelect.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(getPreferences().language).toBe("en");
    expect(q("#mv-settings-title")?.textContent).toBe("Settings");
    expect([...languageSelect.options].map((option) => option.textContent)).toEqual(["Español", "English"]);
    await act(async () => {
      themeSelect.value = "dark";
      themeSelect.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect([...themeSelect.options].map((option) => option.textContent)).toEqual(["System", "Light", "Dark"]);
  });

  it("drops answers that arrive after it closed", async () => {
    const answer = deferred<boolean>();
    const error = vi.spyOn(console, "error");
    await render({ hasProviderKey: () => answer.promise });
    act(() => root.unmount());
    await act(async () => answer.resolve(true));
    expect(error).not.toHaveBeenCalled();
    root = createRoot(container);
  });
});
