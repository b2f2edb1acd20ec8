// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import type { JsonValue, PlotResult } from "../../api/types";
import { defaultPlotConfig, type PlotConfig } from "../model/config";
import { PLOT_KINDS, type PlotKind } from "../model/kinds";
import { decomposeSeries } from "../shaping/decompose";
import { fillDateGaps } from "../shaping/dateGaps";
import { shapePlotRows } from "../shaping/shapeRows";
import { buildPlotSpec } from "../builder/plotBuilder";
import { NEGATIVE_SHARES } from "../builder/visibleRows";
import { setPreferences } from "../../preferences/preferences";
import { answer, COLUMNS } from "./fixtures";
import { axisLabels, render, type Rendered } from "./render";

const views: Rendered[] = [];
afterEach(() => {
  for (const rendered of views.splice(0)) rendered.view.finalize();
});

async function draw(config: PlotConfig, result: PlotResult, locale: "es-ES" | "en-US" = "es-ES"): Promise<Rendered> {
  let rows = shapePlotRows(config, result, COLUMNS, locale);
  if (config.kind === "seasonal") rows = decomposeSeries(fillDateGaps(rows, config), config.period);
  const rendered = await render(buildPlotSpec(config, rows, COLUMNS, result, 480, 300, locale));
  views.push(rendered);
  return rendered;
}

const monthly = (count: number, measures: (index: number) => Record<string, JsonValue>) =>
  Array.from({ length: count }, (_, index) => {
    const start = new Date(Date.UTC(2023, 10 + index, 1));
    const end = new Date(Date.UTC(2023, 11 + index, 1));
    const text = (date: Date) => date.toISOString().slice(0, 10);
    return { d0: text(start), d0End: `${text(end)} 00:00:00`, d0EndInclusive: false, ...measures(index) };
  });

const numericBands = (count: number, width: number) =>
  Array.from({ length: count }, (_, index) => ({
    d0: index * width,
    d0End: (index + 1) * width,
    d0EndInclusive: index === count - 1,
    d0StartExclusive: false,
    m0: String(index + 1),
    m1: String(index + 1),
  }));

const pointRows = Array.from({ length: 12 }, (_, index) => ({
  d0: index,
  d1: index * 2 - 3,
  d2: index % 3 === 0 ? null : index % 2 === 0 ? "Lima" : "Quito",
  d3: index - 6,
  id: String(index + 1),
}));

interface KindCase {
  kind: PlotKind;
  edit?: Partial<PlotConfig>;
  result: PlotResult;
  marks: number;
}

const cityRows = [
  { d0: "Lima", d1: "x", m0: "4", m1: "4" },
  { d0: "Lima", d1: null, m0: "2", m1: "2" },
  { d0: "Quito", d1: "x", m0: "3", m1: "3" },
  { d0: null, d1: "y", m0: "1", m1: "1" },
];

