import { describe, expect, it } from "vitest";
import { translate } from "../../preferences/translate";
import { assignAxisVariable, defaultPlotConfig, fitKind, repairStatistic, swapPlotAxes, type PlotColumn, type PlotConfig } from "../model/config";
import { isCountMode, isSegmentKind, PLOT_KINDS, type PlotKind } from "../model/kinds";
import { validatePlotConfig } from "../model/validate";
import { COLUMNS } from "./fixtures";

const TEXT_ONLY: PlotColumn[] = [
  { id: "city", name: "City", kind: "categorical" },
  { id: "note", name: "Note", kind: "text" },
];

describe("chart kinds", () => {
  it("lists twenty kinds whose segment group is the colour users", () => {
    expect(PLOT_KINDS).toHaveLength(20);
    expect(PLOT_KINDS.filter((k) => isSegmentKind(k.kind)).map((k) => k.kind)).toEqual([
      "stackedBar", "groupedBar", "segmentedBar", "percentBar", "segmentedLine",
      "stackedArea", "segmentedArea", "percentArea", "coloredScatter", "coloredBubble",
    ]);
  });

  it.each([
    ["bar", "", true],
    ["bar", "score", false],
    ["heatmap", "", false],
    ["scatter", "", false],
    ["line", "", true],
    ["table", "", false],
  ] as const)("count mode of %s with y %j is %s", (kind, y, expected) => {
    expect(isCountMode({ kind, y })).toBe(expected);
  });
});

describe("defaultPlotConfig", () => {
  it.each<[PlotKind, string[], Partial<PlotConfig>]>([
    ["bar", [], { x: "day", y: "", color: "", stat: "count", xBinning: "date", opacity: 1, tableRows: ["day"], tableColumns: ["city"] }],
    ["scatter", [], { x: "score", y: "amount", size: "amount", opacity: 0.85 }],
    ["box", [], { x: "day", y: "score", stat: "mean" }],
    ["stackedBar", [], { x: "day", color: "city" }],
    ["multipleLine", [], { multipleY: ["score", "amount"], stat: "mean" }],
    ["bubble", ["amount", "score", "member"], { x: "amount", y: "score", size: "score", xBinning: "width" }],
    ["coloredScatter", ["missing", "amount", "score", "member"], { x: "amount", y: "score", color: "member" }],
  ])("%s with staged %j", (kind, staged, expected) => {
    expect(defaultPlotConfig(kind, COLUMNS, staged)).toMatchObject(expected);
  });

  it("gives a box without numeric columns an empty y that validation refuses", () => {
    const box = defaultPlotConfig("box", TEXT_ONLY);
    expect(box.y).toBe("");
    expect(validatePlotConfig(box, TEXT_ONLY)).toBe("Selecciona una variable numérica para el eje Y.");
    const bar = defaultPlotConfig("bar", TEXT_ONLY);
    expect(bar).toMatchObject({ x: "city", y: "", stat: "count" });
    expect(validatePlotConfig(bar, TEXT_ONLY)).toBeNull();
  });

  it("starts every kind but the heatmap drawable over a dataset with every variable kind", () => {
    for (const { kind } of PLOT_KINDS) {
      const expected = kind === "heatmap" ? "Selecciona la segunda variable del mapa de calor." : null;
      expect([kind, validatePlotConfig(defaultPlotConfig(kind, COLUMNS), COLUMNS)]).toEqual([kind, expected]);
    }
  });
});

