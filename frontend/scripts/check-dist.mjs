// Checks the built front-end that the window embeds: one page, one script, one
// style sheet and the charting chunk, the page loading only the first two and
// carrying no inline script (the page's security policy refuses those).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

const dist = process.argv[2];
if (!dist) {
  console.error("usage: check-dist.mjs DIST_FOLDER");
  process.exit(2);
}

const failures = [];
const files = [];
const walk = (folder, prefix = "") => {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path, `${prefix}${name}/`);
    else files.push(`${prefix}${name}`);
  }
};
walk(dist);
files.sort();

const patterns = [
  /^assets\/index-[\w-]+\.css$/,
  /^assets\/index-[\w-]+\.js$/,
  /^assets\/vega\.module-[\w-]+\.js$/,
  /^index\.html$/,
];
for (const pattern of patterns) {
  const matching = files.filter((file) => pattern.test(file));
  if (matching.length !== 1) failures.push(`expected one file matching ${pattern}, found ${matching.length}`);
}
const unexpected = files.filter((file) => !patterns.some((pattern) => pattern.test(file)));
if (unexpected.length) failures.push(`unexpected files: ${unexpected.join(", ")}`);

const html = readFileSync(join(dist, "index.html"), "utf8");
const script = files.find((file) => /^assets\/index-[\w-]+\.js$/.test(file));
const style = files.find((file) => /^assets\/index-[\w-]+\.css$/.test(file));
const checks = [
  [/<html lang="es">/.test(html), 'the page is in language "es"'],
  [/<title>Murvanto<\/title>/.test(html), 'the title is "Murvanto"'],
  [(html.match(/id="root"/g) ?? []).length === 1, 'one element has the id "root"'],
  [html.includes(`<script type="module" crossorigin src="/${script}"></script>`), "the main script loads as a module"],
  [html.includes(`href="/${style}"`), "the style sheet is linked"],
  [(html.match(/<script/g) ?? []).length === 1, "the page has no other script"],
  [!html.includes("vega"), "the charting chunk is not loaded up front"],
];
for (const [ok, what] of checks) if (!ok) failures.push(`index.html: ${what} does not hold`);

if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
console.log(`front-end build ok: ${files.join(", ")}`);