const KIND_CASES: KindCase[] = [
  { kind: "bar", result: answer(numericBands(24, 50_000)), edit: { x: "score" }, marks: 24 },
  { kind: "stackedBar", result: answer(cityRows), marks: 4 },
  { kind: "groupedBar", result: answer(cityRows), marks: 4 },
  { kind: "segmentedBar", result: answer(cityRows), marks: 4 },
  { kind: "percentBar", result: answer(cityRows), marks: 4 },
  { kind: "line", result: answer(monthly(5, (i) => ({ m0: String(i), m1: "1" }))), marks: 5 },
  { kind: "segmentedLine", result: answer(cityRows), marks: 4 },
  {
    kind: "multipleLine",
    result: answer(monthly(5, (i) => ({ m0: String(i), m1: String(-i), m2: "1" }))),
    edit: { multipleY: ["score", "amount"] },
    marks: 10,
  },
  { kind: "seasonal", result: answer(monthly(24, (i) => ({ m0: String(10 + (i % 12) + i / 4), m1: "1" }))), edit: { x: "day" }, marks: 72 },
  { kind: "area", result: answer(monthly(5, (i) => ({ m0: String(i), m1: "1" }))), marks: 5 },
  { kind: "stackedArea", result: answer(cityRows), marks: 4 },
  { kind: "segmentedArea", result: answer(cityRows), marks: 4 },
  { kind: "percentArea", result: answer(cityRows), marks: 4 },
  {
    kind: "heatmap",
    result: answer(monthly(3, (i) => ({ d1: i, d1End: i + 1, m0: String(i * 2), m1: "2" }))),
    edit: { y: "score", cell: "amount", stat: "mean" },
    marks: 3,
  },
  {
    kind: "box",
    result: answer([
      { d0: "Lima", m0: "2", m1: "3", m2: "5", m3: "-10", m4: "40", m5: "3.5", m6: "1.2", m7: "9" },
      { d0: "Quito", m0: null, m1: null, m2: null, m3: null, m4: null, m5: null, m6: null, m7: "0" },
    ]),
    edit: { x: "city" },
    marks: 2,
  },
  { kind: "scatter", result: answer(pointRows, { selectionMethod: "allPoints", statistics: { correlation: 0.9, slope: 2, intercept: -3, rSquared: 0.81 } }), edit: { regression: true }, marks: 12 },
  { kind: "coloredScatter", result: answer(pointRows), marks: 12 },
  { kind: "bubble", result: answer(pointRows), marks: 12 },
  { kind: "coloredBubble", result: answer(pointRows, { truncated: true, selectionMethod: "firstRows" }), marks: 12 },
];

describe("buildPlotSpec renders every drawn family through Vega", () => {
  it("covers every kind but the pivot table", () => {
    expect(KIND_CASES.map((c) => c.kind)).toEqual(PLOT_KINDS.map((k) => k.kind).filter((kind) => kind !== "table"));
  });

  it.each(KIND_CASES)("$kind", async ({ kind, edit, result, marks }) => {
    const config = { ...defaultPlotConfig(kind, COLUMNS), labels: true, showCount: true, showChange: true, ...edit };
    const rendered = await draw(config, result);
    expect(rendered.items("plotMarks")).toBe(marks);
    expect(rendered.svg).toContain("plotMarks");
    expect(rendered.svg).toMatch(/<svg/);
  });

  it.each(KIND_CASES)("$kind over an empty answer", async ({ kind, edit }) => {
    const config = { ...defaultPlotConfig(kind, COLUMNS), ...edit };
    if (kind === "seasonal") return; // a series too short to decompose fails with its own text (see the shaping tests)
    const rendered = await draw(config, answer([], { plottedRows: 0, matchedRows: 0 }));
    expect(rendered.items("plotMarks")).toBe(0);
  });

  it.each(KIND_CASES.filter((c) => c.kind !== "seasonal"))("$kind over one row", async ({ kind, edit, result }) => {
    const config = { ...defaultPlotConfig(kind, COLUMNS), ...edit };
    const rendered = await draw(config, { ...result, rows: result.rows.slice(0, 1) });
    expect(rendered.items("plotMarks")).toBeLessThanOrEqual(config.kind === "multipleLine" ? 2 : 1);
  });
});

