import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Bin, ColumnStatistics, DistributionResult } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { CategoryBars } from "./CategoryBars";
import { SamplingControl } from "./SamplingControl";
import { VariableStatistics } from "./VariableStatistics";


beforeEach(() => {
  setPreferences({ language: "es" });
});

mountEachTest();


const render = (element: React.ReactNode) => act(async () => root.render(element));
const all = (css: string) => [...container.querySelectorAll<HTMLElement>(css)];

const result = (patch: Partial<DistributionResult> = {}): DistributionResult => ({
  variables: [],
  selectedCount: 10,
  totalRows: 100_000,
  analyzedRows: 50_000,
  sampled: true,
  automaticRows: 200_000,
  ...patch,
});

describe("SamplingControl", () => {
  it("offers presets below the row count, the capped automatic count and a custom size", async () => {
    const onChange = vi.fn();
    await render(<SamplingControl value={{ mode: "auto" }} result={result()} busy={false} totalRows={100_000} onChange={onChange} />);
    expect(all(".mv-sampling-options button").map((b) => b.textContent)).toEqual([
      "Automático100.000",
      "10.000",
      "50.000",
      "Todas · exacto100.000",
    ]);
    expect(container.querySelector(".mv-sampling-status")?.textContent).toBe("Muestra · 50.000 / 100.000");
    expect(container.querySelector(".mv-sampling-hint")?.textContent).toBe("Los conteos de los gráficos corresponden a la muestra.");
    await act(async () => all(".mv-sampling-options button")[2].click());
    expect(onChange).toHaveBeenLastCalledWith({ mode: "rows", rows: 50_000 });

    const input = container.querySelector<HTMLInputElement>(".mv-sampling-menu input")!;
    for (const [text, calls] of [["0", 1], ["5000001", 1], ["2.5", 1], ["25000", 2]] as const) {
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        setter.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => container.querySelector<HTMLFormElement>(".mv-sampling-menu form")!.requestSubmit());
      expect(onChange).toHaveBeenCalledTimes(calls);
    }
    expect(onChange).toHaveBeenLastCalledWith({ mode: "rows", rows: 25_000 });
  });

  it.each<[string, Partial<DistributionResult> | null, boolean, string]>([
    ["before any result", null, false, "Preparando…"],
    ["while busy", {}, true, "Actualizando…"],
    ["deferred remote analysis", { deferredReason: "remote_source" }, false, "Remoto · análisis en pausa"],
    ["exact", { sampled: false, analyzedRows: 1234 }, false, "Exacto · 1234"],
  ])("status %s", async (_name, patch, busy, expected) => {
    await render(
      <SamplingControl value={{ mode: "full" }} result={patch ? result(patch) : null} busy={busy} totalRows={1234} onChange={() => undefined} />,
    );
    expect(container.querySelector(".mv-sampling-status")?.textContent).toBe(expected);
  });

  it("adds the no-matches hint when the sample holds no selected row", async () => {
    await render(<SamplingControl value={{ mode: "auto" }} result={result({ selectedCount: 0 })} busy={false} totalRows={100_000} onChange={() => undefined} />);
    expect(container.querySelector(".mv-sampling-hint")?.textContent).toContain("Sin coincidencias en la muestra");
  });
});

const statistics = (patch: Partial<ColumnStatistics> = {}): ColumnStatistics => ({
  count: 1000,
  missing: 5,
  distinct: 900,
  min: "0",
  p25: "25",
  median: "50",
  mean: "50.5",
  p75: "75",
  max: "100",
  ...patch,
});

describe("VariableStatistics", () => {
  const column = { id: "x", name: "precio", kind: "numeric" as const };

  it("sets a quantile filter and shows it pressed when it is the column's filter", async () => {
    const onFilter = vi.fn();
    await render(
      <VariableStatistics statistics={statistics()} backgroundStatistics={undefined} column={column} busy={false} filtered={false} filter={{ kind: "numeric", column: "x", min: 25, max: 75 }} onFilter={onFilter} />,
    );
    const quantiles = all(".mv-quantile");
    expect(quantiles.map((q) => q.getAttribute("aria-label"))).toEqual([
      "Filtrar precio por Mín – P25",
      "Filtrar precio por P25 – P75",
      "Filtrar precio por P75 – Máx",
    ]);
    expect(quantiles.map((q) => q.getAttribute("aria-pressed"))).toEqual(["false", "true", "false"]);
    await act(async () => quantiles[2].click());
    expect(onFilter).toHaveBeenCalledWith({ kind: "numeric", column: "x", min: 75, max: 100 });
    expect(container.querySelector(".mv-statistics-counts")?.textContent).toBe("1000 válidos5 vacíos900 distintos");
  });

  it("under filters takes ranges from all rows and disables them until those are known", async () => {
    await render(
      <VariableStatistics statistics={statistics()} backgroundStatistics={undefined} column={column} busy={false} filtered filter={null} onFilter={() => undefined} />,
    );
    expect(all(".mv-quantile").every((q) => (q as HTMLButtonElement).disabled)).toBe(true);
    expect(container.querySelector(".mv-statistics-scope")?.textContent).toBe("Filas filtradas · gris: todas las filas");
  });

  it("says it is calculating while busy", async () => {
    await render(<VariableStatistics statistics={statistics()} backgroundStatistics={undefined} column={column} busy filtered={false} filter={null} onFilter={() => undefined} />);
    expect(container.textContent).toBe("Calculando estadísticas…");
  });
});

