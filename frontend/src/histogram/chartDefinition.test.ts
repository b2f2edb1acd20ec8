// @vitest-environment node
import { describe, expect, it } from "vitest";
import * as vega from "vega";
import { axisLabels } from "../charts/tests/render";
import { histogramLocale, histogramSpec } from "./chartDefinition";

const parameters = (isDate: boolean) => ({
  isDate,
  width: 272,
  height: 72,
  foregroundColor: "#2368dc",
  backgroundColor: "#c4c4c9",
  brushColor: "#2368dc",
  axisLabelColor: "#696763",
  axisLineColor: "#d6d4d1",
});

async function view(isDate: boolean, bins: object[], range: unknown[] | null) {
  const spec = histogramSpec(parameters(isDate)) as vega.Spec;
  (spec as { config: Record<string, unknown> }).config.locale = histogramLocale("en");
  const v = new vega.View(vega.parse(spec), { renderer: "none" });
  v.data("data", bins);
  v.data("selected", range ? [{ filterRange: range }] : []);
  v.data("propsAsData", [{ relative: false, bgField: "background", fgField: "foreground" }]);
  await v.runAsync();
  return v;
}

const bin = (left: number | string, right: number | string, background: number, foreground: number) => ({
  left,
  right,
  background,
  foreground,
  rBackground: background / 100,
  rForeground: foreground / 10,
});

describe("histogramSpec", () => {
  it("parses and draws numeric bins with an external range as the brush", async () => {
    const v = await view(false, [bin(0, 50, 60, 6), bin(50, 100, 40, 4)], [25, 75]);
    expect(v.signal("externalFilterRange")).toEqual([25, 75]);
    expect(v.signal("filterRange")).toEqual([25, 75]);
    expect(v.signal("filterStop")).toEqual([25, 75]);
    expect(v.signal("fgField")).toBe("foreground");
    v.finalize();
  });

  it("turns date bins and ranges into times and reports the range as ISO texts", async () => {
    const start = "2024-01-01T00:00:00.000Z";
    const end = "2024-01-31T23:59:59.999Z";
    const v = await view(true, [bin("2024-01-01T00:00:00.000Z", "2024-02-01T00:00:00.000Z", 10, 1)], [start, end]);
    expect(v.signal("externalFilterRange")).toEqual([Date.parse(start), Date.parse(end)]);
    expect(v.signal("filterRange")).toEqual([start, end]);
    v.finalize();
  });

  it("labels times of day by the clock, in UTC", async () => {
    const spec = histogramSpec({ ...parameters(true), timeOfDay: true }) as vega.Spec;
    (spec as { config: Record<string, unknown> }).config.locale = histogramLocale("en");
    const v = new vega.View(vega.parse(spec), { renderer: "none" });
    v.data("data", [bin("1970-01-01T06:00:00.000Z", "1970-01-01T18:00:00.000Z", 10, 1)]);
    v.data("propsAsData", [{ relative: false, bgField: "background", fgField: "foreground" }]);
    await v.runAsync();
    const labels = axisLabels(v, "x");
    expect(labels.length).toBeGreaterThan(1);
    for (const label of labels) expect(label).toMatch(/^\d{2}:\d{2}$/);
    expect(labels).toContain("12:00");
    v.finalize();
  });

  it("runs without a range and without bins", async () => {
    const v = await view(false, [], null);
    expect(v.signal("externalFilterRange")).toBeUndefined();
    v.finalize();
  });
});

describe("the count axis", () => {
  it.each([
    [1, ["0", "1"]],
    [2, ["0", "1", "2"]],
    [3, ["0", "1", "2", "3"]],
  ])("of bins of at most %d rows has whole ticks", async (most, ticks) => {
    const v = await view(false, [bin(10, 20, most, 1), bin(20, 30, 1, 0)], null);
    expect(axisLabels(v, "y")).toEqual(ticks);
    v.finalize();
  });

  // Vega writes every tick in the prefix of the largest one.
  it.each([
    ["thousands of rows", [bin(0, 10, 12_000, 50), bin(10, 20, 3_000, 0)], "y", ["0", "2k", "4k", "6k", "8k", "10k", "12k"]],
    ["a range of thousands", [bin(0, 5_000, 3, 1), bin(5_000, 10_000, 2, 0)], "x", ["0", "2k", "4k", "6k", "8k", "10k"]],
  ])("reads zero as 0 beside %s", async (_label, bins, scale, labels) => {
    const v = await view(false, bins, null);
    expect(axisLabels(v, scale)).toEqual(labels);
    v.finalize();
  });

  it("of shares keeps its fractions", async () => {
    const spec = histogramSpec(parameters(false)) as vega.Spec;
    (spec as { config: Record<string, unknown> }).config.locale = histogramLocale("en");
    const v = new vega.View(vega.parse(spec), { renderer: "none" });
    v.data("data", [bin(10, 20, 1, 1), bin(20, 30, 1, 0)]);
    v.data("propsAsData", [{ relative: true, bgField: "rBackground", fgField: "rForeground" }]);
    await v.runAsync();
    expect(axisLabels(v, "y").length).toBeGreaterThan(2);
    v.finalize();
  });
});