describe("buildPlotSpec details", () => {
  it("refuses negative measures in a percent chart", () => {
    const config = defaultPlotConfig("percentBar", COLUMNS);
    const result = answer([
      { d0: "Lima", d1: "x", m0: "-4", m1: "4" },
      { d0: "Lima", d1: "y", m0: "2", m1: "2" },
    ]);
    const rows = shapePlotRows(config, result, COLUMNS, "es-ES");
    expect(() => buildPlotSpec(config, rows, COLUMNS, result, 400, 300, "es-ES")).toThrow(NEGATIVE_SHARES);
  });

  it("labels numeric bands in the units of their size, at the band ends by default", async () => {
    const config = { ...defaultPlotConfig("bar", COLUMNS), x: "score" };
    const rendered = await draw(config, answer(numericBands(24, 50_000)), "en-US");
    expect(rendered.svg).toContain(">1.2M<");
    expect(rendered.svg).toContain(">600k<");
    const spec = buildPlotSpec(config, shapePlotRows(config, answer(numericBands(24, 50_000)), COLUMNS, "en-US"), COLUMNS, null, 480, 300, "en-US");
    expect((spec.axes as { bandPosition?: number }[])[0]!.bandPosition).toBe(1);
  });

  it("keeps the empty bins of a histogram as zero-height bars, one band each", async () => {
    const config = { ...defaultPlotConfig("bar", COLUMNS), x: "score" };
    // A 24-bin histogram whose bins 5 to 10 hold no rows: the backend answers 18.
    const answered = numericBands(24, 100).filter((_, index) => index < 5 || index > 10);
    const rendered = await draw(config, answer(answered), "en-US");
    expect(rendered.items("plotMarks")).toBe(24);
    const spec = buildPlotSpec(config, shapePlotRows(config, answer(answered), COLUMNS, "en-US"), COLUMNS, null, 480, 300, "en-US");
    const domain = (spec.scales as { name: string; domain: string[] }[]).find((scale) => scale.name === "x")!.domain;
    expect(domain).toHaveLength(24);
    expect(domain.slice(4, 12)).toEqual(["400 – 500", "500 – 600", "600 – 700", "700 – 800", "800 – 900", "900 – 1,000", "1,000 – 1,100", "1,100 – 1,200"]);
    // Every band is labelled at its end, evenly along the axis.
    expect(rendered.svg).toContain(">800<");
  });

  it("draws log-scaled bars from the axis minimum and leaves out non-positive measures", async () => {
    const config = { ...defaultPlotConfig("bar", COLUMNS), yAxis: { ...defaultPlotConfig("bar", COLUMNS).yAxis, log: true } };
    const rendered = await draw(config, answer([
      { d0: "a", m0: "0", m1: "1" },
      { d0: "b", m0: "10", m1: "1" },
      { d0: "c", m0: "-1", m1: "1" },
      { d0: "d", m0: "100", m1: "1" },
    ]));
    expect(rendered.items("plotMarks")).toBe(2);
  });

  it("writes Spanish month names in Spanish and English ones in English", async () => {
    const config = { ...defaultPlotConfig("line", COLUMNS), x: "day" };
    const result = answer(monthly(5, (i) => ({ m0: String(i + 1.5), m1: "1" })));
    const spanish = await draw(config, result, "es-ES");
    const english = await draw(config, result, "en-US");
    expect(spanish.svg).toMatch(/ene 2024|enero|2024/);
    expect(english.svg).not.toMatch(/ene 2024|dic 2023/);
  });

  it("stacks negatives downward apart from positives", () => {
    const config = defaultPlotConfig("stackedBar", COLUMNS);
    const rows = shapePlotRows(config, answer([
      { d0: "Lima", d1: "a", m0: "3", m1: "1" },
      { d0: "Lima", d1: "b", m0: "-2", m1: "1" },
      { d0: "Lima", d1: "c", m0: "4", m1: "1" },
      { d0: "Lima", d1: "d", m0: "-1", m1: "1" },
    ]), COLUMNS, "es-ES");
    expect(rows.map((row) => [row.y0, row.y1])).toEqual([[0, 3], [0, -2], [3, 7], [-2, -3]]);
  });

  it("draws one-category facets", async () => {
    const config = defaultPlotConfig("segmentedLine", COLUMNS);
    const rendered = await draw(config, answer([{ d0: "Lima", d1: "x", m0: "1", m1: "1" }]));
    expect(rendered.items("plotMarks")).toBe(1);
  });
});

