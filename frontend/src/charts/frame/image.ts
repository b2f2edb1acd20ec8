// Raster copies of a composed chart SVG: the exported PNG and the saved
// chart's thumbnail, drawn through an image and a canvas.
import { ImageError, rootSize } from "./composeSvg";

export const IMAGE_FAILED = "No se pudo crear la imagen.";
export const IMAGE_TOO_LARGE = "La imagen es demasiado grande para dibujarla. Reduce el tamaño del gráfico.";
// The webview refuses canvases above this many pixels and then encodes an
// empty image instead of failing.
export const MAX_CANVAS_AREA = 268_435_456;
const MAX_PNG_SIDE = 16_000;

export const svgDataUrl = (svg: string): string => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

export function pngScale(width: number, height: number): number {
  return Math.min(2, MAX_PNG_SIDE / Math.max(width, height));
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new ImageError(IMAGE_FAILED));
    image.src = url;
  });
}

async function drawScaled(
  svg: string,
  scale: (width: number, height: number) => number,
  minimum: number,
  round: (value: number) => number,
): Promise<string> {
  const { width, height } = rootSize(svg);
  const factor = scale(width, height);
  const canvasWidth = Math.max(minimum, round(width * factor));
  const canvasHeight = Math.max(minimum, round(height * factor));
  if (canvasWidth * canvasHeight > MAX_CANVAS_AREA) throw new ImageError(IMAGE_TOO_LARGE);
  const image = await loadImage(svgDataUrl(svg));
  const canvas = document.createElement("canvas");
  canvas.width = canvasWidth;
  canvas.height = canvasHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new ImageError(IMAGE_FAILED);
  context.drawImage(image, 0, 0, canvasWidth, canvasHeight);
  const url = canvas.toDataURL("image/png");
  // A canvas the webview could not allocate encodes as "data:,".
  if (!url.startsWith("data:image/png;base64,") || url.length <= "data:image/png;base64,".length) throw new ImageError(IMAGE_TOO_LARGE);
  return url;
}

// PNG bytes in base64, twice the SVG's size unless that passes 16,000 px.
export async function svgToPng(svg: string): Promise<string> {
  const url = await drawScaled(svg, pngScale, 0, Math.ceil);
  return url.slice("data:image/png;base64,".length);
}

// A PNG data URL fitted into 280 by 170 px.
export function svgThumbnail(svg: string): Promise<string> {
  return drawScaled(svg, (width, height) => Math.min(280 / width, 170 / height), 1, Math.round);
}
