/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import { resolveColour, styleRules, themeProperties, type ThemeName } from "../test/styleSheets";
import {
  contrastRatio,
  MIN_LARGE_TEXT_CONTRAST,
  MIN_TEXT_CONTRAST,
  overlay,
  parseHexColour,
  relativeLuminance,
  type Rgb,
} from "./contrast";

const rgb = (text: string): Rgb => {
  const colour = parseHexColour(text);
  if (!colour) throw new Error(`not a plain colour: ${text}`);
  return colour;
};

describe("contrast arithmetic", () => {
  test.each([
    ["#000", "#fff", 21],
    ["#ffffff", "#ffffff", 1],
    ["#777777", "#ffffff", 4.48],
    ["#767676", "#ffffff", 4.54],
    ["#ffffff", "#767676", 4.54],
  ])("%s on %s is %f:1", (text, background, ratio) => {
    expect(contrastRatio(rgb(text), rgb(background))).toBeCloseTo(ratio, 2);
  });

  test.each([
    ["#000000", 0],
    ["#ffffff", 1],
    ["#ff0000", 0.2126],
    ["#808080", 0.2159],
  ])("luminance of %s is %f", (colour, luminance) => {
    expect(relativeLuminance(rgb(colour))).toBeCloseTo(luminance, 4);
  });

  test.each(["#12345", "red", "#00000080", "var(--ui-text)"])("%s is not a plain colour", (text) => {
    expect(parseHexColour(text)).toBeNull();
  });

  test("a half-transparent black over white is mid grey", () => {
    expect(overlay(rgb("#000"), 0.5, rgb("#fff"))).toEqual({ r: 128, g: 128, b: 128 });
  });
});

// Where each text colour is drawn, and on what. Properties are the theme's own;
// a plain colour stands for itself in both themes.
const PAIRS: ReadonlyArray<readonly [where: string, text: string, background: string, minimum?: number, opacity?: number]> = [
  ["text on the page", "--ui-text", "--ui-surface"],
  ["tab label, toolbar and footer text", "--ui-text", "--ui-toolbar"],
  ["tab's file name and cache size, inactive tab", "--ui-subtle", "--ui-toolbar"],
  ["tab's file name and cache size, active tab", "--ui-subtle", "--ui-surface"],
  ["tab close button at rest", "--ui-subtle", "--ui-toolbar"],
  ["tab close button under the pointer", "--ui-text", "--ui-hover"],
  ["opening progress: file name and detail line", "--ui-subtle", "--ui-toolbar"],
  ["row count's \"de\" in the toolbar", "--mv-subtle", "--mac-toolbar"],
  ["pressed view button", "--mv-text", "--mv-hover"],
  ["toolbar actions and menu summaries", "--mv-text", "--mac-control"],
  ["menus: entries", "--ui-text", "--ui-menu"],
  ["menus: captions and notes", "--ui-subtle", "--ui-menu"],
  ["menus: entry description under the pointer", "--ui-subtle", "--ui-hover"],
  ["menus: chosen entry", "--ui-text", "--ui-selected"],
  ["export menu entry under the pointer", "#ffffff", "#246bdf"],
  ["primary buttons and \"Limpiar filtros\"", "#ffffff", "#246bdf"],
  ["primary buttons under the pointer", "#ffffff", "#195cc9"],
  ["filter chips", "--mv-accent", "--mv-selected"],
  ["notice banner", "--mv-accent", "--mv-selected"],
  ["error banner", "--ui-error", "--ui-error-background"],
  ["table: striped rows", "--mv-text", "--mac-stripe"],
  ["table: row under the pointer", "--mv-text", "--ui-cell-hover"],
  ["table: selected rows and cells", "--mv-text", "--mv-selected"],
  ["table: row numbers and null markers", "--mv-subtle", "--mv-surface"],
  ["table: null markers in striped rows", "--mv-subtle", "--mac-stripe"],
  ["table: null markers under the pointer", "--mv-subtle", "--ui-cell-hover"],
  ["table: null markers in selected rows", "--mv-subtle", "--mv-selected"],
  ["table header: kind icons", "--mv-subtle", "--mac-toolbar"],
  ["table header: sort indicator", "--mv-accent", "--mac-toolbar"],
  ["table header: column menu glyph at rest (70 % opacity)", "--mv-text", "--mac-toolbar", MIN_TEXT_CONTRAST, 0.7],
  ["table: boolean pills", "--mv-text", "--mv-muted"],
  ["variable cards: secondary text", "--mv-subtle", "--mv-surface"],
  ["variable cards with a filter: text", "--mv-text", "--mv-selected"],
  ["variable cards with a filter: secondary text", "--mv-subtle", "--mv-selected"],
  ["variable cards with a filter: \"Limpiar filtro\"", "--mv-accent", "--mv-selected"],
  ["variable cards: links", "--mv-accent", "--mv-surface"],
  ["variable cards: kind badge", "--mv-subtle", "--mv-muted"],
  ["variable cards: group headers", "--mv-text", "--mv-muted"],
  ["variable cards: statistics values and labels", "--mv-subtle", "--mv-muted"],
  ["variable cards: icon buttons under the pointer", "--mv-text", "--mv-hover"],
  ["variable cards: chart errors", "--ui-error", "--mv-surface"],
  ["settings: error", "--ui-error", "--ui-surface"],
  ["settings: notice", "--ui-success", "--ui-surface"],
  ["settings: check access link", "--mv-accent", "--mv-surface"],
  ["placeholders in fields", "--mv-subtle", "--mac-control"],
  ["reorder ghost's caption", "--mv-text", "--ui-menu"],
  ["reorder placeholder's label", "--mv-accent", "--mv-selected"],
  ["empty state glyph", "--mv-subtle", "--mv-surface", MIN_LARGE_TEXT_CONTRAST],
  ["chart editor: swap and orientation buttons", "--mv-accent", "--mv-surface"],
  ["chart editor: swap and orientation buttons under the pointer", "--mv-accent", "--mv-hover"],
  ["chart editor: orientation button pressed", "--mv-accent", "--mv-selected"],
];