// The plot's rectangles, as Vega placed them inside the plot group, and
// whether each mark is cut at the plot's edge.
function plotRects(rendered: Rendered): { clip: boolean; plot: { width: number; height: number }; rects: { x: number; y: number; x2: number; y2: number }[] } {
  const root = (rendered.view.scenegraph() as unknown as { root: { items: { width: number; height: number; items: unknown[] }[] } }).root;
  const plot = root.items[0]!;
  const marks = plot.items as { name?: string; clip?: boolean; items: { x: number; y: number; width: number; height: number }[] }[];
  const main = marks.find((mark) => mark.name === "plotMarks")!;
  const rects = main.items.map((item) => ({ x: item.x, y: item.y, x2: item.x + item.width, y2: item.y + item.height }));
  return { clip: !!main.clip, plot: { width: plot.width, height: plot.height }, rects };
}

const cityShares = [
  { d0: "Lima", d1: "x", m0: "400", m1: "4" },
  { d0: "Lima", d1: "y", m0: "200", m1: "2" },
  { d0: "Quito", d1: "x", m0: "300", m1: "3" },
  { d0: "Quito", d1: "y", m0: "100", m1: "1" },
];

describe("bars under a fixed axis range", () => {
  const axis = defaultPlotConfig("bar", COLUMNS).yAxis;
  it.each([
    ["bar", "a minimum", { min: 150 }, false],
    ["bar", "zero left out", { zero: false }, false],
    ["bar", "a maximum below the tallest bar", { max: 250 }, false],
    ["groupedBar", "a minimum", { min: 150 }, false],
    ["groupedBar", "zero left out", { zero: false }, false],
    ["groupedBar", "a minimum, horizontal", { min: 150 }, true],
    ["bar", "zero left out, horizontal", { zero: false }, true],
  ] as const)("%s with %s stays inside the plot", async (kind, _name, edit, horizontal) => {
    const config = { ...defaultPlotConfig(kind, COLUMNS, ["city", "note"]), horizontal, yAxis: { ...axis, ...edit } };
    const { clip, plot, rects } = plotRects(await draw(config, answer(cityShares)));
    expect(clip).toBe(true);
    // Every bar starts at the plot's edge, not past it over the axis labels
    // (a bar under the minimum lies wholly outside and is cut away).
    const near = (value: number, wanted: number) => Math.abs(value - wanted) < 0.5;
    for (const rect of rects) {
      if (horizontal) expect(near(rect.x, 0) || near(rect.x2, 0), JSON.stringify(rect)).toBe(true);
      else expect(near(rect.y, plot.height) || near(rect.y2, plot.height), JSON.stringify(rect)).toBe(true);
    }
    // And the bars above the minimum are drawn.
    const inside = rects.filter((rect) => (horizontal ? rect.x2 - rect.x : rect.y2 - rect.y) > 1 && (horizontal ? rect.x2 <= plot.width + 0.5 : rect.y >= -0.5));
    expect(inside.length).toBeGreaterThan(0);
  });

  it("leaves marks uncut while the axes are automatic and show zero", async () => {
    expect(plotRects(await draw(defaultPlotConfig("groupedBar", COLUMNS, ["city", "note"]), answer(cityShares))).clip).toBe(false);
  });
});

const withXAxis = (config: PlotConfig, axis: Partial<PlotConfig["xAxis"]>): PlotConfig => ({ ...config, xAxis: { ...config.xAxis, ...axis } });

