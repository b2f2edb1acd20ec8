// The charts view mounted with a chart being edited: its menus and save form
// close on Escape and on a press outside, without the key reaching the
// explorer (which leaves the charts view on Escape), only one menu is open at
// a time, and a change of kind keeps a configuration the new kind can draw.
import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DatasetInfo, JsonValue, PlotResult } from "../../api/types";
import { setPreferences } from "../../preferences/preferences";
import { container, mountEachTest, root } from "../../test/root";
import { defaultPlotConfig, type PlotConfig } from "../model/config";
import type { PlotsState } from "../workspace/plotsState";
import { PlotWorkspace } from "../workspace/PlotWorkspace";
import { answer, COLUMNS } from "./fixtures";

beforeEach(() => setPreferences({ language: "es", theme: "light" }));
mountEachTest();

const dataset: DatasetInfo = {
  id: "ds1",
  name: "shops.csv",
  sourcePath: "/data/shops.csv",
  columns: COLUMNS.map(({ id, name, kind }) => ({ id, name, kind, dataType: kind === "numeric" ? "DOUBLE" : "VARCHAR" })),
  rowCount: 100,
  revision: "r1",
  typeOverrides: {},
};
const result: PlotResult = answer([
  { d0: "Lima", m0: "4", m1: "4" },
  { d0: "Quito", m0: "3", m1: "3" },
]);

// Escape presses that got past the charts view to the document, as the
// explorer's own listener would see them.
let escapes: KeyboardEvent[] = [];
const record = (event: KeyboardEvent) => {
  if (event.key === "Escape" && !event.defaultPrevented) escapes.push(event);
};
beforeEach(() => {
  escapes = [];
  document.addEventListener("keydown", record);
});
afterEach(() => document.removeEventListener("keydown", record));

let shownPlots: PlotsState | null = null;

function Charts({ draft = defaultPlotConfig("bar", COLUMNS, ["city"]), saved = false }: { draft?: PlotConfig; saved?: boolean }) {
  const [plots, setPlots] = useState<PlotsState>(
    saved
      ? { version: 1, staged: ["city"], draft, saved: [{ id: "p1", name: "Ventas", config: structuredClone(draft), savedAt: "2026-01-01T00:00:00.000Z" }], activeId: "p1" }
      : { version: 1, staged: ["city"], draft, saved: [] },
  );
  shownPlots = plots;
  return (
    <PlotWorkspace
      api={{ queryPlot: async () => result }}
      dataset={dataset}
      filters={[]}
      value={plots as unknown as JsonValue}
      onChange={setPlots}
      onFilter={() => undefined}
      revision={0}
      loadCharts={() => new Promise(() => undefined)}
    />
  );
}

async function mount(draft?: PlotConfig, saved = false) {
  await act(async () => root.render(<Charts draft={draft} saved={saved} />));
  for (let tries = 0; tries < 20 && !container.querySelector(".mv-plot-resize-box"); tries += 1) {
    await act(async () => await new Promise((resolve) => setTimeout(resolve, 50)));
  }
}

