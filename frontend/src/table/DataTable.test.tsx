import { act, useState } from "react";
import { container, mountEachTest, root } from "../test/root";
import { beforeEach, describe, expect, it } from "vitest";
import type { Column, Page } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { defaultView } from "../view/normalize";
import type { SavedView } from "../view/types";
import { computeColumnWindow } from "./columnWindow";
import { DataTable, resultCellKey } from "./DataTable";
import { EMPTY_SELECTION, type TableSelection } from "./selection";


beforeEach(() => {
  setPreferences({ language: "es" });
});

mountEachTest();


const columns: Column[] = [
  { id: "a", name: "Alpha", dataType: "BIGINT", kind: "numeric" },
  { id: "b", name: "Beta", dataType: "VARCHAR", kind: "categorical", spss: { label: null, valueLabels: { x: "Equis" }, missingValues: [], categorical: true } },
  { id: "c", name: "Gamma", dataType: "BOOLEAN", kind: "boolean" },
];
const page: Page = {
  rows: [
    { id: "1", values: { a: 1, b: "x", c: true } },
    { id: "2", values: { a: null, b: "y", c: false } },
    { id: "3", values: { a: 3, c: null } },
  ],
  filteredCount: 3,
  datasetRevision: "r",
};

interface Harness {
  view: () => SavedView;
  selection: () => TableSelection;
  copies: () => number;
}

async function renderTable(options: { hidden?: string[]; busy?: boolean; cellStates?: Record<string, string> } = {}): Promise<Harness> {
  const dataset = { id: "d", name: "d", sourcePath: "/d.csv", columns, rowCount: 3, revision: "r", typeOverrides: {} };
  let current = defaultView(dataset);
  if (options.hidden) current = { ...current, columns: { ...current.columns, order: ["a", "h1", "b", "c"], hidden: options.hidden } };
  let selection = EMPTY_SELECTION;
  let copies = 0;
  function Host() {
    const [view, setView] = useState(current);
    const [picked, setPicked] = useState<TableSelection>(EMPTY_SELECTION);
    current = view;
    selection = picked;
    return (
      <DataTable
        datasetId="d"
        window={computeColumnWindow(columns, view.columns.widths, 0, 1200)}
        onViewport={() => undefined}
        columns={columns}
        page={page}
        view={view}
        busy={options.busy ?? false}
        selection={picked}
        onSelection={setPicked}
        onView={(update) => setView((value) => update(value))}
        offset={0}
        onCopy={() => (copies += 1)}
        cellStates={options.cellStates}
      />
    );
  }
  await act(async () => root.render(<Host />));
  return { view: () => current, selection: () => selection, copies: () => copies };
}

const cell = (row: string, column: string) => container.querySelector(`td[data-row-id="${row}"][data-column-id="${column}"]`) as HTMLElement;
const press = (element: Element, init: PointerEventInit = {}) =>
  act(async () => void element.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0, ...init })));