describe("tooltips", () => {
  const tooltips = (config: PlotConfig, rows: Record<string, JsonValue>[], locale: "es-ES" | "en-US") => {
    setPreferences({ language: locale === "en-US" ? "en" : "es" });
    const result = answer(rows);
    const spec = buildPlotSpec(config, shapePlotRows(config, result, COLUMNS, locale), COLUMNS, result, 480, 300, locale);
    const values = (spec.data as { name: string; values?: { tooltip: Record<string, string> }[] }[]).find((data) => data.name === "values")!.values!;
    return values.map((row) => row.tooltip);
  };
  afterEach(() => setPreferences({ language: "es" }));

  it.each<[string, "es-ES" | "en-US", PlotConfig, Record<string, JsonValue>, Record<string, string>]>([
    ["a row count", "en-US", defaultPlotConfig("bar", COLUMNS, ["city"]), { d0: "Lima", m0: "109523", m1: "109523" }, { City: "Lima", Value: "109,523", Rows: "109,523" }],
    ["a row count", "es-ES", defaultPlotConfig("bar", COLUMNS, ["city"]), { d0: "Lima", m0: "109523", m1: "109523" }, { City: "Lima", Valor: "109.523", Filas: "109.523" }],
    [
      "a mean over a numeric interval, its bounds in the axis's format",
      "en-US",
      { ...defaultPlotConfig("bar", COLUMNS, ["score", "amount"]), stat: "mean" },
      { d0: 47.9166, d0End: 49.9995833333333, d0EndInclusive: true, d0StartExclusive: false, m0: "1234.5678", m1: "12" },
      { Score: "48", To: "50", Value: "1,234.5678", Rows: "12" },
    ],
    [
      "a mean over a numeric interval, its bounds in the axis's format",
      "es-ES",
      { ...defaultPlotConfig("bar", COLUMNS, ["score", "amount"]), stat: "mean" },
      { d0: 47.9166, d0End: 49.9995833333333, d0EndInclusive: true, d0StartExclusive: false, m0: "1234.5678", m1: "12" },
      { Score: "48", Hasta: "50", Valor: "1234,5678", Filas: "12" },
    ],
    [
      "a numeric interval under a fixed format",
      "es-ES",
      withXAxis(defaultPlotConfig("bar", COLUMNS, ["score"]), { format: ",.2f" }),
      { d0: 1234.5, d0End: 2469, m0: "3", m1: "3" },
      { Score: "1.234,50", Hasta: "2.469,00", Valor: "3", Filas: "3" },
    ],
    [
      "a numeric interval under a format only the chart applies",
      "en-US",
      withXAxis(defaultPlotConfig("bar", COLUMNS, ["score"]), { format: "+.3r" }),
      { d0: 1234.5, d0End: 2469, m0: "3", m1: "3" },
      { Score: "1,234.5", To: "2,469", Value: "3", Rows: "3" },
    ],
    [
      "a month of dates",
      "es-ES",
      defaultPlotConfig("bar", COLUMNS, ["day"]),
      { d0: "2020-01-01", d0End: "2020-02-01 00:00:00", m0: "3", m1: "3" },
      { Day: "ene 2020", Hasta: "feb 2020", Valor: "3", Filas: "3" },
    ],
    [
      "a month of dates",
      "en-US",
      defaultPlotConfig("bar", COLUMNS, ["day"]),
      { d0: "2020-01-01", d0End: "2020-02-01 00:00:00", m0: "3", m1: "3" },
      { Day: "Jan 2020", To: "Feb 2020", Value: "3", Rows: "3" },
    ],
    [
      "a day of dates",
      "es-ES",
      { ...defaultPlotConfig("bar", COLUMNS, ["day"]), interval: "day" },
      { d0: "2020-01-31", d0End: "2020-02-01 00:00:00", m0: "3", m1: "3" },
      { Day: "31/01/20", Hasta: "01/02/20", Valor: "3", Filas: "3" },
    ],
    [
      "dates under a format of the user's own",
      "es-ES",
      withXAxis(defaultPlotConfig("line", COLUMNS, ["day"]), { format: "%A %e de %B, %H:%M" }),
      { d0: "2020-01-05 00:00:00", d0End: "2020-01-06 00:00:00", m0: "3", m1: "3" },
      { Day: "domingo  5 de enero, 00:00", Hasta: "lunes  6 de enero, 00:00", Valor: "3", Filas: "3" },
    ],
    ["an integer beyond exact doubles", "en-US", defaultPlotConfig("bar", COLUMNS, ["city"]), { d0: "Lima", m0: "9007199254740993", m1: "3" }, { City: "Lima", Value: "9007199254740993", Rows: "3" }],
    ["a missing measure", "en-US", { ...defaultPlotConfig("bar", COLUMNS, ["city", "amount"]), stat: "mean" }, { d0: "Lima", m0: null, m1: "0" }, { City: "Lima", Value: "(Empty)", Rows: "0" }],
    [
      "a box",
      "en-US",
      defaultPlotConfig("box", COLUMNS, ["city", "amount"]),
      { d0: "Lima", m0: "1000.25", m1: "2000", m2: "3000", m3: "1", m4: "4000", m5: "2100.5", m6: "12.125", m7: "9" },
      { City: "Lima", P25: "1,000.25", Median: "2,000", P75: "3,000", Minimum: "1", Maximum: "4,000", Mean: "2,100.5", Deviation: "12.125" },
    ],
    [
      "a point, whose text fields stay as written",
      "es-ES",
      { ...defaultPlotConfig("scatter", COLUMNS, ["score", "amount"]), tooltipColumns: ["note"] },
      { id: "7", d0: "1500.5", d1: "-3.25", d2: null, d3: null, d4: "00123" },
      { Score: "1500,5", Amount: "-3,25", Note: "00123", Fila: "7" },
    ],
  ])("of %s in %s", (_, locale, config, row, expected) => {
    expect(tooltips(config, [row], locale)).toEqual([expected]);
  });

  it("writes the first bin of amounts up to thousands in figures, never as 0k", () => {
    const bins = Array.from({ length: 32 }, (_, index) => ({
      d0: 1.05 + 326.85 * index,
      d0End: 1.05 + 326.85 * (index + 1),
      d0EndInclusive: index === 31,
      d0StartExclusive: false,
      m0: "7",
      m1: "7",
    }));
    const shown = tooltips(defaultPlotConfig("bar", COLUMNS, ["amount"]), bins, "en-US");
    expect(shown[0]).toEqual({ Amount: "1", To: "328", Value: "7", Rows: "7" });
    expect(shown[31]).toMatchObject({ Amount: "10.1k", To: "10.5k" });
  });
});

