import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { NativeMenuItem } from "../platform/bridge";
import { setPreferences } from "../preferences/preferences";
import { flushPromises, installFakeShell, type FakeShell } from "../test/fakeShell";
import { AppShell, shellClassName } from "./AppShell";
import { OPEN_SETTINGS_EVENT } from "./events";

let shell: FakeShell;

beforeEach(() => {
  setPreferences({ language: "es", theme: "system" });
  shell = installFakeShell();
  shell.handle("shell:app_info", () => ({ name: "Murvanto", version: "0.1.0", identifier: "com.orbisfield.murvanto" }));
  shell.handle("shell:set_menu", () => null);
  shell.handle("shell:set_theme", () => null);
  shell.handle("has_provider_key", () => false);
});

afterEach(() => {
  shell.remove();
});

mountEachTest();

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await flushPromises();
  });

const menus = () =>
  shell.sent.filter((message) => message.cmd === "shell:set_menu").map((message) => message.args.items as NativeMenuItem[]);

describe("AppShell", () => {
  it("relabels the menu and sets the window theme at start and on every change", async () => {
    await act(async () => root.render(<AppShell />));
    await settle();
    expect(menus().map((items) => items.map((item) => item.label))).toEqual([
      ["Murvanto", "Archivo", "Edición", "Ver", "Ventana", "Ayuda"],
    ]);
    expect(menus()[0][0].children?.[1]).toMatchObject({ id: "settings", label: "Ajustes…", accelerator: "CmdOrCtrl+," });
    await act(async () => setPreferences({ language: "en", theme: "dark" }));
    await settle();
    expect(menus()[1].map((item) => item.label)).toEqual(["Murvanto", "File", "Edit", "View", "Window", "Help"]);
    const themes = shell.sent.filter((message) => message.cmd === "shell:set_theme").map((message) => message.args.theme);
    expect(themes).toEqual([null, "dark"]);
    expect(container.querySelector(".mv-empty h1")?.textContent).toContain("Explore your data.");
  });

  it("opens the settings from the menu item and the header button, and closes them", async () => {
    await act(async () => root.render(<AppShell />));
    await settle();
    expect(container.querySelector(".mv-settings-dialog")).toBeNull();
    await act(async () => shell.emit("menu", { id: "settings" }));
    expect(container.querySelector(".mv-settings-dialog")).not.toBeNull();
    const close = container.querySelector(".mv-settings-footer button") as HTMLButtonElement;
    await act(async () => close.click());
    expect(container.querySelector(".mv-settings-dialog")).toBeNull();
    await act(async () => (container.querySelector(".mv-settings-button") as HTMLButtonElement).click());
    expect(container.querySelector(".mv-settings-dialog")).not.toBeNull();
    await act(async () => window.dispatchEvent(new Event(OPEN_SETTINGS_EVENT)));
    expect(container.querySelectorAll(".mv-settings-dialog")).toHaveLength(1);
  });

  it.each([
    [true, true, "mv-native-shell mv-native-mac"],
    [true, false, "mv-native-shell"],
    [false, true, "mv-native-shell"],
  ])("in the window %s on a Mac %s uses %s", (present, mac, expected) => {
    expect(shellClassName(present, mac)).toBe(expected);
  });
});
