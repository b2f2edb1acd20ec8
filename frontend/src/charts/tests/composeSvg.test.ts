import { afterEach, describe, expect, it } from "vitest";
import { composePlotSvg, SIZE_UNKNOWN } from "../frame/composeSvg";
import { plotPanels } from "../frame/PlotFrame";
import { pngScale } from "../frame/image";
import { defaultPlotConfig, type PlotConfig } from "../model/config";
import { buildPlotSpec } from "../builder/plotBuilder";
import { answer, COLUMNS } from "./fixtures";
import { render, type Rendered } from "./render";

const views: Rendered[] = [];
afterEach(() => {
  for (const rendered of views.splice(0)) rendered.view.finalize();
});

const stacked = (): PlotConfig => ({
  ...defaultPlotConfig("stackedBar", COLUMNS, ["city", "member"]),
  color: "member",
  title: "Ventas & <márgenes>",
  subtitle: "Por ciudad",
  footer: "Fuente: \"interna\"",
  showFooter: true,
  annotations: [{ id: "a", kind: "y", value: 5, label: "Objetivo", x: 0.1, y: 0.1, color: "#ff0000" }],
});

const rows = [
  { d0: "Lima", d1: true, m0: "4", m1: "4" },
  { d0: "Lima", d1: false, m0: "6", m1: "6" },
  { d0: "Quito", d1: true, m0: "3", m1: "3" },
];

async function panelSvg(config: PlotConfig, width = 480): Promise<string> {
  const result = answer(rows);
  const [panel] = plotPanels(config, result, COLUMNS, "es-ES");
  const rendered = await render(buildPlotSpec(panel!.config, panel!.rows, COLUMNS, result, width, config.height, "es-ES"));
  views.push(rendered);
  return rendered.svg;
}

const parse = (svg: string) => new DOMParser().parseFromString(svg, "image/svg+xml");

describe("composePlotSvg", () => {
  it("stacks heading, panels and footer with fonts, legend and annotations inside", async () => {
    const config = stacked();
    const panel = await panelSvg(config);
    const composed = composePlotSvg(config, [{ svg: panel }]);
    const document = parse(composed);
    const root = document.documentElement;
    expect(root.getAttribute("xmlns")).toBe("http://www.w3.org/2000/svg");
    const panelWidth = Number(/width="(\d+(\.\d+)?)"/.exec(panel)![1]);
    const panelHeight = Number(/height="(\d+(\.\d+)?)"/.exec(panel.slice(panel.indexOf("<svg")))![1]);
    expect(Number(root.getAttribute("width"))).toBe(panelWidth + 32);
    // Title and subtitle lines of 16 px, the panel, then the footer line of 11 px.
    expect(Number(root.getAttribute("height"))).toBe(24 + 28 + 28 + panelHeight + 16 + 23);
    expect(root.getAttribute("viewBox")).toBe(`0 0 ${panelWidth + 32} ${root.getAttribute("height")}`);
    const rect = root.firstElementChild!;
    expect(rect.tagName.toLowerCase()).toBe("rect");
    expect(rect.getAttribute("fill")).toBe("#ffffff");
    const texts = [...root.children].filter((child) => child.tagName.toLowerCase() === "text");
    expect(texts.map((text) => text.textContent)).toEqual(["Ventas & <márgenes>", "Por ciudad", 'Fuente: "interna"']);
    expect(texts.map((text) => text.getAttribute("font-size"))).toEqual(["16", "16", "11"]);
    expect(texts.every((text) => text.getAttribute("font-family") === "-apple-system,sans-serif" && text.getAttribute("fill") === "#333333")).toBe(true);
    expect(composed).toContain("&amp; &lt;márgenes&gt;");
    // The legend of the segments and the annotation's label are inside the image.
    expect(composed).toContain(">true<");
    expect(composed).toContain(">false<");
    expect(composed).toContain("Objetivo");
  });

  it("names panels, uses the dark text colour and escapes the background", async () => {
    const config = { ...stacked(), theme: "dark" as const, background: '#202223"', showTitle: false, showSubtitle: false, showFooter: false };
    const panel = await panelSvg(config, 320);
    const composed = composePlotSvg(config, [
      { svg: panel, name: "Lima" },
      { svg: panel, name: "Quito" },
    ]);
    const root = parse(composed).documentElement;
    const texts = [...root.children].filter((child) => child.tagName.toLowerCase() === "text");
    expect(texts.map((text) => [text.textContent, text.getAttribute("font-size"), text.getAttribute("fill")])).toEqual([
      ["Lima", "13", "#eeeeee"],
      ["Quito", "13", "#eeeeee"],
    ]);
    expect(composed).toContain('fill="#202223&quot;"');
  });

  it.each([
    ["no size", '<svg xmlns="http://www.w3.org/2000/svg"></svg>'],
    ["a zero width", '<svg width="0" height="10"></svg>'],
    ["a text size", '<svg width="wide" height="10"></svg>'],
  ])("refuses a panel with %s", (_name, svg) => {
    expect(() => composePlotSvg(stacked(), [{ svg }])).toThrow(SIZE_UNKNOWN);
  });

  it.each([
    [1200, 900, 2],
    [8000, 300, 2],
    [10000, 300, 1.6],
  ])("scales a %i by %i image for PNG by %f", (width, height, scale) => {
    expect(pngScale(width, height)).toBe(scale);
  });
});

describe("the exported chart's count axis", () => {
  // Vega writes every tick in the prefix of the largest one.
  it("reads zero as 0 beside thousands", async () => {
    const config = defaultPlotConfig("bar", COLUMNS, ["city"]);
    const result = answer([
      { d0: "Lima", m0: "12000", m1: "12000" },
      { d0: "Quito", m0: "3000", m1: "3000" },
    ]);
    const [panel] = plotPanels(config, result, COLUMNS, "es-ES");
    const rendered = await render(buildPlotSpec(panel!.config, panel!.rows, COLUMNS, result, 480, config.height, "es-ES"));
    views.push(rendered);
    const labels = [...parse(composePlotSvg(config, [{ svg: rendered.svg }])).querySelectorAll("text")].map((node) => node.textContent);
    expect(labels).toContain("0");
    expect(labels).toContain("10k");
    expect(labels).not.toContain("0k");
  });
});

describe("panels", () => {
  it("gives every segment of a segmented chart its own bar panel", () => {
    const config = { ...defaultPlotConfig("segmentedBar", COLUMNS, ["city", "member"]), color: "member" };
    const panels = plotPanels(config, answer(rows), COLUMNS, "es-ES");
    expect(panels.map((panel) => [panel.name, panel.config.kind, panel.config.height, panel.rows.length])).toEqual([
      ["true", "bar", 300, 2],
      ["false", "bar", 300, 1],
    ]);
  });
});
