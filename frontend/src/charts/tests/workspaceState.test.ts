// @vitest-environment node
import { describe, expect, it } from "vitest";
import { defaultPlotConfig } from "../model/config";
import { nextDouble } from "../builder/format";
import { decimalText, plotCsv } from "../workspace/exportCsv";
import { brushFilters, DATE_COMPONENT_NOTICE, pickFilters } from "../workspace/linkFilters";
import * as plots from "../workspace/plotsState";
import { setPreferences } from "../../preferences/preferences";
import { answer, COLUMNS } from "./fixtures";

const NOW = "2026-01-02T03:04:05.000Z";
const LATER = "2026-01-03T00:00:00.000Z";

describe("the charts block", () => {
  it("reads a view without charts as the empty state and takes a stored block as it is", () => {
    expect(plots.readPlots(undefined)).toEqual({ version: 1, staged: [], draft: null, saved: [] });
    const stored = { version: 1, staged: ["gone"], draft: null, saved: [] };
    expect(plots.readPlots(stored)).toBe(stored);
  });

  it("opens a column as a line chart for a date and a bar chart otherwise, themed", () => {
    const state = { ...plots.EMPTY_PLOTS, activeId: "old" };
    const date = plots.openColumn(state, COLUMNS[3]!, COLUMNS, "dark");
    expect(date.draft).toMatchObject({ kind: "line", x: "day", theme: "dark", background: "#202223" });
    expect(date.staged).toEqual(["day"]);
    expect(date.activeId).toBeUndefined();
    expect(plots.openColumn(state, COLUMNS[0]!, COLUMNS, "light").draft).toMatchObject({ kind: "bar", x: "city", background: "#ffffff" });
  });

  it.each([
    ["appends at the end", ["city"], 1, "score", ["city", "score"]],
    ["replaces a position", ["city", "score"], 0, "amount", ["amount", "score"]],
    ["drops an emptied position", ["city", "score"], 0, "", ["score"]],
    ["keeps no duplicates", ["city", "score"], 1, "city", ["city"]],
  ])("staging %s", (_name, staged, position, id, expected) => {
    expect(plots.setStaged({ ...plots.EMPTY_PLOTS, staged }, position, id).staged).toEqual(expected);
  });

  it("saves, reports the save state, updates and copies", () => {
    let state = plots.startKind({ ...plots.EMPTY_PLOTS, staged: ["city"] }, "bar", COLUMNS, "light");
    expect(plots.saveLabel(state)).toBe("Guardar gráfico");
    expect(plots.saveNew(state, "   ", "p1", NOW)).toBe(state);
    state = plots.saveNew(state, "  Ventas  ", "p1", NOW, "data:image/png;base64,AAA");
    expect(state.saved).toEqual([{ id: "p1", name: "Ventas", config: state.draft, savedAt: NOW, thumbnail: "data:image/png;base64,AAA" }]);
    expect(state.saved[0]!.config).not.toBe(state.draft);
    expect(state.activeId).toBe("p1");
    expect(plots.saveLabel(state)).toBe("Guardado ✓");

    // Saving again without changes refreshes the time and the thumbnail only.
    const again = plots.updateActive(state, LATER, "data:image/png;base64,BBB");
    expect(again.saved[0]).toEqual({ ...state.saved[0], savedAt: LATER, thumbnail: "data:image/png;base64,BBB" });

    // A stored view may bring the members in another order.
    const reordered = { ...state, draft: Object.fromEntries(Object.entries(state.draft!).reverse()) as typeof state.draft };
    expect(plots.saveLabel(reordered)).toBe("Guardado ✓");

    const edited = { ...state, draft: { ...state.draft!, title: "Otro" } };
    expect(plots.saveLabel(edited)).toBe("Actualizar guardado");
    const copied = plots.saveNew(edited, "Copia", "p2", LATER);
    expect(copied.saved.map((plot) => plot.id)).toEqual(["p1", "p2"]);
    expect(copied.saved[0]).toBe(edited.saved[0]);
    expect(copied.activeId).toBe("p2");
    expect(plots.exportName(copied, "Gráfico")).toBe("Otro");
    expect(plots.exportName({ ...copied, draft: { ...copied.draft!, title: "" } }, "Gráfico")).toBe("Copia");
  });

  it("opens, duplicates, deletes and restores saved charts", () => {
    let state = plots.saveNew(plots.startKind(plots.EMPTY_PLOTS, "bar", COLUMNS, "light"), "A", "p1", NOW);
    state = plots.showGallery(state);
    expect(state.draft).toBeNull();
    expect(state.activeId).toBeUndefined();
    state = plots.duplicateSaved(state, "p1", "p2", " · copia");
    expect(state.saved[1]).toMatchObject({ id: "p2", name: "A · copia", savedAt: NOW });
    const { state: without, deleted } = plots.deleteSaved(state, "p1");
    expect(without.saved.map((plot) => plot.id)).toEqual(["p2"]);
    expect(plots.restoreSaved(without, deleted!).saved.map((plot) => plot.id)).toEqual(["p2", "p1"]);
    const opened = plots.openSaved(state, "p2");
    expect(opened.activeId).toBe("p2");
    expect(opened.draft).toEqual(state.saved[1]!.config);
    expect(opened.draft).not.toBe(state.saved[1]!.config);
    expect(plots.renameSaved(state, "p2", "").saved[1]!.name).toBe("");
  });
});

