// Contrast of two colours as the web accessibility guidelines define it:
// relative luminance of the sRGB channels, then (lighter + 0.05) / (darker + 0.05).

// Normal text needs 4.5:1; text from 18.66 px bold or 24 px up, and glyphs that
// act as controls, need 3:1.
export const MIN_TEXT_CONTRAST = 4.5;
export const MIN_LARGE_TEXT_CONTRAST = 3;

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

// "#rgb", "#rrggbb" (an alpha part, "#rgba" or "#rrggbbaa", is not accepted: a
// translucent colour has no contrast of its own until it is laid over another).
export function parseHexColour(text: string): Rgb | null {
  const match = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!match) return null;
  const digits = match[1].length === 3 ? [...match[1]].map((digit) => digit + digit).join("") : match[1];
  return {
    r: parseInt(digits.slice(0, 2), 16),
    g: parseInt(digits.slice(2, 4), 16),
    b: parseInt(digits.slice(4, 6), 16),
  };
}

const channel = (value: number): number => {
  const share = value / 255;
  return share <= 0.04045 ? share / 12.92 : ((share + 0.055) / 1.055) ** 2.4;
};

export function relativeLuminance({ r, g, b }: Rgb): number {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrastRatio(first: Rgb, second: Rgb): number {
  const [lighter, darker] = [relativeLuminance(first), relativeLuminance(second)].sort((a, b) => b - a);
  return (lighter + 0.05) / (darker + 0.05);
}

// A colour drawn at the given opacity over a background, as the screen shows it.
export function overlay(colour: Rgb, opacity: number, background: Rgb): Rgb {
  const mix = (top: number, bottom: number) => Math.round(top * opacity + bottom * (1 - opacity));
  return { r: mix(colour.r, background.r), g: mix(colour.g, background.g), b: mix(colour.b, background.b) };
}