const key = (element: Element, init: KeyboardEventInit) =>
  act(async () => void element.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
const keys = (selection: TableSelection) => selection.cells.map((ref) => ref.rowId + ref.columnId);

describe("DataTable cells", () => {
  it("shows nulls, missing values, booleans and value labels", async () => {
    await renderTable();
    expect(cell("2", "a").textContent).toBe("null");
    expect(cell("2", "a").title).toBe("Valor nulo");
    expect(cell("3", "b").textContent).toBe("null");
    expect(cell("3", "b").title).toBe("");
    expect(cell("1", "b").textContent).toBe("x · Equis");
    expect(cell("1", "c").querySelector(".mv-boolean")?.textContent).toBe("true");
    expect(cell("1", "a").className).toBe("is-number");
  });

  it("selects by click, Shift range and Control toggle", async () => {
    const table = await renderTable();
    await press(cell("2", "b"), { shiftKey: true });
    expect(keys(table.selection())).toEqual(["2b"]);
    await press(cell("1", "a"));
    await press(cell("3", "c"), { shiftKey: true });
    expect(keys(table.selection())).toHaveLength(9);
    await press(cell("2", "b"), { ctrlKey: true });
    expect(keys(table.selection())).toHaveLength(8);
    expect(cell("2", "b").getAttribute("aria-selected")).toBe("false");
    await press(cell("3", "a"), { shiftKey: true });
    // The range runs from the Control-clicked cell, the new anchor.
    expect(keys(table.selection())).toEqual(["2a", "2b", "3a", "3b"]);
  });

  it("selects the page's rows with Control-A, copies with Control-C and clears with Escape", async () => {
    const table = await renderTable();
    const scroll = container.querySelector(".mv-table-scroll")!;
    await press(cell("1", "a"));
    await key(scroll, { key: "a", ctrlKey: true });
    expect(table.selection()).toEqual({ cells: [], rowIds: ["1", "2", "3"] });
    expect(container.querySelectorAll("tr.is-row-selected")).toHaveLength(3);
    await key(scroll, { key: "c", ctrlKey: true });
    expect(table.copies()).toBe(1);
    await key(scroll, { key: "Escape" });
    expect(table.selection()).toEqual(EMPTY_SELECTION);
  });

  it.each([
    ["es", "failed", "Error"],
    ["es", "pending", "Pendiente"],
    ["en", "pending", "Pending"],
    ["es", "blocked", "Sin entradas"],
    // Answered, its answer not yet in the page.
    ["es", "succeeded", "Completada"],
    ["en", "succeeded", "Completed"],
  ] as const)("an empty result cell shows its run state (%s, %s)", async (language, state, shown) => {
    setPreferences({ language });
    await renderTable({ cellStates: { [resultCellKey("2", "a")]: state } });
    expect(cell("2", "a").textContent).toBe(shown);
    // Cells without a state keep the plain null.
    expect(cell("3", "c").textContent).toBe("null");
  });

  it("selects the rows between two row checkboxes with Shift", async () => {
    const table = await renderTable();
    const box = (number: number) => container.querySelector(`[aria-label="Seleccionar fila ${number}"]`) as HTMLInputElement;
    const click = (element: HTMLElement, shiftKey = false) =>
      act(async () => void element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, shiftKey })));
    await click(box(3));
    await click(box(1), true);
    expect([...table.selection().rowIds].sort()).toEqual(["1", "2", "3"]);
    expect(table.selection().cells).toEqual([]);
    // Without Shift a box still toggles its own row only, and becomes the new anchor.
    await click(box(2));
    expect([...table.selection().rowIds].sort()).toEqual(["1", "3"]);
    await click(box(3), true);
    expect([...table.selection().rowIds].sort()).toEqual(["1", "2", "3"]);
  });

  it("ignores pointer selection while busy", async () => {
    const table = await renderTable({ busy: true });
    await press(cell("1", "a"));
    expect(table.selection()).toEqual(EMPTY_SELECTION);
    expect(container.querySelector(".mv-table-loading")?.textContent).toBe("Consultando filas…");
  });
});