describe("mark clicks as filters", () => {
  const bar = (x: string) => ({ ...defaultPlotConfig("bar", COLUMNS, [x]) });

  it.each([
    [
      "an open numeric interval ends below its end",
      bar("score"),
      { d0: 10, d0End: 20, d0EndInclusive: false },
      { kind: "numeric", column: "score", min: 10, max: nextDouble(20, -1) },
    ],
    ["the last, inclusive interval keeps its end", bar("score"), { d0: 90, d0End: 100, d0EndInclusive: true }, { kind: "numeric", column: "score", min: 90, max: 100 }],
    [
      "an exclusive start moves up",
      bar("score"),
      { d0: 0, d0End: 5, d0EndInclusive: true, d0StartExclusive: true },
      { kind: "numeric", column: "score", min: Number.MIN_VALUE, max: 5 },
    ],
    [
      "a month ends a millisecond before the next",
      bar("day"),
      { d0: "2024-03-01", d0End: "2024-04-01 00:00:00" },
      { kind: "date", column: "day", start: "2024-03-01", end: "2024-03-31T23:59:59.999Z" },
    ],
    ["a category", bar("city"), { d0: "Lima" }, { kind: "categorical", column: "city", selected: ["Lima"] }],
  ])("%s", (_name, config, row, filter) => {
    expect(pickFilters(config, COLUMNS, row)).toEqual({ filters: [{ column: filter.column, filter }], notice: null });
  });

  it("filters both variables of a heat map and skips nulls", () => {
    const config = { ...defaultPlotConfig("heatmap", COLUMNS, ["city"]), y: "member" };
    expect(pickFilters(config, COLUMNS, { d0: "Lima", d1: true }).filters.map((entry) => entry.filter)).toEqual([
      { kind: "categorical", column: "city", selected: ["Lima"] },
      { kind: "categorical", column: "member", selected: ["true"] },
    ]);
    expect(pickFilters(config, COLUMNS, { d0: "Lima", d1: null }).filters).toHaveLength(1);
  });

  it("sets no date filter from a date component and says why", () => {
    const config = { ...bar("day"), dateComponent: "month" as const };
    expect(pickFilters(config, COLUMNS, { d0: 3 })).toEqual({ filters: [], notice: DATE_COMPONENT_NOTICE });
  });

  it("does nothing with links off, and a brush filters both axes in order", () => {
    const scatter = defaultPlotConfig("scatter", COLUMNS, ["score", "amount"]);
    expect(pickFilters({ ...scatter, linkFilters: false }, COLUMNS, { d0: 1, category: "x" }).filters).toEqual([]);
    expect(brushFilters(scatter, [5, 9, 1, 3])).toEqual([
      { column: "score", filter: { kind: "numeric", column: "score", min: 1, max: 5 } },
      { column: "amount", filter: { kind: "numeric", column: "amount", min: 3, max: 9 } },
    ]);
  });
});

