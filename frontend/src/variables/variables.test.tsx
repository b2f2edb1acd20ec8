import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferences } from "../preferences/preferences";
import { foldSearchText } from "./foldSearchText";
import { VariableChecklist } from "./VariableChecklist";
import { menuPosition, VariableMenu } from "./VariableMenu";
import { pickerPlacement, VariablePicker } from "./VariablePicker";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  localStorage.clear();
  setPreferences({ language: "es" });
  container = document.createElement("div");
  container.className = "mv-explorer";
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const columns = [
  { id: "e", name: "Energía" },
  { id: "c", name: "Ciudad" },
  { id: "p", name: "PAÍS" },
];

const rect = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;

const type = (input: HTMLInputElement, text: string) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
    setter?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });

const key = (target: Element, name: string) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  });

describe("foldSearchText", () => {
  it.each([
    ["Energía", "energia"],
    ["PAÍS", "pais"],
    ["Ñandú", "nandu"],
    ["already", "already"],
  ])("%s folds to %s", (text, folded) => {
    expect(foldSearchText(text)).toBe(folded);
  });
});

describe("placement", () => {
  it.each([
    ["below the trigger", rect(100, 50, 80, 20), { top: 75, left: 100 }],
    ["near the bottom right corner", rect(1400, 880, 30, 20), { top: 900 - 365, left: 1440 - 306 }],
    ["never above or left of the 8 px edge", rect(-20, 0, 30, 0), { top: 8, left: 8 }],
  ])("a menu %s", (_label, trigger, expected) => {
    expect(menuPosition(trigger, 1440, 900)).toEqual(expected);
  });

  it("a popup at least 260 px wide, inside the window", () => {
    expect(pickerPlacement(rect(1300, 100, 120, 30), 1440, 900)).toEqual({ width: 260, top: 134, left: 1440 - 260 - 8 });
    expect(pickerPlacement(rect(10, 890, 400, 30), 300, 900)).toEqual({ width: 284, top: 900 - 288, left: 8 });
  });
});