describe("CategoryBars", () => {
  const bins: Bin[] = Array.from({ length: 10 }, (_, index) => ({
    value: String(index + 1),
    background: 100 - index,
    foreground: 10 - index,
    rBackground: (100 - index) / 1000,
    rForeground: (10 - index) / 100,
  }));
  bins.push({ value: null, background: 500, foreground: 1, rBackground: 0.5, rForeground: 0.01 });

  it("shows eight bars, the missing bin last and disabled, and toggles a value", async () => {
    const onToggle = vi.fn();
    const onExpand = vi.fn();
    await render(
      <CategoryBars bins={bins} filter={{ kind: "categorical", column: "c", selected: ["2"] }} relative={false} sortMode="everything" analyzedRows={1000} hasSelection expanded={false} search="" onExpand={onExpand} onToggle={onToggle} valueLabels={{ "1": "Sí" }} missingValues={["1"]} />,
    );
    const bars = all(".mv-category-bar");
    expect(bars).toHaveLength(8);
    expect(bars[0].querySelector(".mv-bar-label")?.textContent).toBe("1 · Sí");
    expect(bars[0].title).toBe("1 · Sí · Selección: 10 (10,0%) · Total: 100 · Valor perdido según SPSS");
    expect(bars[1].getAttribute("aria-pressed")).toBe("true");
    expect(container.querySelector(".mv-category-more")?.textContent).toBe("Ver 11 valores");
    await act(async () => bars[1].click());
    expect(onToggle).toHaveBeenCalledWith("2");
    await act(async () => container.querySelector<HTMLButtonElement>(".mv-category-more")!.click());
    expect(onExpand).toHaveBeenCalled();
  });

  it("expanded shows all with the missing bin disabled at the end; relative mode shows shares", async () => {
    await render(
      <CategoryBars bins={bins} filter={null} relative sortMode="everything" analyzedRows={1000} hasSelection={false} expanded search="" onExpand={() => undefined} onToggle={() => undefined} />,
    );
    const bars = all(".mv-category-bar");
    expect(bars).toHaveLength(11);
    expect((bars[10] as HTMLButtonElement).disabled).toBe(true);
    expect(bars[10].querySelector(".mv-bar-label")?.textContent).toBe("(vacío)");
    expect(bars[0].querySelector(".mv-bar-value")?.textContent).toBe("10,0%");
    expect(container.querySelector(".mv-bar-background")).toBeNull();
    expect(container.querySelector(".mv-category-more")?.textContent).toBe("Mostrar menos");
  });

  it.each([
    ["es", "Baja · Selección: 12.661 (12,7%) · Total: 99.700", "Nula · Selección: 0 (0,0%) · Total: 300", "12,7%"],
    ["en", "Baja · Selection: 12,661 (12.7%) · Total: 99,700", "Nula · Selection: 0 (0.0%) · Total: 300", "12.7%"],
  ] as const)("writes shares in the interface's locale (%s)", async (language, low, none, shown) => {
    setPreferences({ language });
    const shares: Bin[] = [
      { value: "Baja", background: 99_700, foreground: 12_661, rBackground: 0.997, rForeground: 0.12661 },
      { value: "Nula", background: 300, foreground: 0, rBackground: 0.003, rForeground: 0 },
    ];
    await render(
      <CategoryBars bins={shares} filter={null} relative sortMode="everything" analyzedRows={100_000} hasSelection expanded search="" onExpand={() => undefined} onToggle={() => undefined} />,
    );
    const bars = all(".mv-category-bar");
    expect(bars.map((bar) => bar.title)).toEqual([low, none]);
    expect(bars[0].querySelector(".mv-bar-value")?.textContent).toBe(shown);
  });

  it("a search with no match says so", async () => {
    await render(
      <CategoryBars bins={bins} filter={null} relative={false} sortMode="everything" analyzedRows={1000} hasSelection={false} expanded={false} search="zz" onExpand={() => undefined} onToggle={() => undefined} />,
    );
    expect(container.querySelector(".mv-category-empty")?.textContent).toBe("Sin valores que coincidan");
    expect(container.querySelector(".mv-category-more")).toBeNull();
  });
});
