/// <reference types="node" />
// The front-end's own style sheets as text, read into rules, and the theme's
// colours resolved through its custom properties: what the contrast tests check.
// Read from disk: the test runner hands style sheets to modules as empty text.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export type ThemeName = "light" | "dark";

export interface StyleRule {
  file: string;
  selector: string;
  declarations: Record<string, string>;
}

const sources = join(dirname(fileURLToPath(import.meta.url)), "..");
const read = (file: string) => readFileSync(join(sources, file), "utf8");

// One entry per selector of a selector list; rules inside @media blocks count as plain rules.
function parseRules(file: string, text: string): StyleRule[] {
  const css = text.replace(/\/\*[\s\S]*?\*\//g, "");
  return [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].flatMap((match) => {
    const declarations: Record<string, string> = {};
    for (const part of match[2].split(";")) {
      const colon = part.indexOf(":");
      if (colon > 0) declarations[part.slice(0, colon).trim()] = part.slice(colon + 1).trim();
    }
    return match[1].split(",").map((selector) => ({ file, selector: selector.trim().replace(/\s+/g, " "), declarations }));
  });
}

// Every rule of every style sheet under src/.
export function styleRules(): StyleRule[] {
  return readdirSync(sources, { recursive: true, encoding: "utf8" })
    .filter((file) => file.endsWith(".css"))
    .sort()
    .flatMap((file) => parseRules(file, read(file)));
}

function themeBlock(selector: string): Record<string, string> {
  const rule = parseRules("styles/theme.css", read("styles/theme.css")).find((entry) => entry.selector === selector);
  if (!rule) throw new Error(`theme.css has no rule for ${selector}`);
  return rule.declarations;
}

// The custom properties in force under each theme: the --ui- values plus the
// --mv- and --mac- aliases that every themed explorer takes.
export function themeProperties(theme: ThemeName): Record<string, string> {
  const light = themeBlock(":root");
  const values = theme === "dark" ? { ...light, ...themeBlock(':root[data-theme="dark"]') } : light;
  return { ...values, ...themeBlock(":root[data-theme]") };
}

// A colour value with its var() references (and their fallbacks) followed to the end.
export function resolveColour(value: string, properties: Record<string, string>, depth = 0): string {
  const match = /^var\(\s*(--[\w-]+)\s*(?:,\s*(.+))?\)$/.exec(value.trim());
  if (!match || depth > 10) return value.trim();
  const [, name, fallback] = match;
  if (name in properties) return resolveColour(properties[name], properties, depth + 1);
  return fallback === undefined ? value.trim() : resolveColour(fallback, properties, depth + 1);
}