describe("VariableMenu", () => {
  it("opens inside the explorer, focuses its first button and closes with Escape or a press outside", async () => {
    await act(async () =>
      root.render(
        <VariableMenu label="Tipo" title="Cambiar tipo">
          {(close) => (
            <button type="button" onClick={close}>
              Número
            </button>
          )}
        </VariableMenu>,
      ),
    );
    const trigger = container.querySelector(".mv-variable-menu-trigger") as HTMLButtonElement;
    expect(trigger.getAttribute("aria-haspopup")).toBe("dialog");
    await act(async () => trigger.click());
    const menu = container.querySelector(".mv-variable-menu") as HTMLElement;
    expect(menu.getAttribute("role")).toBe("dialog");
    expect(menu.getAttribute("aria-label")).toBe("Cambiar tipo");
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    expect(document.activeElement?.textContent).toBe("Número");
    const other = vi.fn();
    window.addEventListener("keydown", other);
    await key(menu, "Escape");
    window.removeEventListener("keydown", other);
    expect(other).not.toHaveBeenCalled();
    expect(container.querySelector(".mv-variable-menu")).toBeNull();
    expect(document.activeElement).toBe(trigger);
    await act(async () => trigger.click());
    await act(async () => document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(container.querySelector(".mv-variable-menu")).toBeNull();
    await act(async () => trigger.click());
    await act(async () => (container.querySelector(".mv-variable-menu button") as HTMLButtonElement).click());
    expect(container.querySelector(".mv-variable-menu")).toBeNull();
  });

  it("shows no menu outside an explorer", async () => {
    container.className = "";
    await act(async () => root.render(<VariableMenu label="⋯" title="Opciones">{() => <button type="button">x</button>}</VariableMenu>));
    await act(async () => (container.querySelector(".mv-variable-menu-trigger") as HTMLButtonElement).click());
    expect(document.querySelector(".mv-variable-menu")).toBeNull();
  });
});

describe("VariablePicker", () => {
  const popup = () => document.body.querySelector(".mv-variable-picker-popup") as HTMLElement | null;

  async function renderPicker(onChange = vi.fn(), value = "c") {
    await act(async () =>
      root.render(<VariablePicker columns={columns} value={value} onChange={onChange} label="Eje X" placeholder="Elige" emptyLabel="Ninguna" />),
    );
    return container.querySelector(".mv-variable-picker-trigger") as HTMLButtonElement;
  }

  it("finds accented names without accents, chooses with Enter and returns the focus", async () => {
    const onChange = vi.fn();
    const trigger = await renderPicker(onChange);
    expect(trigger.textContent).toBe("Ciudad⌄");
    await key(trigger, "ArrowDown");
    const field = popup()?.querySelector("input") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect(popup()?.querySelector(".mv-variable-picker-count")?.textContent).toBe("4 opciones");
    await type(field, "pais");
    expect([...popup()!.querySelectorAll("[role=option]")].map((node) => node.textContent)).toEqual(["PAÍS"]);
    await key(field, "Enter");
    expect(onChange).toHaveBeenCalledWith("p");
    expect(popup()).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("moves the active option with the arrows and marks the selected one", async () => {
    const onChange = vi.fn();
    const trigger = await renderPicker(onChange);
    await act(async () => trigger.click());
    const field = popup()?.querySelector("input") as HTMLInputElement;
    expect(popup()?.querySelector('[aria-selected="true"]')?.textContent).toBe("Ciudad✓");
    await key(field, "ArrowDown");
    await key(field, "ArrowDown");
    await key(field, "ArrowDown");
    await key(field, "ArrowDown");
    await key(field, "ArrowUp");
    await key(field, "Enter");
    expect(onChange).toHaveBeenCalledWith("c");
  });

  it("counts one matching option in the singular", async () => {
    const trigger = await renderPicker(vi.fn());
    await act(async () => trigger.click());
    await type(popup()?.querySelector("input") as HTMLInputElement, "pais");
    expect(popup()?.querySelector(".mv-variable-picker-count")?.textContent).toBe("1 opción");
    setPreferences({ language: "en" });
    await type(popup()?.querySelector("input") as HTMLInputElement, "pai");
    expect(popup()?.querySelector(".mv-variable-picker-count")?.textContent).toBe("1 option");
    setPreferences({ language: "es" });
  });

  it("shows the no-match text with 0 options and Enter does nothing", async () => {
    const onChange = vi.fn();
    const trigger = await renderPicker(onChange);
    await act(async () => trigger.click());
    const field = popup()?.querySelector("input") as HTMLInputElement;
    await type(field, "zzz");
    expect(popup()?.textContent).toContain("No hay variables que coincidan");
    expect(popup()?.querySelector(".mv-variable-picker-count")?.textContent).toBe("0 opciones");
    await key(field, "Enter");
    expect(onChange).not.toHaveBeenCalled();
    expect(popup()).not.toBeNull();
    await key(field, "Escape");
    expect(popup()).toBeNull();
  });

  it("names the closed button after its caption and the current choice", async () => {
    const trigger = await renderPicker();
    expect(trigger.getAttribute("aria-label")).toBe("Eje X: Ciudad");
    const empty = await renderPicker(vi.fn(), "");
    expect(empty.getAttribute("aria-label")).toBe("Eje X: Ninguna");
  });

  it("offers the empty option first and closes on a press outside", async () => {
    const onChange = vi.fn();
    const trigger = await renderPicker(onChange, "");
    expect(trigger.textContent).toBe("Ninguna⌄");
    await act(async () => trigger.click());
    expect(popup()?.querySelector("[role=option]")?.textContent).toBe("Ninguna✓");
    await act(async () => (popup()!.querySelectorAll("[role=option]")[1] as HTMLElement).click());
    expect(onChange).toHaveBeenCalledWith("e");
    await act(async () => trigger.click());
    await act(async () => document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
    expect(popup()).toBeNull();
  });
});

describe("VariableChecklist", () => {
  it("appends and removes ids and disables unchecked boxes once the maximum is reached", async () => {
    const onChange = vi.fn();
    const render = (value: string[]) =>
      act(async () => root.render(<VariableChecklist columns={columns} value={value} onChange={onChange} label="Columnas" maxSelected={2} />));
    await render(["c"]);
    const boxes = () => [...container.querySelectorAll<HTMLInputElement>("input[type=checkbox]")];
    await act(async () => boxes()[0].click());
    expect(onChange).toHaveBeenLastCalledWith(["c", "e"]);
    await render(["c", "e"]);
    expect(boxes().map((box) => box.disabled)).toEqual([false, false, true]);
    await act(async () => boxes()[1].click());
    expect(onChange).toHaveBeenLastCalledWith(["e"]);
    expect(container.querySelector(".mv-variable-checklist-count")?.textContent).toBe("2 seleccionadas · 3 resultados");
    const search = container.querySelector("input[type=search]") as HTMLInputElement;
    expect(search.getAttribute("aria-label")).toBe("Columnas · Buscar variables");
    await type(search, "ENERGIA");
    expect(container.querySelector(".mv-variable-checklist-count")?.textContent).toBe("2 seleccionadas · 1 resultado");
    await type(search, "x");
    expect(container.textContent).toContain("No hay variables que coincidan");
  });
});