const HOSTILE = [`it's "quoted" \\ back`, "${alert(1)}", "' + (datum.x = 1) + '", "\u2028line", "</text><script>x</script>"];

describe("texts that reach a Vega expression stay text", () => {
  it.each(HOSTILE)("category %j", async (label) => {
    const config = { ...defaultPlotConfig("bar", COLUMNS), x: "score" };
    const result = answer([
      { d0: 0, d0End: 10, m0: "1", m1: "1" },
      { d0: label, m0: "2", m1: "2" },
    ]);
    const rendered = await draw(config, result);
    expect(rendered.items("plotMarks")).toBe(2);
  });

  it.each(HOSTILE)("axis title and user format %j", async (label) => {
    const base = defaultPlotConfig("bar", COLUMNS);
    const config = {
      ...base,
      x: "score",
      labels: true,
      numberFormat: label,
      xAxis: { ...base.xAxis, title: label, format: label },
      yAxis: { ...base.yAxis, title: label, format: label },
      categoryColors: { [label]: "#ff0000" },
    };
    const rendered = await draw(config, answer(numericBands(3, 10)));
    expect(rendered.items("plotMarks")).toBe(3);
    expect(rendered.svg).not.toContain("<script>");
  });

  it.each(HOSTILE)("series and date labels %j", async (label) => {
    const config = defaultPlotConfig("groupedBar", COLUMNS);
    const rendered = await draw(config, answer([{ d0: label, d1: label, m0: "2", m1: "2" }]));
    expect(rendered.items("plotMarks")).toBe(1);
  });
});

