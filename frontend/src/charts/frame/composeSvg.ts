// The panels of a chart, with its heading and footer, as one SVG image.
import type { PlotConfig } from "../model/config";

export interface SvgPanel {
  svg: string;
  name?: string;
}

export const SIZE_UNKNOWN = "No se pudo determinar el tamaño de la imagen.";
const FONT = "-apple-system,sans-serif";

export const escapeMarkup = (text: string): string =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

export class ImageError extends Error {
  override name = "ImageError";
}

export function rootSize(svg: string): { width: number; height: number } {
  const root = /<svg\b[^>]*>/i.exec(svg)?.[0] ?? "";
  const attribute = (name: string) => Number(new RegExp(`\\s${name}="([^"]*)"`).exec(root)?.[1] ?? Number.NaN);
  const width = attribute("width");
  const height = attribute("height");
  if (!(Number.isFinite(width) && width > 0 && Number.isFinite(height) && height > 0)) throw new ImageError(SIZE_UNKNOWN);
  return { width, height };
}

type HeadingConfig = Pick<
  PlotConfig,
  "theme" | "background" | "title" | "subtitle" | "description" | "footer" | "showTitle" | "showSubtitle" | "showDescription" | "showFooter"
>;

export function composePlotSvg(config: HeadingConfig, panels: readonly SvgPanel[]): string {
  const sized = panels.map((panel) => ({ ...panel, ...rootSize(panel.svg) }));
  const width = Math.max(0, ...sized.map((panel) => panel.width)) + 32;
  const color = config.theme === "dark" ? "#eeeeee" : "#333333";
  const parts: string[] = [];
  let cursor = 24;
  const line = (text: string, size: number) => {
    parts.push(`<text x="16" y="${cursor}" font-family="${FONT}" font-size="${size}" fill="${color}">${escapeMarkup(text)}</text>`);
    cursor += size + 12;
  };
  if (config.showTitle && config.title) line(config.title, 16);
  if (config.showSubtitle && config.subtitle) line(config.subtitle, 16);
  if (config.showDescription && config.description) line(config.description, 16);
  for (const panel of sized) {
    if (panel.name) line(panel.name, 13);
    parts.push(`<g transform="translate(16,${cursor})">${panel.svg.replace(/^<\?xml[^>]*>\s*/, "")}</g>`);
    cursor += panel.height + 16;
  }
  if (config.showFooter && config.footer) line(config.footer, 11);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${cursor}" viewBox="0 0 ${width} ${cursor}">` +
    `<rect width="${width}" height="${cursor}" fill="${escapeMarkup(config.background)}"/>${parts.join("")}</svg>`
  );
}