const THEMES: ThemeName[] = ["light", "dark"];

const colourIn = (theme: ThemeName) => {
  const properties = themeProperties(theme);
  return (name: string): Rgb => rgb(resolveColour(name.startsWith("--") ? `var(${name})` : name, properties));
};

describe.each(THEMES)("%s theme", (theme) => {
  const colour = colourIn(theme);

  const rows = PAIRS.map(([where, text, background, minimum = MIN_TEXT_CONTRAST, opacity = 1]) => [where, text, background, minimum, opacity] as const);
  test.each(rows)("%s: %s on %s", (_where, text, background, minimum, opacity) => {
    const behind = colour(background);
    expect(contrastRatio(overlay(colour(text), opacity, behind), behind)).toBeGreaterThanOrEqual(minimum);
  });

  // A rule that sets both its text colour and its background: the pair as the
  // theme resolves it (rules under the theme attribute win over plain ones).
  test("every rule that paints its own text and background reads at 4.5:1", () => {
    const properties = themeProperties(theme);
    const themed = (selector: string) =>
      selector.startsWith(":root[data-theme] ") || (theme === "dark" && selector.startsWith(':root[data-theme="dark"] '));
    const effective = new Map<string, Record<string, string>>();
    const rules = styleRules().filter((rule) => !rule.selector.startsWith(":root[data-theme=") || themed(rule.selector));
    for (const rule of [...rules.filter((entry) => !themed(entry.selector)), ...rules.filter((entry) => themed(entry.selector))]) {
      const key = rule.selector.replace(/^:root\[data-theme(="dark")?\] /, "");
      effective.set(key, { ...effective.get(key), ...rule.declarations });
    }
    const failures: string[] = [];
    for (const [selector, declarations] of effective) {
      const text = parseHexColour(resolveColour(declarations.color ?? "", properties));
      const background = parseHexColour(resolveColour(declarations["background-color"] ?? declarations.background ?? "", properties));
      if (!text || !background || selector.includes(":disabled")) continue;
      const ratio = contrastRatio(text, background);
      if (ratio < MIN_TEXT_CONTRAST) failures.push(`${selector}: ${ratio.toFixed(2)}:1`);
    }
    expect(failures).toEqual([]);
  });
});

// The properties text may be drawn in; the others are surfaces, lines and tints.
const TEXT_PROPERTIES = new Set([
  "--ui-text",
  "--ui-subtle",
  "--ui-accent",
  "--ui-error",
  "--ui-success",
  "--ui-warning",
  "--ui-enrichment",
  "--mv-text",
  "--mv-subtle",
  "--mv-accent",
  "--mv-danger",
]);

test("text is drawn only in the theme's text colours, never in a surface colour", () => {
  const misused = styleRules()
    .filter((rule) => rule.declarations.color?.startsWith("var("))
    .filter((rule) => !TEXT_PROPERTIES.has(/^var\(\s*(--[\w-]+)/.exec(rule.declarations.color)?.[1] ?? ""))
    .map((rule) => `${rule.file} ${rule.selector}: ${rule.declarations.color}`);
  expect(misused).toEqual([]);
});

// What the web engine paints a button with when no rule gives it a
// background (the window keeps the light colour scheme for its controls).
const ENGINE_BUTTON_FACE = "#c0c0c0";

// The classes of the chart editor's buttons, read from its components.
function chartButtonClasses(): string[] {
  const root = join(dirname(fileURLToPath(import.meta.url)), "..", "charts");
  const classes = new Set<string>();
  for (const file of readdirSync(root, { recursive: true, encoding: "utf8" })) {
    if (!file.endsWith(".tsx")) continue;
    const text = readFileSync(join(root, file), "utf8");
    for (const match of text.matchAll(/<button\b[^>]*?className="([^"]+)"/gs)) for (const name of match[1].split(/\s+/)) classes.add(name);
  }
  return [...classes].sort();
}

describe.each(THEMES)("chart editor buttons, %s theme", (theme) => {
  test("a button that colours its text paints the background it is read on", () => {
    const properties = themeProperties(theme);
    const colour = (value: string) => parseHexColour(resolveColour(value, properties));
    const classes = chartButtonClasses();
    expect(classes).toContain("mv-plot-axis-swap");
    const failures: string[] = [];
    for (const name of classes) {
      const own = styleRules().filter((rule) => rule.selector === `.${name}`);
      const text = own.map((rule) => rule.declarations.color).find((value) => value !== undefined);
      if (!text) continue;
      const background = own.map((rule) => rule.declarations["background-color"] ?? rule.declarations.background).find((value) => value !== undefined);
      const ink = colour(text);
      const face = colour(background ?? ENGINE_BUTTON_FACE);
      if (!ink || !face) continue;
      const ratio = contrastRatio(ink, face);
      if (ratio < MIN_TEXT_CONTRAST) failures.push(`.${name}: ${ratio.toFixed(2)}:1`);
    }
    expect(failures).toEqual([]);
  });
});