const q = <T extends Element = HTMLElement>(selector: string) => container.querySelector<T>(selector);
const summary = (label: string) => [...container.querySelectorAll<HTMLElement>("summary")].find((entry) => (entry.getAttribute("aria-label") ?? entry.textContent) === label)!;
const isOpen = (label: string) => (summary(label).parentElement as HTMLDetailsElement).open;
const press = (target: Element, key = "Escape") => act(async () => target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
const pointerDown = (target: Element) => act(async () => target.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
const click = (target: Element) => act(async () => (target as HTMLElement).click());

describe("the charts view's menus", () => {
  it.each(["Exportar", "Agrupación del eje X", "Cálculo del eje Y"])("%s closes on Escape, which stays in the charts view", async (label) => {
    await mount();
    await click(summary(label));
    expect(isOpen(label)).toBe(true);
    await press(summary(label));
    expect(isOpen(label)).toBe(false);
    expect(escapes).toEqual([]);
    expect(document.activeElement).toBe(summary(label));
  });

  it.each(["Exportar", "Agrupación del eje X", "Cálculo del eje Y"])("%s closes on a press outside it but not inside", async (label) => {
    await mount();
    await click(summary(label));
    await pointerDown(summary(label).parentElement!.querySelector("div")!);
    expect(isOpen(label)).toBe(true);
    await pointerDown(q(".mv-plots-toolbar strong")!);
    expect(isOpen(label)).toBe(false);
  });

  it("keeps one menu open at a time", async () => {
    await mount();
    await click(summary("Cálculo del eje Y"));
    await click(summary("Exportar"));
    expect(isOpen("Exportar")).toBe(true);
    expect(isOpen("Cálculo del eje Y")).toBe(false);
  });

  it("closes the export menu once a format is chosen", async () => {
    await mount();
    await click(summary("Exportar"));
    await click(q('.mv-plot-export button[data-format="csv"]')!);
    expect(isOpen("Exportar")).toBe(false);
  });

  it("closes the statistic menu once a statistic is chosen", async () => {
    await mount();
    await click(summary("Cálculo del eje Y"));
    await click([...container.querySelectorAll(".mv-plot-axis-options button")].find((entry) => entry.textContent === "Suma acumulada")!);
    expect(isOpen("Cálculo del eje Y")).toBe(false);
    expect(summary("Cálculo del eje Y").textContent).toBe("Suma acumulada");
  });

  it("gives up the save form on Escape and stays in the charts view", async () => {
    await mount();
    await click(q(".mv-plot-save")!);
    const name = q<HTMLInputElement>(".mv-plot-save-form input")!;
    expect(name).not.toBeNull();
    await press(name);
    expect(q(".mv-plot-save-form")).toBeNull();
    expect(escapes).toEqual([]);
    expect(document.activeElement).toBe(q(".mv-plot-save"));
  });
});

describe("a change of kind", () => {
  it("turns a sum line into a heat map that counts rows instead of refusing it", async () => {
    await mount({ ...defaultPlotConfig("line", COLUMNS, ["day"]), y: "amount", stat: "sum" });
    const kind = q<HTMLSelectElement>(".mv-plots-title select")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")?.set?.call(kind, "heatmap");
      kind.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(shownPlots?.draft).toMatchObject({ kind: "heatmap", y: "amount", stat: "count" });
    expect(container.textContent).not.toContain("Esta operación necesita una medida numérica.");
  });
});

describe("a switch of the application's theme", () => {
  it.each([
    ["a chart made in the light theme turns dark", { theme: "light", background: "#ffffff" }, { theme: "dark", background: "#202223" }],
    ["a chart on paper stays on paper", { theme: "paper", background: "#faf8f1" }, { theme: "paper", background: "#faf8f1" }],
    ["a chart with its own background keeps it", { theme: "light", background: "#ffeedd" }, { theme: "light", background: "#ffeedd" }],
  ] as const)("%s", async (_name, before, after) => {
    setPreferences({ theme: "light" });
    await mount({ ...defaultPlotConfig("bar", COLUMNS, ["city"]), ...before });
    await act(async () => setPreferences({ theme: "dark" }));
    expect(shownPlots?.draft).toMatchObject(after);
    setPreferences({ theme: "light" });
  });

  it.each([
    ["dark", "light", { theme: "dark", background: "#202223" }, { theme: "light", background: "#ffffff" }, "#ffffff"],
    ["light", "dark", { theme: "light", background: "#FFFFFF" }, { theme: "dark", background: "#202223" }, "#202223"],
  ] as const)("shows a chart made in the %s theme in the %s one it was switched to while the charts were not shown", async (_made, now, before, after, shown) => {
    setPreferences({ theme: now });
    await mount({ ...defaultPlotConfig("bar", COLUMNS, ["city"]), ...before }, true);
    expect(q(".mv-plot-renderer")!.style.background).toBe(shown);
    expect(shownPlots?.draft).toMatchObject(after);
    expect(shownPlots?.saved[0]?.config).toMatchObject(after);
    expect(q(".mv-plot-save")!.textContent).toBe("Guardado ✓");
    setPreferences({ theme: "light" });
  });

  it("takes the saved chart along when the chart being edited was saved as it is", async () => {
    await mount({ ...defaultPlotConfig("bar", COLUMNS, ["city"]), theme: "light", background: "#ffffff" }, true);
    expect(q(".mv-plot-save")!.textContent).toBe("Guardado ✓");
    await act(async () => setPreferences({ theme: "dark" }));
    expect(shownPlots?.saved[0]?.config).toMatchObject({ theme: "dark", background: "#202223" });
    expect(q(".mv-plot-save")!.textContent).toBe("Guardado ✓");
  });
});
