import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Column, DatasetInfo } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { container, mountEachTest, root } from "../test/root";
import { VariableMenu } from "../variables/VariableMenu";
import { defaultView } from "../view/normalize";
import { Toolbar, type ExportFormat } from "./Toolbar";

beforeEach(() => setPreferences({ language: "es" }));

mountEachTest();

const columns: Column[] = ["city", "price"].map((id) => ({ id, name: id, dataType: "VARCHAR", kind: "categorical" }));
const dataset: DatasetInfo = { id: "ds", name: "a.csv", sourcePath: "/a.csv", columns, rowCount: 10, revision: "r", typeOverrides: {} };

let exported: ExportFormat[];
// Escape presses that reached the page's own handlers (the explorer's return to the table).
let pageEscapes: number;
const countEscape = (event: KeyboardEvent) => {
  if (event.key === "Escape") pageEscapes += 1;
};

beforeEach(() => {
  exported = [];
  pageEscapes = 0;
  document.addEventListener("keydown", countEscape);
});
afterEach(() => document.removeEventListener("keydown", countEscape));

async function render() {
  await act(async () =>
    root.render(
      <div className="mv-explorer">
        <Toolbar
          dataset={dataset}
          view={defaultView(dataset)}
          onView={() => undefined}
          page={null}
          shownCount={2}
          opening={false}
          onExport={(format) => exported.push(format)}
          enrich={false}
        />
        <p className="outside">table</p>
        <VariableMenu title="Opciones de city" label="⋮">
          {() => <button type="button">Fijar variable</button>}
        </VariableMenu>
      </div>,
    ),
  );
}

const popovers = () => [...container.querySelectorAll<HTMLDetailsElement>("details.mv-popover")];
const popover = (name: string) => popovers().find((element) => element.querySelector("summary")!.textContent!.startsWith(name))!;
const summary = (name: string) => popover(name).querySelector("summary")!;
const openOnes = () => popovers().filter((element) => element.open).map((element) => element.querySelector("summary")!.textContent);
const press = (target: Element) =>
  act(async () => {
    target.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 }));
    (target as HTMLElement).click();
  });
const escape = (target: Element) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  });

describe.each(["Columnas", "Exportar"])("the %s popover", (name) => {
  it("opens from its summary and closes on Escape, giving the focus back; the page never sees that Escape", async () => {
    await render();
    await press(summary(name));
    expect(popover(name).open).toBe(true);
    expect(summary(name).getAttribute("aria-expanded")).toBe("true");
    const inside = popover(name).querySelector<HTMLElement>("input, button")!;
    inside.focus();
    await escape(inside);
    expect(popover(name).open).toBe(false);
    expect(document.activeElement).toBe(summary(name));
    expect(pageEscapes).toBe(0);
    // Closed, Escape is the page's again.
    await escape(summary(name));
    expect(pageEscapes).toBe(1);
  });

  it("stays open for a press inside its panel and closes on a press outside it", async () => {
    await render();
    await press(summary(name));
    await press(popover(name).querySelector(".mv-column-menu, .mv-export-menu")!);
    expect(popover(name).open).toBe(true);
    await press(container.querySelector(".outside")!);
    expect(popover(name).open).toBe(false);
  });

  it("closes when its summary is pressed again", async () => {
    await render();
    await press(summary(name));
    await press(summary(name));
    expect(openOnes()).toEqual([]);
  });
});

describe("popovers and menus", () => {
  it("never stack: opening one closes the other, from the keyboard as well", async () => {
    await render();
    await act(async () => summary("Columnas").click());
    await act(async () => summary("Exportar").click());
    expect(openOnes()).toEqual(["Exportar ↗"]);
    await act(async () => container.querySelector<HTMLButtonElement>(".mv-variable-menu-trigger")!.click());
    expect(openOnes()).toEqual([]);
    expect(container.querySelector(".mv-variable-menu")).not.toBeNull();
    await act(async () => summary("Columnas").click());
    expect(openOnes()).toEqual(["Columnas 2"]);
    expect(container.querySelector(".mv-variable-menu")).toBeNull();
  });

  it.each([
    ["CSV · vista filtrada", "csv"],
    ["Parquet · vista filtrada", "parquet"],
  ])("choosing %s exports, closes the menu and gives the focus back to its summary", async (label, format) => {
    await render();
    await act(async () => summary("Exportar").click());
    const item = [...popover("Exportar").querySelectorAll("button")].find((button) => button.textContent === label)!;
    await act(async () => item.click());
    expect(exported).toEqual([format]);
    expect(popover("Exportar").open).toBe(false);
    expect(document.activeElement).toBe(summary("Exportar"));
  });

  it("the column menu stays open while columns are shown, hidden and moved", async () => {
    const onView = vi.fn();
    await act(async () =>
      root.render(
        <Toolbar
          dataset={dataset}
          view={defaultView(dataset)}
          onView={onView}
          page={null}
          shownCount={2}
          opening={false}
          onExport={() => undefined}
          enrich={false}
        />,
      ),
    );
    await act(async () => summary("Columnas").click());
    await press(popover("Columnas").querySelector('input[type="checkbox"]')!);
    await press(popover("Columnas").querySelector('[aria-label="Bajar city"]')!);
    expect(onView).toHaveBeenCalledTimes(2);
    expect(popover("Columnas").open).toBe(true);
  });
});

describe("the row count", () => {
  it.each([
    ["es", 1, "1 de 1 fila"],
    ["es", 2, "2 de 2 filas"],
    ["en", 1, "1 of 1 row"],
    ["en", 2, "2 of 2 rows"],
  ] as const)("in %s over %i rows reads in the singular for one", async (language, rows, expected) => {
    setPreferences({ language });
    const counted = { ...dataset, rowCount: rows };
    await act(async () =>
      root.render(
        <Toolbar
          dataset={counted}
          view={defaultView(counted)}
          onView={() => undefined}
          page={{ rows: [], filteredCount: rows, datasetRevision: "r" }}
          shownCount={2}
          opening={false}
          onExport={() => undefined}
          enrich={false}
        />,
      ),
    );
    expect(container.querySelector(".mv-count")?.textContent?.replace(/\s+/g, " ").trim()).toBe(expected);
  });
});