describe("assignAxisVariable and statistic repair", () => {
  const bar = defaultPlotConfig("bar", COLUMNS);

  it.each<[string, PlotConfig, "x" | "y", string, Partial<PlotConfig>]>([
    ["numeric X", bar, "x", "score", { x: "score", xBinning: "width" }],
    ["date X", bar, "x", "day", { xBinning: "date" }],
    ["text X", bar, "x", "note", { xBinning: "exact" }],
    ["numeric Y in count mode", bar, "y", "score", { y: "score", stat: "mean" }],
    ["text Y in count mode", bar, "y", "note", { y: "note", stat: "valid" }],
    ["Y keeps a chosen statistic", { ...bar, y: "score", stat: "max" }, "y", "amount", { y: "amount", stat: "max" }],
    ["cleared Y counts rows", { ...bar, y: "score", stat: "sum" }, "y", "", { y: "", stat: "count" }],
    ["heatmap date Y", defaultPlotConfig("heatmap", COLUMNS), "y", "day", { yBinning: "date" }],
    ["scatter Y", defaultPlotConfig("scatter", COLUMNS), "y", "note", { y: "note" }],
  ])("%s", (_, config, axis, id, expected) => {
    const assigned = assignAxisVariable(config, COLUMNS, axis, id);
    expect(assigned).toMatchObject(expected);
    expect(config).not.toBe(assigned);
  });

  it("sets the axis formats", () => {
    expect(assignAxisVariable(bar, COLUMNS, "x", "score").xAxis.format).toBe("auto");
    const heat = defaultPlotConfig("heatmap", COLUMNS);
    expect(assignAxisVariable(heat, COLUMNS, "y", "day").yAxis.format).toBe("%b %Y");
    expect(assignAxisVariable(heat, COLUMNS, "y", "score").yAxis.format).toBe("~s");
  });

  it.each<[Partial<PlotConfig>, string]>([
    [{ kind: "bar", y: "", stat: "mean" }, "count"],
    [{ kind: "bar", y: "", stat: "relativeCount" }, "relativeCount"],
    [{ kind: "bar", y: "score", stat: "cumulativeCount" }, "count"],
    [{ kind: "heatmap", y: "", stat: "relativeCount" }, "count"],
    [{ kind: "bar", y: "score", stat: "sum" }, "sum"],
  ])("repairs %j to %s", (edit, stat) => {
    expect(repairStatistic({ ...bar, ...edit } as PlotConfig).stat).toBe(stat);
  });
});

describe("fitKind", () => {
  const sumLine = { ...defaultPlotConfig("line", COLUMNS, ["day"]), y: "amount", stat: "sum" } as PlotConfig;
  it.each<[string, Partial<PlotConfig>, PlotConfig["stat"]]>([
    ["a sum line becomes a heat map without a cell: a row count", { kind: "heatmap" }, "count"],
    ["a heat map keeps the sum of a numeric cell", { kind: "heatmap", cell: "score" }, "sum"],
    ["a heat map's mean over a category becomes a bar of its non-empty values", { kind: "bar", y: "city", stat: "mean" }, "valid"],
    ["a sum line becomes an area and keeps its sum", { kind: "area" }, "sum"],
    ["a count keeps counting", { kind: "heatmap", stat: "count" }, "count"],
    ["a box keeps its statistic", { kind: "box", stat: "mean" }, "mean"],
  ])("%s", (_name, edit, stat) => {
    const fitted = fitKind({ ...sumLine, ...edit } as PlotConfig, COLUMNS);
    expect(fitted.stat).toBe(stat);
    if (fitted.kind !== "box") expect(validatePlotConfig(fitted, COLUMNS)).not.toBe("Esta operación necesita una medida numérica.");
  });
});

describe("swapPlotAxes", () => {
  it("exchanges the axis settings and empties the date component", () => {
    const config = { ...defaultPlotConfig("heatmap", COLUMNS), x: "city", y: "score", xBinning: "exact", yBinning: "width", bins: 5, binsY: 9, interval: "day", dateComponent: "month" } as PlotConfig;
    expect(swapPlotAxes(config, COLUMNS)).toMatchObject({ x: "score", y: "city", xBinning: "width", yBinning: "exact", bins: 9, binsY: 5, interval: "month", intervalY: "day", dateComponent: "", xAxis: config.yAxis });
  });

  it.each<[string, PlotConfig]>([
    ["multipleLine", defaultPlotConfig("multipleLine", COLUMNS)],
    ["seasonal", defaultPlotConfig("seasonal", COLUMNS)],
    ["table", defaultPlotConfig("table", COLUMNS)],
    ["a chart without Y", defaultPlotConfig("bar", COLUMNS)],
    ["a box whose new X is not numeric", { ...defaultPlotConfig("box", COLUMNS), x: "city" }],
  ])("is none for %s", (_, config) => {
    expect(swapPlotAxes(config, COLUMNS)).toBeNull();
  });
});