describe("the Y axis title", () => {
  const yTitle = (config: PlotConfig, locale: "es-ES" | "en-US") => {
    setPreferences({ language: locale === "en-US" ? "en" : "es" });
    const result = answer([{ d0: "Lima", d1: "Sí", m0: "2", m1: "2" }]);
    const spec = buildPlotSpec(config, shapePlotRows(config, result, COLUMNS, locale), COLUMNS, result, 480, 300, locale);
    return (spec.axes as { title?: string }[])[1].title;
  };
  afterEach(() => setPreferences({ language: "es" }));
  const stacked = defaultPlotConfig("stackedBar", COLUMNS, ["city", "member"]);

  it.each<[string, PlotConfig, "es-ES" | "en-US", string]>([
    ["a stacked row count with a variable left on Y", { ...stacked, y: "amount", stat: "count" }, "en-US", "Rows"],
    ["a stacked row count with a variable left on Y", { ...stacked, y: "amount", stat: "count" }, "es-ES", "Filas"],
    ["a bar row count with a variable left on Y", { ...defaultPlotConfig("bar", COLUMNS, ["city"]), y: "amount", stat: "count" }, "en-US", "Rows"],
    ["a row count without Y", stacked, "en-US", "Rows"],
    ["a stacked sum", { ...stacked, y: "amount", stat: "sum" }, "en-US", "Amount"],
    ["a count of values", { ...stacked, y: "amount", stat: "valid" }, "en-US", "Amount"],
    ["a percent chart", { ...defaultPlotConfig("percentBar", COLUMNS, ["city", "member"]), y: "amount", stat: "count" }, "en-US", "Proportion"],
  ])("of %s (%s) reads %j", (_case, config, locale, title) => {
    expect(yTitle(config, locale)).toBe(title);
  });
});

describe("count axes", () => {
  const few = [
    { d0: "Lima", m0: "2", m1: "2" },
    { d0: "Quito", m0: "1", m1: "1" },
  ];
  it.each<[string, PlotConfig, PlotResult]>([
    ["rows of a bar chart", defaultPlotConfig("bar", COLUMNS, ["city"]), answer(few)],
    ["rows of a histogram", { ...defaultPlotConfig("bar", COLUMNS), x: "score" }, answer(numericBands(3, 10).map((row) => ({ ...row, m0: "1", m1: "1" })))],
    ["rows of a horizontal bar chart", { ...defaultPlotConfig("bar", COLUMNS, ["city"]), horizontal: true }, answer(few)],
    ["cumulated rows of a line", { ...defaultPlotConfig("line", COLUMNS), x: "day", stat: "cumulativeCount" }, answer(monthly(3, () => ({ m0: "1", m1: "1" })))],
    ["non-empty values", { ...defaultPlotConfig("bar", COLUMNS, ["city", "note"]), stat: "valid" }, answer(few)],
    ["distinct values", { ...defaultPlotConfig("bar", COLUMNS, ["city", "note"]), stat: "distinct" }, answer(few)],
  ])("of %s have whole ticks only", async (_what, config, result) => {
    const rendered = await draw(config, result, "en-US");
    const labels = axisLabels(rendered.view, "y");
    expect(labels.length).toBeGreaterThan(1);
    for (const label of labels) expect(label, labels.join(" ")).toMatch(/^\d+$/);
  });

  it("of shares keep their fractions", async () => {
    const config = { ...defaultPlotConfig("bar", COLUMNS, ["city"]), stat: "relativeCount" as const };
    const spec = buildPlotSpec(config, shapePlotRows(config, answer(few), COLUMNS, "en-US"), COLUMNS, answer(few), 480, 300, "en-US");
    expect((spec.axes as { scale: string; tickMinStep?: number }[]).find((axis) => axis.scale === "y")!.tickMinStep).toBeUndefined();
  });
});
