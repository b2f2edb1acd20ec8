import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferences } from "../../preferences/preferences";
import { container, mountEachTest, root } from "../../test/root";
import { defaultPlotConfig, type PlotConfig } from "../model/config";
import { bandLabels } from "../builder/format";
import { formatPivotValue, pivotCountsWholeNumbers, pivotDimensionText, pivotModel, sortedRowKeys } from "../pivot/pivotModel";
import { PivotTable } from "../pivot/PivotTable";
import { answer, COLUMNS } from "./fixtures";

beforeEach(() => setPreferences({ language: "es" }));
mountEachTest();

const pivot = (patch: Partial<PlotConfig> = {}): PlotConfig => ({
  ...defaultPlotConfig("table", COLUMNS),
  tableRows: ["city"],
  tableColumns: [],
  tableValues: ["score"],
  stat: "mean",
  ...patch,
});

const cities = (count: number) => Array.from({ length: count }, (_, index) => ({ d0: `C${index + 1}`, m0: String(index + 1), m1: "2" }));
const texts = (selector: string) => [...container.querySelectorAll(selector)].map((element) => element.textContent);
const click = (element: Element) => act(async () => (element as HTMLElement).click());

describe("PivotTable", () => {
  it("pages rows and shows totals from the totals results", async () => {
    const config = pivot({ pageSize: 5, showTotals: true });
    const totals = {
      rows: answer(cities(12).map((row) => ({ ...row, m0: String(Number(row.m0) * 10) }))),
      columns: answer([{ m0: "6.5", m1: "24" }]),
      grand: answer([{ m0: "6.5", m1: "24" }]),
    };
    await act(async () => root.render(<PivotTable config={config} result={answer(cities(12))} columns={COLUMNS} totals={totals} onPick={() => {}} />));
    expect(texts("tbody .mv-pivot-index")).toEqual(["1", "2", "3", "4", "5"]);
    expect(texts("thead th")).toEqual(["#", "City", "Score", "Total Score"]);
    expect(texts("tbody tr:first-child td.mv-pivot-total")).toEqual(["10,00"]);
    expect(texts("tfoot td.mv-pivot-total")).toEqual(["6,50", "6,50"]);
    expect(container.querySelector(".mv-pivot-note")?.textContent).toContain("las medias y medianas no se suman");
    expect(container.textContent).toContain("12 grupos de filas · 1 grupo de columnas");
    const [back, forward] = [...container.querySelectorAll<HTMLButtonElement>(".mv-pivot-pager button")];
    expect(back!.disabled).toBe(true);
    await click(forward!);
    await click(forward!);
    expect(texts("tbody .mv-pivot-index")).toEqual(["11", "12"]);
    expect(forward!.disabled).toBe(true);
    expect(container.textContent).toContain("3 / 3");
  });

  it("pages 31 column groups 30 at a time and filters on a cell click", async () => {
    const rows = Array.from({ length: 31 }, (_, index) => ({ d0: "Lima", d1: `N${index}`, m0: "1", m1: "1" }));
    const onPick = vi.fn();
    const config = pivot({ tableColumns: ["note"] });
    await act(async () => root.render(<PivotTable config={config} result={answer(rows)} columns={COLUMNS} totals={null} onPick={onPick} />));
    expect(container.querySelectorAll("tbody td .mv-pivot-value")).toHaveLength(30);
    const pagers = container.querySelectorAll(".mv-pivot-pager");
    expect(pagers).toHaveLength(2);
    await click(pagers[1]!.querySelectorAll("button")[1]!);
    expect(container.querySelectorAll("tbody td .mv-pivot-value")).toHaveLength(1);
    await click(container.querySelector("tbody .mv-pivot-value")!);
    expect(onPick).toHaveBeenCalledWith(rows[30]);
  });

  it("shows one Filas column without value columns, and no clicks with links off", async () => {
    const config = pivot({ tableValues: [], linkFilters: false });
    await act(async () => root.render(<PivotTable config={config} result={answer(cities(2))} columns={COLUMNS} totals={null} onPick={() => {}} />));
    expect(texts("thead th")).toEqual(["#", "City", "Filas"]);
    expect([...container.querySelectorAll<HTMLButtonElement>(".mv-pivot-value")].every((button) => button.disabled)).toBe(true);
    expect(container.querySelectorAll(".mv-pivot-pager")).toHaveLength(1);
  });

  it("sorts by a value column, descending first, missing values last", async () => {
    const rows = [
      { d0: "A", m0: "2" },
      { d0: "B", m0: null },
      { d0: "C", m0: "9" },
    ];
    await act(async () => root.render(<PivotTable config={pivot()} result={answer(rows)} columns={COLUMNS} totals={null} onPick={() => {}} />));
    const header = container.querySelector(".mv-pivot-sort")!;
    await click(header);
    expect(texts("tbody th")).toEqual(["C", "A", "B"]);
    expect(header.textContent).toBe("Score ↓");
    await click(header);
    expect(texts("tbody th")).toEqual(["B", "A", "C"]);
  });
});

