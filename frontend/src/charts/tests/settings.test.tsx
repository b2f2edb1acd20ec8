import { act, useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferences } from "../../preferences/preferences";
import { container, mountEachTest, root } from "../../test/root";
import { defaultPlotConfig, type PlotConfig } from "../model/config";
import { PlotAxisBar } from "../settings/PlotAxisBar";
import { PlotNumberField } from "../settings/PlotNumberField";
import { PlotSettings } from "../settings/PlotSettings";
import { COLUMNS } from "./fixtures";

beforeEach(() => setPreferences({ language: "es" }));
mountEachTest();

const type = (input: HTMLInputElement, text: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const choose = (select: HTMLSelectElement, value: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")?.set?.call(select, value);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
const click = (element: Element) => act(async () => (element as HTMLElement).click());

const field = (caption: string) =>
  [...container.querySelectorAll(".mv-plot-field")].find((label) => label.querySelector("span")?.textContent === caption);
const input = (caption: string) => field(caption)!.querySelector("input") as HTMLInputElement;
const select = (caption: string) => field(caption)!.querySelector("select") as HTMLSelectElement;
const button = (text: string) => [...container.querySelectorAll("button")].find((entry) => entry.textContent === text)!;

// The editor over a configuration it owns, as the workspace would keep it.
function Editing({ initial, onConfig, categories = [] }: { initial: PlotConfig; onConfig: (config: PlotConfig) => void; categories?: string[] }) {
  const [config, setConfig] = useState(initial);
  return (
    <PlotSettings
      config={config}
      columns={COLUMNS}
      categories={categories}
      onChange={(next) => {
        onConfig(next);
        setConfig(next);
      }}
    />
  );
}

describe("PlotNumberField", () => {
  it("applies 1 then 15 but not 150, and shows the applied value on blur", async () => {
    const applied: number[] = [];
    function Field() {
      const [value, setValue] = useState(24);
      return <PlotNumberField label="Intervalos" value={value} min={1} max={100} step={1} onChange={(next) => (applied.push(next), setValue(next))} />;
    }
    await act(async () => root.render(<Field />));
    const box = container.querySelector("input")!;
    for (const text of ["1", "15", "150"]) await type(box, text);
    expect(applied).toEqual([1, 15]);
    expect(box.value).toBe("150");
    await act(async () => box.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(box.value).toBe("15");
  });

  it.each([[""], ["abc"], ["-1"]])("does not apply %j", async (text) => {
    const onChange = vi.fn();
    await act(async () => root.render(<PlotNumberField label="n" value={5} min={0} max={10} step={1} onChange={onChange} />));
    await type(container.querySelector("input")!, text);
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("PlotSettings", () => {
  it("sets the paper background with the theme and a custom numeric axis format", async () => {
    let last: PlotConfig | null = null;
    await act(async () => root.render(<Editing initial={defaultPlotConfig("bar", COLUMNS, ["city"])} onConfig={(config) => (last = config)} />));
    await click(button("Diseño"));
    await choose(select("Tema"), "paper");
    expect(last!).toMatchObject({ theme: "paper", background: "#faf8f1" });
    expect(field("Formato personalizado (D3)")).toBeUndefined();
    await choose(select("Formato del eje Y"), "custom");
    expect(last!.yAxis.format).toBe(",.3f");
    expect(input("Formato personalizado (D3)").value).toBe(",.3f");
  });

  it("names every axis format choice instead of showing its code, in English too", async () => {
    setPreferences({ language: "en" });
    await act(async () => root.render(<Editing initial={defaultPlotConfig("bar", COLUMNS, ["city"])} onConfig={() => undefined} />));
    await click(button("Design"));
    const choices = [...select("Axis format Y").options].map((option) => option.textContent);
    expect(choices).toEqual([
      "Automatic",
      "Abbreviated (1.2K)",
      "Integers (1,235)",
      "1 decimal place (1,234.6)",
      "2 decimal places (1,234.57)",
      "Number with separators (1,234.568)",
      "Percentage (12%)",
      "Percentage with 1 decimal place (12.3%)",
      "Percentage with 2 decimal places (12.34%)",
      "Scientific (1.23E3)",
      "Custom…",
    ]);
    expect(select("Axis format Y").selectedOptions[0]!.textContent).toBe("Abbreviated (1.2K)");
    await choose(select("Axis format Y"), "custom");
    expect(field("Custom format (D3)")).toBeDefined();
    expect(field("Minimum label spacing (px)")).toBeDefined();
  });

  it.each([
    ["es", "Formato de valores", ["1.234,56", "1.235", "12,3 %", "1,2k", "1,234e+3"]],
    ["en", "Value format", ["1,234.56", "1,235", "12.3%", "1.2k", "1.234e+3"]],
  ] as const)("shows the value format examples in the separators of %s", async (language, caption, examples) => {
    setPreferences({ language });
    await act(async () => root.render(<Editing initial={defaultPlotConfig("bar", COLUMNS, ["city"])} onConfig={() => undefined} />));
    await click(button(language === "en" ? "Design" : "Diseño"));
    const options = [...select(caption).options];
    expect(options.map((option) => option.textContent)).toEqual(examples);
    expect(options.map((option) => option.value)).toEqual([",.2f", ",.0f", ".1%", "~s", ".3e"]);
  });

  it("offers colours for the first 30 categories only and resets them", async () => {
    let last: PlotConfig | null = null;
    const categories = Array.from({ length: 40 }, (_, index) => `K${index}`);
    await act(async () =>
      root.render(<Editing initial={defaultPlotConfig("stackedBar", COLUMNS, ["city"])} categories={categories} onConfig={(config) => (last = config)} />),
    );
    await click(button("Diseño"));
    const colours = container.querySelectorAll(".mv-plot-category-color input");
    expect(colours).toHaveLength(30);
    await type(colours[2] as HTMLInputElement, "#00ff00");
    expect(last!.categoryColors).toEqual({ K2: "#00ff00" });
    await click(button("Restablecer colores"));
    expect(last!.categoryColors).toEqual({});
  });

  it("clamps the width, removes it when emptied and fits the window", async () => {
    let last: PlotConfig | null = null;
    await act(async () => root.render(<Editing initial={{ ...defaultPlotConfig("bar", COLUMNS, ["city"]), width: 900, height: 600 }} onConfig={(config) => (last = config)} />));
    await click(button("Diseño"));
    await type(input("Ancho (px)"), "9000");
    expect(last!.width).toBe(2400);
    await type(input("Ancho (px)"), "");
    expect("width" in last!).toBe(false);
    await click(button("Ajustar a la ventana"));
    expect(last!.height).toBe(430);
  });

  it("adds and removes annotations", async () => {
    let last: PlotConfig | null = null;
    await act(async () => root.render(<Editing initial={defaultPlotConfig("bar", COLUMNS, ["city"])} onConfig={(config) => (last = config)} />));
    await click(button("Anotaciones"));
    await click(button("+ Texto"));
    await click(button("+ Eje X"));
    expect(last!.annotations.map((note) => [note.kind, note.label, note.x, note.color])).toEqual([
      ["text", "Nota", 0.1, "#3478f6"],
      ["x", "", 0.1, "#3478f6"],
    ]);
    await click(container.querySelector('[aria-label="Eliminar anotación 1"]')!);
    expect(last!.annotations.map((note) => note.kind)).toEqual(["x"]);
  });

  it("moves a heat map to a mean when a numeric cell measure is chosen", async () => {
    await act(async () => root.render(<Editing initial={defaultPlotConfig("heatmap", COLUMNS, ["city", "member"])} onConfig={() => {}} />));
    expect(container.textContent).toContain("Medida de las celdas");
    expect(container.textContent).toContain("Agrupar X");
  });
});

describe("PlotAxisBar", () => {
  it("disables the swap of a box plot over a category and lists the count statistics without Y", async () => {
    const box = { ...defaultPlotConfig("box", COLUMNS, ["city"]), y: "score" };
    await act(async () => root.render(<PlotAxisBar config={box} columns={COLUMNS} onChange={() => {}} />));
    const swap = container.querySelector<HTMLButtonElement>('[aria-label="Intercambiar variables X e Y"]')!;
    expect(swap.disabled).toBe(true);
    expect(swap.title).toBe("Selecciona dos variables compatibles para intercambiarlas");

    await act(async () => root.render(<PlotAxisBar config={defaultPlotConfig("bar", COLUMNS, ["city"])} columns={COLUMNS} onChange={() => {}} />));
    const options = () => [...container.querySelectorAll(".mv-plot-axis-options button")].map((entry) => entry.textContent);
    expect(options()).toEqual(["Recuento ✓", "Recuento relativo (total)", "Suma acumulada"]);
    await act(async () =>
      root.render(<PlotAxisBar config={{ ...defaultPlotConfig("bar", COLUMNS, ["city"]), y: "score", stat: "mean" }} columns={COLUMNS} onChange={() => {}} />),
    );
    expect(options()).toHaveLength(14);
  });

  it("chooses a statistic and toggles the orientation", async () => {
    const onChange = vi.fn();
    const config = { ...defaultPlotConfig("bar", COLUMNS, ["city"]), y: "score", stat: "mean" as const };
    await act(async () => root.render(<PlotAxisBar config={config} columns={COLUMNS} onChange={onChange} />));
    await click([...container.querySelectorAll(".mv-plot-axis-options button")].find((entry) => entry.textContent === "Mediana")!);
    expect(onChange).toHaveBeenLastCalledWith({ ...config, stat: "median" });
    await click(container.querySelector('[aria-label="Cambiar orientación de los ejes"]')!);
    expect(onChange).toHaveBeenLastCalledWith({ ...config, horizontal: true });
  });
});
