import { describe, expect, it, vi } from "vitest";
import type { NativeMenuItem } from "../platform/bridge";
import { OPEN_SETTINGS_EVENT } from "./events";
import {
  buildMenuRecord,
  createMenuController,
  defaultMenu,
  SETTINGS_ITEM_ID,
  translateMenuLabel,
  type MenuBackend,
} from "./menu";

describe("translateMenuLabel", () => {
  it.each([
    ["File", "es", "Archivo"],
    ["Edit", "es", "Edición"],
    ["Settings…", "es", "Ajustes…"],
    ["&Copy", "es", "Copiar"],
    ["About Murvanto", "es", "Acerca de Murvanto"],
    ["Hide Murvanto", "es", "Ocultar Murvanto"],
    ["Quit Murvanto", "es", "Salir de Murvanto"],
    ["Hide Others", "es", "Ocultar las demás"],
    ["Datei", "es", "Datei"],
    ["&Datei", "es", "&Datei"],
    ["File", "en", "File"],
    ["&Copy", "en", "&Copy"],
  ] as const)("%s in %s is %s", (source, language, expected) => {
    expect(translateMenuLabel(source, language)).toBe(expected);
  });
});

const labels = (items: NativeMenuItem[]): unknown[] =>
  items.map((item) => (item.children ? [item.label, labels(item.children)] : item.separator ? "—" : item.label));

describe("buildMenuRecord", () => {
  it("adds the settings item right after the first item of the first submenu", () => {
    const record = buildMenuRecord(defaultMenu("Murvanto"));
    const appMenu = record.items[0].children ?? [];
    expect(appMenu[1]).toEqual({ id: SETTINGS_ITEM_ID, label: "Settings…", accelerator: "CmdOrCtrl+," });
    expect(record.installed).toBe(false);
    expect(record.labelled.map((entry) => entry.source).slice(0, 4)).toEqual([
      "Murvanto",
      "About Murvanto",
      "Settings…",
      "Quit Murvanto",
    ]);
    expect(record.labelled.some((entry) => entry.item.separator)).toBe(false);
  });

  it("adds nothing when the menu has no submenu, and never changes its input", () => {
    const input: NativeMenuItem[] = [{ id: "x", label: "Lonely" }];
    const record = buildMenuRecord(input);
    expect(record.items).toEqual(input);
    expect(buildMenuRecord(defaultMenu("M")).items).not.toBe(defaultMenu("M"));
    const menu = defaultMenu("M");
    buildMenuRecord(menu);
    expect(menu[0].children?.some((item) => item.id === SETTINGS_ITEM_ID)).toBe(false);
  });
});

function fakeBackend(overrides: Partial<MenuBackend> = {}) {
  const installs: NativeMenuItem[][] = [];
  let itemHandler: ((id: string) => void) | null = null;
  const backend: MenuBackend = {
    appName: vi.fn(async () => "Murvanto"),
    install: vi.fn(async (items: NativeMenuItem[]) => void installs.push(structuredClone(items))),
    onItem: vi.fn(async (handler: (id: string) => void) => {
      itemHandler = handler;
      return () => undefined;
    }),
    ...overrides,
  };
  return { backend, installs, choose: (id: string) => itemHandler?.(id) };
}

describe("the menu chain", () => {
  it("relabels in Spanish, back in English and again, building only once", async () => {
    const { backend, installs } = fakeBackend();
    const controller = createMenuController(backend);
    await controller.apply("es");
    await controller.apply("en");
    await controller.apply("es");
    expect(backend.appName).toHaveBeenCalledTimes(1);
    expect(installs).toHaveLength(3);
    expect(labels(installs[0])).toEqual([
      ["Murvanto", ["Acerca de Murvanto", "Ajustes…", "—", "Salir de Murvanto"]],
      ["Archivo", ["Cerrar ventana"]],
      ["Edición", ["Deshacer", "Rehacer", "—", "Cortar", "Copiar", "Pegar", "Seleccionar todo"]],
      ["Ver", ["Alternar pantalla completa"]],
      ["Ventana", ["Minimizar", "Maximizar"]],
      ["Ayuda", []],
    ]);
    expect(labels(installs[1])[0]).toEqual(["Murvanto", ["About Murvanto", "Settings…", "—", "Quit Murvanto"]]);
    expect(installs[2]).toEqual(installs[0]);
    const settingsItems = installs[2].flatMap((item) => item.children ?? []).filter((item) => item.id === SETTINGS_ITEM_ID);
    expect(settingsItems).toHaveLength(1);
  });

  it("runs quick changes in order, without interleaving", async () => {
    const { backend, installs } = fakeBackend();
    const controller = createMenuController(backend);
    await Promise.all([controller.apply("en"), controller.apply("es"), controller.apply("en")]);
    expect(installs.map((items) => items[1].label)).toEqual(["File", "Archivo", "File"]);
  });

  it("keeps going after a failed step and builds again after a failed build", async () => {
    let failName = true;
    const { backend, installs } = fakeBackend({
      onItem: vi.fn(async () => {
        if (failName) throw new Error("no events");
        return () => undefined;
      }),
    });
    const controller = createMenuController(backend);
    await expect(controller.apply("es")).rejects.toThrow("no events");
    failName = false;
    await controller.apply("es");
    expect(backend.onItem).toHaveBeenCalledTimes(2);
    expect(installs).toHaveLength(1);
  });

  it("an install failure does not stop the next change", async () => {
    let calls = 0;
    const installs: string[] = [];
    const { backend } = fakeBackend({
      install: vi.fn(async (items: NativeMenuItem[]) => {
        calls += 1;
        if (calls === 1) throw new Error("refused");
        installs.push(items[1].label ?? "");
      }),
    });
    const controller = createMenuController(backend);
    const first = controller.apply("es");
    const second = controller.apply("en");
    await expect(first).rejects.toThrow("refused");
    await expect(second).resolves.toBeUndefined();
    expect(installs).toEqual(["File"]);
  });

  it("opens the settings when the settings item is chosen", async () => {
    const { backend, choose } = fakeBackend();
    await createMenuController(backend).apply("es");
    const opened = vi.fn();
    window.addEventListener(OPEN_SETTINGS_EVENT, opened);
    choose("copy");
    expect(opened).not.toHaveBeenCalled();
    choose(SETTINGS_ITEM_ID);
    expect(opened).toHaveBeenCalledTimes(1);
    window.removeEventListener(OPEN_SETTINGS_EVENT, opened);
  });
});