describe("pivot values", () => {
  it.each([
    [null, ",.2f", "—"],
    ["abc", ",.2f", "—"],
    ["1152921504606846976", ",.2f", "1152921504606846976"],
    ["1234.5", ",.2f", "1234,50"],
    ["1234.5", ",.0f", "1235"],
    ["0.123", ".1%", "12,3\u00a0%"],
    ["1234", "~s", "1,2\u00a0mil"],
  ])("%s with %s shows %s", (value, format, shown) => {
    expect(formatPivotValue(value, format, "es-ES")).toBe(shown);
  });

  it.each<[string, Partial<PlotConfig>, boolean]>([
    ["a row count without value columns", { tableValues: [], stat: "mean" }, true],
    ["a count of a column", { stat: "count" }, true],
    ["valid values", { stat: "valid" }, true],
    ["distinct values", { stat: "distinct" }, true],
    ["a count of one value", { stat: "countWhere" }, true],
    ["a mean", { stat: "mean" }, false],
    ["a sum", { stat: "sum" }, false],
    ["a share of one value", { stat: "percentWhere" }, false],
  ])("%s counts in whole numbers: %s", (_name, patch, whole) => {
    expect(pivotCountsWholeNumbers(pivot(patch))).toBe(whole);
  });

  it("shows counts without decimals in the cells and totals of either language", async () => {
    const config = pivot({ tableValues: [], showTotals: true });
    const rows = [{ d0: "Lima", m0: "3242", m1: "3242" }, { d0: "Cusco", m0: "324", m1: "324" }];
    const totals = { rows: answer(rows), columns: answer([{ m0: "3566", m1: "3566" }]), grand: answer([{ m0: "3566", m1: "3566" }]) };
    const draw = () => act(async () => root.render(<PivotTable config={config} result={answer(rows)} columns={COLUMNS} totals={totals} onPick={() => {}} />));
    await draw();
    expect(texts("tbody .mv-pivot-text")).toEqual(["3242", "324"]);
    expect(texts("tfoot td.mv-pivot-total")).toEqual(["3566", "3566"]);
    setPreferences({ language: "en" });
    await draw();
    expect(texts("tbody .mv-pivot-text")).toEqual(["3,242", "324"]);
    // A mean keeps its two decimals.
    await act(async () => root.render(<PivotTable config={pivot()} result={answer([{ d0: "Lima", m0: "3242", m1: "1" }])} columns={COLUMNS} totals={null} onPick={() => {}} />));
    expect(texts("tbody .mv-pivot-text")).toEqual(["3,242.00"]);
  });

  it("keeps the result order without a sort", () => {
    const model = pivotModel(pivot(), answer(cities(3)), null);
    expect(sortedRowKeys(model, null)).toEqual(['["C1"]', '["C2"]', '["C3"]']);
    expect(model.largest).toBe(3);
  });
});

describe("binned number labels", () => {
  // Bins of a numeric column as the backend answers them: each group's start
  // and end, as doubles with all their digits.
  const bins = [
    [169.96249999999998, 593.0437499999999],
    [593.0437499999999, 1016.1249999999999],
    [1016.1249999999999, 1439.20625],
  ] as const;
  const binned = bins.map(([start, end], index) => ({ d0: start, d0End: end, m0: String(index + 1), m1: "1" }));
  const byScore = (binLabel: "range" | "start" | "end", format = "auto") =>
    pivot({ tableRows: ["score"], tableValues: [], xAxis: { ...pivot().xAxis, binLabel, format } });

  it.each<["range" | "start" | "end", string, "es" | "en", string[]]>([
    ["range", "auto", "es", ["170–593", "593–1k", "1k–1,4k"]],
    ["range", "auto", "en", ["170–593", "593–1k", "1k–1.4k"]],
    ["start", "auto", "es", ["170", "593", "1k"]],
    ["end", "auto", "en", ["593", "1k", "1.4k"]],
    ["range", ",.1f", "es", ["170,0–593,0", "593,0–1.016,1", "1.016,1–1.439,2"]],
    ["start", ",.1f", "en", ["170.0", "593.0", "1,016.1"]],
  ])("row labels with the %s of each bin in %s read as the axis writes them (%s)", async (binLabel, format, language, shown) => {
    setPreferences({ language });
    const config = byScore(binLabel, format);
    await act(async () => root.render(<PivotTable config={config} result={answer(binned)} columns={COLUMNS} totals={null} onPick={() => {}} />));
    expect(texts("tbody th")).toEqual(shown);
    // The chart's axis labels of the same bands.
    const locale = language === "es" ? "es-ES" : "en-US";
    const bands = bins.map(([start, end]) => ({ category: String(start), start, end }));
    expect(bandLabels(bands, format, binLabel, locale).map(({ label }) => label)).toEqual(shown);
  });

  it("labels a binned column variable in its headers, and keeps other values as they are", async () => {
    const rows = binned.map((row, index) => ({ d0: `C${index}`, d1: row.d0, d1End: row.d0End, m0: "1", m1: "1" }));
    const config = pivot({ tableRows: ["city"], tableColumns: ["score"], xAxis: { ...pivot().xAxis, binLabel: "range" } });
    await act(async () => root.render(<PivotTable config={config} result={answer(rows)} columns={COLUMNS} totals={null} onPick={() => {}} />));
    expect(texts("thead .mv-pivot-sort")).toEqual(["170–593Score", "593–1kScore", "1k–1,4kScore"]);
    expect(texts("tbody th")).toEqual(["C0", "C1", "C2"]);
  });

  it("shows a number without bin bounds, an empty group and a date as they are", () => {
    const config = pivot({ tableRows: ["score", "day"], xAxis: { ...pivot().xAxis, binLabel: "range" } });
    const rows = [
      { d0: 12, d0End: null, d1: "2024-01-01", d1End: "2024-02-01" },
      { d0: null, d0End: null, d1: null, d1End: null },
    ];
    const text = pivotDimensionText(config, COLUMNS, rows, "es-ES");
    expect(text(rows[0]!, 0)).toBe("12");
    expect(text(rows[0]!, 1)).toBe("2024-01-01");
    expect(text(rows[1]!, 0)).toBe("(Vacío)");
  });
});