const base = (kind: PlotKind, edit: Partial<PlotConfig> = {}): PlotConfig => ({ ...defaultPlotConfig(kind, COLUMNS), ...edit });
const axis = (min: number, max: number) => ({ ...defaultPlotConfig("bar", COLUMNS).yAxis, min, max });

const RULES: [string, PlotConfig, string, string][] = [
  ["pivot without variables", base("table", { tableRows: [], tableColumns: [] }), "Selecciona al menos una variable de filas o columnas.", "Select at least one row or column variable."],
  ["no X", base("bar", { x: "" }), "Selecciona la variable del eje X.", "Select the X-axis variable."],
  ["box with text Y", base("box", { y: "note" }), "Selecciona una variable numérica para el eje Y.", "Select a numeric variable for the Y axis."],
  ["scatter with text X", base("scatter", { x: "city" }), "El eje X de dispersión necesita una variable numérica.", "The scatter plot X axis needs a numeric variable."],
  ["heatmap without Y", base("heatmap", { y: "" }), "Selecciona la segunda variable del mapa de calor.", "Select the second heatmap variable."],
  ["bubble with text size", base("bubble", { size: "city" }), "Selecciona una variable numérica para el tamaño.", "Select a numeric variable for size."],
  ["segments without colour", base("stackedBar", { color: "" }), "Selecciona una variable para los segmentos de color.", "Select a variable for color segments."],
  ["multiple lines without measures", base("multipleLine", { multipleY: [] }), "Selecciona las medidas que quieres comparar.", "Select the measures you want to compare."],
  ["decomposition without a date", base("seasonal", { x: "city" }), "La descomposición necesita una fecha en el eje X.", "Decomposition needs a date on the X axis."],
  ["decomposition by component", base("seasonal", { dateComponent: "month" }), "Usa intervalos de tiempo consecutivos, sin componentes de fecha.", "Use consecutive time intervals, without date components."],
  ["mean of a text", base("bar", { y: "note", stat: "mean" }), "Esta operación necesita una medida numérica.", "This operation needs a numeric measure."],
  ["a vanished variable", base("bar", { multipleY: ["gone"] }), "Una variable guardada ya no está disponible. Revisa la configuración.", "A saved variable is no longer available. Review the settings."],
  ["a pivot variable twice", base("table", { tableRows: ["city"], tableColumns: ["city"] }), "Usa cada variable una sola vez en filas y columnas.", "Use each variable only once across rows and columns."],
  ["a statistic without a measure", base("bar", { y: "", stat: "mean" }), "Selecciona la medida que quieres agregar o usa Número de filas.", "Select the measure to aggregate or use Row count."],
  ["an axis range upside down", base("bar", { yAxis: axis(5, 5) }), "El mínimo del eje debe ser menor que el máximo.", "The axis minimum must be less than the maximum."],
];

describe("validatePlotConfig", () => {
  it.each(RULES)("%s", (_, config, spanish, english) => {
    const message = validatePlotConfig(config, COLUMNS);
    expect(message).toBe(spanish);
    expect(translate("en", message!)).toBe(english);
    expect(translate("es", message!)).toBe(spanish);
  });

  it("accepts a valid axis range and a count on a text Y", () => {
    expect(validatePlotConfig(base("bar", { yAxis: axis(0, 5), y: "note", stat: "valid" }), COLUMNS)).toBeNull();
  });
});