describe("CSV of a chart", () => {
  it("names fields, drops interval flags, quotes everything and adds the share column", () => {
    const config = { ...defaultPlotConfig("bar", COLUMNS, ["city"]), stat: "relativeCount" as const };
    const result = answer(
      [
        { d0: 'Lima "centro"', m0: "25", m1: "25" },
        { d0: "Quito", m0: "75", m1: "75", d0EndInclusive: true },
      ],
      { plottedRows: 100 },
    );
    const text = plotCsv(config, result, COLUMNS);
    expect(text.startsWith("\uFEFF")).toBe(true);
    expect(text.slice(1).split("\r\n")).toEqual([
      '"City","Número de filas","Recuento relativo (total)"',
      '"Lima ""centro""","25","25%"',
      '"Quito","75","75%"',
    ]);
    expect(text.endsWith("\n")).toBe(false);
  });

  it("numbers the measures only when there are several", () => {
    setPreferences({ language: "en" });
    try {
      const rows = [{ d0: "Lima", m0: "4", m1: "4" }];
      expect(csvLines(plotCsv(defaultPlotConfig("bar", COLUMNS, ["city"]), answer(rows), COLUMNS))[0]).toBe('"City","Row count"');
      const mean = { ...defaultPlotConfig("bar", COLUMNS, ["city"]), y: "amount", stat: "mean" as const };
      expect(csvLines(plotCsv(mean, answer([{ d0: "Lima", m0: "4.5", m1: "3" }]), COLUMNS))[0]).toBe('"City","Mean · amount [1]","Row count [2]"');
    } finally {
      setPreferences({ language: "es" });
    }
  });

  it("names ends and measures with their column", () => {
    const config = { ...defaultPlotConfig("bar", COLUMNS, ["score"]), y: "amount", stat: "mean" as const };
    const text = plotCsv(config, answer([{ d0: 0, d0End: 10, m0: "4.5", m1: "3" }]), COLUMNS);
    expect(text.slice(1).split("\r\n")[0]).toBe('"Score","Score · Hasta","Media · amount [1]","Número de filas [2]"');
  });

  const csvLines = (text: string) => text.slice(1).split("\r\n");

  it.each([
    ["7 of 100", 7, 100, "7%"],
    ["1 of 3", 1, 3, "33.3333333333333%"],
    ["29 of 100", 29, 100, "29%"],
    ["1 of 10 000 000", 1, 10_000_000, "0.00001%"],
  ])("writes the relative count of %s without binary noise", (_name, count, plotted, share) => {
    const config = { ...defaultPlotConfig("bar", COLUMNS, ["city"]), stat: "relativeCount" as const };
    const result = answer([{ d0: "Lima", m0: String(count), m1: String(count) }], { plottedRows: plotted });
    expect(csvLines(plotCsv(config, result, COLUMNS))[1]).toBe(`"Lima","${count}","${share}"`);
  });

  it.each([
    [0.07 * 100, "7.000000000000001", "7"],
    [0.1 + 0.2, "0.30000000000000004", "0.3"],
    [1e-7, "1e-7", "0.0000001"],
    [1e21, "1e+21", "1000000000000000000000"],
    [-2.5, "-2.5", "-2.5"],
  ])("writes %s (%s in JavaScript) as %s", (value, _raw, text) => {
    expect(decimalText(value)).toBe(text);
  });

  it("writes the columns in one order, whatever order the rows bring their keys in", () => {
    const config = { ...defaultPlotConfig("bar", COLUMNS, ["score"]), y: "amount", stat: "mean" as const };
    const rows = [
      { m1: "3", d0End: 10, m0: "4.5", d0EndInclusive: false, d0: 0 },
      { d0: 10, d0End: 20, d0EndInclusive: true, m0: "5", m1: "2" },
    ];
    expect(csvLines(plotCsv(config, answer(rows), COLUMNS))).toEqual([
      '"Score","Score · Hasta","Media · amount [1]","Número de filas [2]"',
      '"0","10","4.5","3"',
      '"10","20","5","2"',
    ]);
  });

  it("leaves out the end of exact values and the repeated row count of a count chart", () => {
    const config = defaultPlotConfig("groupedBar", COLUMNS, ["city", "member"]);
    const rows = [
      { d0: "Lima", d0End: null, d1: true, d1End: null, m0: "4", m1: "4" },
      { d0: "Quito", d0End: null, d1: false, d1End: null, m0: "3", m1: "3" },
    ];
    expect(csvLines(plotCsv(config, answer(rows), COLUMNS))).toEqual(['"City","Member","Número de filas"', '"Lima","true","4"', '"Quito","false","3"']);
  });

  it("names every scatter column and leaves out the empty colour and size slots", () => {
    const config = { ...defaultPlotConfig("scatter", COLUMNS, ["score", "amount"]), tooltipColumns: ["city"] };
    const rows = [{ id: "7", d0: "1.5", d1: "2", d2: null, d3: null, d4: "Lima" }];
    expect(csvLines(plotCsv(config, answer(rows, { selectionMethod: "allPoints" }), COLUMNS))).toEqual([
      '"Score","Amount","City","id"',
      '"1.5","2","Lima","7"',
    ]);
  });

  it("keeps a pivot table's row count beside its measured values", () => {
    const config = { ...defaultPlotConfig("table", COLUMNS, ["city"]), tableColumns: [], tableValues: ["score"], stat: "sum" as const };
    const rows = [{ d0: "Lima", d0End: null, m0: "10", m1: "2" }];
    expect(csvLines(plotCsv(config, answer(rows), COLUMNS))[0]).toBe('"City","Suma · score [1]","Número de filas [2]"');
  });
});