describe("DataTable header", () => {
  it("sorts with successive clicks and shows priorities", async () => {
    const table = await renderTable();
    const name = (label: string) => [...container.querySelectorAll(".mv-header-name")].find((element) => element.textContent === label) as HTMLButtonElement;
    await act(async () => name("Alpha").click());
    await act(async () => name("Beta").click());
    expect(table.view().sorting).toEqual([
      { id: "a", desc: false },
      { id: "b", desc: false },
    ]);
    expect([...container.querySelectorAll(".mv-sort-indicator")].map((element) => element.textContent)).toEqual(["↑1", "↑2"]);
    await act(async () => name("Alpha").click());
    await act(async () => name("Alpha").click());
    expect(table.view().sorting).toEqual([{ id: "b", desc: false }]);
  });

  it("resizes by keyboard and pointer within 90 to 800 px", async () => {
    const table = await renderTable();
    const handle = container.querySelector('[aria-label="Ancho de Alpha"]')!;
    await key(handle, { key: "ArrowLeft" });
    expect(table.view().columns.widths.a).toBe(160);
    for (let step = 0; step < 5; step += 1) await key(handle, { key: "ArrowLeft" });
    expect(table.view().columns.widths.a).toBe(90);
    await press(handle, { clientX: 100, pointerId: 1 });
    await act(async () => void handle.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 2000, pointerId: 1 })));
    expect(table.view().columns.widths.a).toBe(800);
    await act(async () => void handle.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerId: 1 })));
    await act(async () => void handle.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: 0, pointerId: 1 })));
    expect(table.view().columns.widths.a).toBe(800);
  });

  it("reorders with the grip's arrow keys by places in the whole order", async () => {
    const table = await renderTable({ hidden: ["h1"] });
    await key(container.querySelector('[aria-label="Reordenar columna Beta"]')!, { key: "ArrowLeft" });
    expect(table.view().columns.order).toEqual(["b", "a", "h1", "c"]);
  });

  it("hides a column from its menu", async () => {
    const table = await renderTable();
    await act(async () => (container.querySelector('[aria-label="Opciones de Gamma"]') as HTMLButtonElement).click());
    const hide = [...container.querySelectorAll('[role="menuitem"]')].find((element) => element.textContent === "Ocultar columna") as HTMLButtonElement;
    await act(async () => hide.click());
    expect(table.view().columns.hidden).toEqual(["c"]);
    expect(container.querySelector('[role="menu"]')).toBeNull();
  });

  it("does not move a column for a drag under 4 px, and Escape cancels a drag without clearing the selection", async () => {
    const table = await renderTable();
    const grip = container.querySelector('[aria-label="Reordenar columna Alpha"]')!;
    const order = table.view().columns.order;
    await press(grip, { clientX: 10, clientY: 10, pointerId: 2 });
    await act(async () => void window.dispatchEvent(new PointerEvent("pointermove", { clientX: 13, clientY: 10, pointerId: 2 })));
    await act(async () => void window.dispatchEvent(new PointerEvent("pointerup", { clientX: 13, clientY: 10, pointerId: 2 })));
    expect(table.view().columns.order).toEqual(order);

    await press(cell("1", "a"));
    await press(grip, { clientX: 10, clientY: 10, pointerId: 3 });
    await act(async () => void window.dispatchEvent(new PointerEvent("pointermove", { clientX: 60, clientY: 10, pointerId: 3 })));
    expect(grip.closest("th")?.className).toBe("is-dragging");
    await key(container.querySelector(".mv-table-scroll")!, { key: "Escape" });
    expect(grip.closest("th")?.className).toBe("");
    expect(keys(table.selection())).toEqual(["1a"]);
    expect(table.view().columns.order).toEqual(order);
  });

  it("drops a dragged column at the position of the header under the pointer, hidden columns counted", async () => {
    const table = await renderTable({ hidden: ["h1"] });
    const grip = container.querySelector('[aria-label="Reordenar columna Alpha"]')!;
    const target = container.querySelector('th[data-reorder-id="c"]')!;
    const original = document.elementFromPoint;
    document.elementFromPoint = () => target;
    try {
      await press(grip, { clientX: 10, clientY: 10, pointerId: 4 });
      await act(async () => void window.dispatchEvent(new PointerEvent("pointermove", { clientX: 200, clientY: 10, pointerId: 4 })));
      expect(target.className).toBe("is-drop-target");
      await act(async () => void window.dispatchEvent(new PointerEvent("pointerup", { clientX: 200, clientY: 10, pointerId: 4 })));
    } finally {
      document.elementFromPoint = original;
    }
    expect(table.view().columns.order).toEqual(["h1", "b", "c", "a"]);
  });
});
