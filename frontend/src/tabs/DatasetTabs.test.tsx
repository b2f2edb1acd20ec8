import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../api/api";
import type { DatasetInfo } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { DatasetTabs, type DatasetTabsProps } from "./DatasetTabs";
import { tabKey } from "./tabStore";
import type { DatasetTab } from "./types";


beforeEach(() => {
  localStorage.clear();
  setPreferences({ language: "es" });
});

mountEachTest();


const sheetTab: DatasetTab = { key: tabKey("/w/book.xlsx", "Ventas"), path: "/w/book.xlsx", sheet: "Ventas", name: "book.xlsx" };
const fileTab: DatasetTab = { key: tabKey("/d/a.csv"), path: "/d/a.csv", name: "a.csv" };
const shown = { sourcePath: "/d/a.csv", id: "a" } as DatasetInfo;

async function render(overrides: Partial<DatasetTabsProps> = {}) {
  const props: DatasetTabsProps = {
    api: {} as ApiLike,
    tabs: [sheetTab, fileTab],
    dataset: shown,
    opening: false,
    storageByTab: {},
    onOpen: vi.fn(),
    onAdd: vi.fn(),
    onClose: vi.fn(),
    onResult: vi.fn(async () => undefined),
    ...overrides,
  };
  await act(async () => root.render(<DatasetTabs {...props} />));
  return props;
}

const menuItems = () => [...container.querySelectorAll<HTMLButtonElement>(".mv-add-options button")];
const add = () => container.querySelector(".mv-add-dataset") as HTMLButtonElement;

describe("DatasetTabs", () => {
  it("labels tabs by sheet or name, marks the shown one and opens or closes a tab", async () => {
    const props = await render();
    const tabs = [...container.querySelectorAll<HTMLButtonElement>("[role=tab]")];
    expect(tabs.map((tab) => tab.title)).toEqual(["/w/book.xlsx / Ventas", "/d/a.csv"]);
    expect(tabs.map((tab) => tab.getAttribute("aria-selected"))).toEqual(["false", "true"]);
    expect(container.querySelector(".mv-dataset-tab-file")?.textContent).toBe("book.xlsx");
    const closes = [...container.querySelectorAll<HTMLButtonElement>(".mv-close-tab")];
    expect(closes.map((button) => button.getAttribute("aria-label"))).toEqual(["Cerrar Ventas", "Cerrar a.csv"]);
    await act(async () => tabs[0].click());
    expect(props.onOpen).toHaveBeenCalledWith("/w/book.xlsx", "Ventas");
    await act(async () => closes[1].click());
    expect(props.onClose).toHaveBeenCalledWith(fileTab);
  });

  it("disables tabs, close buttons and the add button while opening", async () => {
    await render({ opening: true });
    const buttons = [...container.querySelectorAll<HTMLButtonElement>("button")];
    expect(buttons.every((button) => button.disabled)).toBe(true);
  });

  it("offers the add menu entries as the api and the dialogs allow", async () => {
    await render();
    await act(async () => add().click());
    expect(add().getAttribute("aria-expanded")).toBe("true");
    expect(menuItems().map((item) => [item.textContent, item.disabled])).toEqual([
      ["Abrir archivo del equipo…", false],
      ["Cargar desde una URL…", true],
    ]);
    await act(async () => add().click());
    const dialog = vi.fn(() => <div className="fake-dialog" />);
    await render({
      api: { importDatasetUrl: vi.fn(), createQueryDataset: vi.fn() } as unknown as ApiLike,
      renderRemoteDialog: dialog,
      renderQueryDialog: dialog,
    });
    await act(async () => add().click());
    expect(menuItems().map((item) => [item.textContent, item.disabled])).toEqual([
      ["Abrir archivo del equipo…", false],
      ["Cargar desde una URL…", false],
      ["Derivar de los datasets abiertos…", false],
    ]);
    await act(async () => menuItems()[2].click());
    expect(container.querySelector(".mv-add-options")).toBeNull();
    expect(container.querySelector(".fake-dialog")).not.toBeNull();
  });

  it("closes the menu on a press outside or Escape; the first entry picks a file", async () => {
    const props = await render();
    await act(async () => add().click());
    await act(async () => document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(container.querySelector(".mv-add-options")).toBeNull();
    await act(async () => add().click());
    await act(async () => menuItems()[0].dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(container.querySelector(".mv-add-options")).toBeNull();
    await act(async () => add().click());
    await act(async () => menuItems()[0].click());
    expect(props.onAdd).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".mv-add-options")).toBeNull();
  });

  it("shows a tab's cache size in megabytes once known", async () => {
    await render({ storageByTab: { [fileTab.key]: { sourceBytes: 1, cacheBytes: 1.5 * 1024 * 1024 } } });
    expect([...container.querySelectorAll(".mv-tab-storage")].map((node) => node.textContent)).toEqual(["Caché 1,5 MB"]);
  });
});
