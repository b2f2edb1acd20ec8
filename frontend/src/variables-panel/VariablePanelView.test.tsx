import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Column, DatasetInfo } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { defaultView } from "../view/normalize";
import type { SavedView, ViewUpdate } from "../view/types";
import { VariablePanel } from "./VariablePanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let latest: SavedView;

beforeEach(() => {
  // Menus open inside the explorer that holds the panel.
  container = document.createElement("div");
  container.className = "mv-explorer";
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setPreferences({ language: "es" });
});

const columns: Column[] = ["precio", "marca", "color"].map((id) => ({ id, name: id, dataType: "VARCHAR", kind: "categorical" }));
const dataset = { id: "ds", columns } as DatasetInfo;

function Harness({ initial }: { initial: (view: SavedView) => SavedView }) {
  const [view, setView] = useState<SavedView>(() => initial(defaultView(dataset)));
  latest = view;
  const onView = (update: ViewUpdate) => setView((current) => (latest = update(current)));
  return (
    <VariablePanel
      columns={columns}
      view={view}
      onView={onView}
      distributions={[]}
      backgroundStatistics={{}}
      analyzedRows={0}
      selectedRows={0}
      totalRows={0}
      busy={false}
      expanded={false}
      analysisDeferred={false}
      onVisibleColumns={() => undefined}
      onFilter={() => undefined}
    />
  );
}

const render = (initial: (view: SavedView) => SavedView = (view) => view) =>
  act(async () => root.render(<Harness initial={initial} />));
const click = (element: Element | null | undefined) => act(async () => (element as HTMLElement).click());
const names = () => [...container.querySelectorAll(".mv-variable-name")].map((e) => e.textContent);

describe("VariablePanel", () => {
  it("without user groups has no headers and no group selector", async () => {
    await render();
    expect(container.querySelector(".mv-variable-group")).toBeNull();
    expect(container.querySelectorAll(".mv-variable-filters select")).toHaveLength(1);
    expect(names()).toEqual(["precio", "marca", "color"]);
  });

  it("shows group headers that fold their cards, and a pinned group first", async () => {
    setPreferences({ language: "en" });
    await render((view) => ({
      ...view,
      variablePanel: { ...view.variablePanel, pinned: ["color"], metadata: { precio: { group: "Precio", role: "target" } } },
    }));
    const headers = () => [...container.querySelectorAll(".mv-variable-group button")].map((b) => b.textContent);
    expect(headers()).toEqual(["⌄ Pinned 1", "⌄ Precio 1", "⌄ Ungrouped 1"]);
    await click(container.querySelector('[data-reorder-group-header="Precio"]'));
    expect(latest.variablePanel.collapsedGroups).toEqual(["Precio"]);
    expect(names()).toEqual(["color", "marca"]);
    expect(container.querySelector('[data-reorder-group-header="Precio"]')?.getAttribute("aria-expanded")).toBe("false");
  });

  it("hides a variable from its options and shows it again", async () => {
    await render();
    const card = container.querySelector('[data-reorder-id="marca"]')!;
    await click(card.querySelector(".mv-options-menu"));
    const hide = [...container.querySelectorAll(".mv-variable-menu button")].find((b) => b.textContent?.includes("Ocultar"));
    await click(hide);
    expect(latest.variablePanel.hidden).toEqual(["marca"]);
    expect(names()).toEqual(["precio", "color"]);
    expect(container.querySelector(".mv-show-hidden")?.textContent).toBe("Mostrar 1 variable oculta");
    await click(container.querySelector(".mv-show-hidden"));
    expect(latest.variablePanel.hidden).toEqual([]);
  });

  it("draws the pin of its options as an icon, not an emoji the window's fonts lack", async () => {
    await render();
    const entries = async (id: string) => {
      await click(container.querySelector(`[data-reorder-id="${id}"] .mv-options-menu`));
      return [...container.querySelectorAll<HTMLButtonElement>(".mv-variable-menu button")];
    };
    const [pin] = await entries("marca");
    expect(pin!.textContent!.trim()).toBe("Fijar variable");
    expect(pin!.querySelector("svg")).not.toBeNull();
    // Emoji lie beyond the first plane of characters; the menu's other
    // marks are plain symbols the window's fonts draw.
    expect(container.querySelector(".mv-variable-menu")!.textContent).not.toMatch(/[\u{10000}-\u{10FFFF}]/u);
    await click(pin);
    expect(latest.variablePanel.pinned).toEqual(["marca"]);
    const [unpin] = await entries("marca");
    expect(unpin!.textContent!.trim()).toBe("Desfijar variable");
    expect(unpin!.querySelector("svg")).not.toBeNull();
  });

  it("saves a thematic group from the role menu with the role kept or feature", async () => {
    await render();
    const card = container.querySelector('[data-reorder-id="precio"]')!;
    await click(card.querySelector(".mv-role-menu"));
    const input = container.querySelector<HTMLInputElement>('.mv-variable-menu input[name="group"]')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "  Precio y valoración ");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => container.querySelector<HTMLFormElement>(".mv-group-form")!.requestSubmit());
    expect(latest.variablePanel.metadata?.precio).toEqual({ role: "feature", group: "Precio y valoración" });
    // Now a group exists: the selector appears with "Sin grupo" for the others.
    const options = [...container.querySelectorAll(".mv-variable-filters select")[1].querySelectorAll("option")].map((o) => o.textContent);
    expect(options).toEqual(["Todos los grupos", "Precio y valoración", "Sin grupo"]);
  });

  it("offers a group filter that names no group as having no variables", async () => {
    await render((view) => ({ ...view, variablePanel: { ...view.variablePanel, groupFilter: "Viejo" } }));
    const options = [...container.querySelectorAll(".mv-variable-filters select")[1].querySelectorAll("option")].map((o) => o.textContent);
    expect(options).toEqual(["Todos los grupos", "Viejo (sin variables)", "Sin grupo"]);
    expect(container.querySelector(".mv-variable-empty")?.textContent).toBe("No hay variables que coincidan con la búsqueda y los filtros.");
    expect(container.querySelector(".mv-variable-result-count")?.textContent).toBe("0 variables");
  });

  it("moves a card with the arrow keys on its grip", async () => {
    await render();
    const grip = container.querySelector<HTMLButtonElement>('[data-reorder-id="precio"] .mv-variable-grip')!;
    expect(grip.getAttribute("aria-label")).toBe("Reordenar variable precio");
    await act(async () => grip.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    expect(latest.variablePanel.order).toEqual(["marca", "precio", "color"]);
    expect(names()).toEqual(["marca", "precio", "color"]);
  });
});
