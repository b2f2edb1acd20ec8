// @vitest-environment node
import { readFileSync, writeFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { Filter, PlotQuery } from "../../api/types";
import { defaultPlotConfig, type PlotConfig } from "../model/config";
import { PLOT_KINDS, type PlotKind } from "../model/kinds";
import { validatePlotConfig } from "../model/validate";
import { buildPlotQuery, pivotTotalsQueries } from "../query/buildQuery";
import { COLUMNS } from "./fixtures";

const dataset = { id: "ds", columns: COLUMNS };
const FILTERS: Filter[] = [{ kind: "numeric", column: "score", min: 1, max: 90 }];
const config = (kind: PlotKind, edit: Partial<PlotConfig> = {}): PlotConfig => ({ ...defaultPlotConfig(kind, COLUMNS), ...edit });

describe("buildPlotQuery", () => {
  it("sends a bar chart in count mode as a row count per X group", () => {
    expect(buildPlotQuery(config("bar"), dataset, FILTERS)).toEqual({
      datasetId: "ds",
      filters: FILTERS,
      mode: "aggregate",
      dimensions: [{ column: "day", binning: "date", bins: 24, interval: "month" }],
      measures: [{ stat: "count", percentile: 0.9, value: "" }, { stat: "count" }],
      limit: 5000,
      includeMissing: false,
      sort: "natural",
      descending: false,
    });
  });

  it.each<[string, PlotConfig, Partial<PlotQuery>]>([
    [
      "relative counts ask for counts",
      config("bar", { stat: "relativeCount" }),
      { measures: [{ stat: "count", percentile: 0.9, value: "" }, { stat: "count" }] },
    ],
    [
      "a percentile as a fraction",
      config("bar", { y: "score", stat: "percentile", percentile: 90 }),
      { measures: [{ column: "score", stat: "percentile", percentile: 0.9, value: "" }, { stat: "count" }] },
    ],
    [
      "a heatmap's two dimensions and its cell measure",
      config("heatmap", { x: "city", y: "score", cell: "amount", stat: "sum", xBinning: "exact" }),
      {
        dimensions: [
          { column: "city", binning: "exact", bins: 24, interval: "month" },
          { column: "score", binning: "width", bins: 16, interval: "month" },
        ],
        measures: [{ column: "amount", stat: "sum", percentile: 0.9, value: "" }, { stat: "count" }],
      },
    ],
    [
      "a coloured scatter's point columns",
      config("coloredScatter", { color: "city", tooltipColumns: ["note", "day"] }),
      { mode: "points", limit: 10000, pointColumns: ["score", "amount", "city", "", "note", "day"], dimensions: [], measures: [] },
    ],
    [
      "a pivot table without values",
      config("table", { tableRows: ["city"], tableColumns: ["member"] }),
      {
        dimensions: [
          { column: "city", binning: "exact", bins: 24, interval: "month" },
          { column: "member", binning: "exact", bins: 24, interval: "month" },
        ],
        measures: [{ stat: "count", percentile: 0.9, value: "" }, { stat: "count" }],
      },
    ],
    [
      "a box's seven statistics",
      config("box", { x: "city" }),
      {
        measures: [
          ...(["q1", "median", "q3", "min", "max", "mean", "stddev"] as const).map((stat) => ({ column: "score", stat })),
          { stat: "count" },
        ],
      },
    ],
    [
      "a numeric colour axis reads a date binning as widths, and a date component stays on X",
      config("stackedBar", { color: "amount", colorBinning: "date", dateComponent: "month" }),
      {
        dimensions: [
          { column: "day", binning: "date", bins: 24, interval: "month", component: "month" },
          { column: "amount", binning: "width", bins: 8, interval: "month" },
        ],
      },
    ],
    [
      "several measures of multiple lines",
      config("multipleLine"),
      {
        measures: [
          { column: "score", stat: "mean", percentile: 0.9, value: "" },
          { column: "amount", stat: "mean", percentile: 0.9, value: "" },
          { stat: "count" },
        ],
      },
    ],
  ])("%s", (_, chart, expected) => {
    expect(validatePlotConfig(chart, COLUMNS)).toBeNull();
    expect(buildPlotQuery(chart, dataset, [])).toMatchObject(expected);
  });

  it("adds the pivot's row, column and grand totals", () => {
    const query = buildPlotQuery(config("table", { tableRows: ["city", "member"], tableColumns: ["note"] }), dataset, []);
    expect(pivotTotalsQueries(query, 2).map((q) => q.groupDimensions)).toEqual([[0, 1], [2], []]);
  });
});

// The canonical request of every kind, in the file the backend's command tests
// replay against a real dataset: regenerate with MURVANTO_WRITE_FIXTURES=1.
const CANONICAL: [string, PlotConfig][] = [
  ...PLOT_KINDS.map(({ kind }): [string, PlotConfig] => [
    kind,
    config(kind, kind === "heatmap" ? { y: "score", cell: "amount", stat: "mean" } : {}),
  ]),
  ["bar by numeric width with a mean", config("bar", { x: "score", xBinning: "width", y: "amount", stat: "mean" })],
  ["bar by quantile", config("bar", { x: "score", xBinning: "quantile", bins: 4 })],
  ["bar by weekday", config("bar", { dateComponent: "dayofweek" })],
  ["bar counting one value", config("bar", { x: "city", y: "note", stat: "countWhere", statisticValue: "a" })],
  ["bar by percentile sorted by value", config("bar", { y: "score", stat: "percentile", sort: "value", descending: true, includeMissing: true })],
  ["pivot with values", config("table", { tableValues: ["score", "amount"], stat: "sum" })],
];

const FIXTURE = new URL("./plot-queries.json", import.meta.url);

describe("canonical requests", () => {
  it("match the fixture replayed by the backend tests", () => {
    const queries = CANONICAL.map(([name, chart]) => {
      expect([name, validatePlotConfig(chart, COLUMNS)]).toEqual([name, null]);
      const query = buildPlotQuery(chart, { id: "", columns: COLUMNS }, [{ kind: "categorical", column: "city", selected: ["Lima", "Quito"] }]);
      return { name, query };
    });
    const pivot = queries.find((entry) => entry.name === "pivot with values")!.query;
    pivotTotalsQueries(pivot, 1).forEach((query, index) => queries.push({ name: `pivot totals ${index}`, query }));
    const text = `${JSON.stringify(queries, null, 1)}\n`;
    if (process.env.MURVANTO_WRITE_FIXTURES === "1") writeFileSync(FIXTURE, text);
    expect(text).toBe(readFileSync(FIXTURE, "utf8"));
  });
});
