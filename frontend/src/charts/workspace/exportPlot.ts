// Handing a chart's CSV, SVG or PNG to the desktop's save dialog, or to a
// browser download outside the desktop shell.
import type { ExportPlotRequest, PlotFormat } from "../../api/types";

export const NOT_READY = "El gráfico todavía no está listo.";

export interface ExportPlotApi {
  exportPlot?: (request: ExportPlotRequest) => Promise<string | null>;
}

const TYPES: Record<PlotFormat, string> = { svg: "image/svg+xml", png: "image/png", csv: "text/csv;charset=utf-8" };

function download(format: PlotFormat, content: string): void {
  const bytes = format === "png" ? Uint8Array.from(atob(content), (char) => char.charCodeAt(0)) : content;
  const url = URL.createObjectURL(new Blob([bytes], { type: TYPES[format] }));
  const link = document.createElement("a");
  link.href = url;
  link.download = `grafico.${format}`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// Answers the notice to show: the written path, a cancelled dialog or a download.
export async function deliverPlot(api: ExportPlotApi, name: string, format: PlotFormat, content: string): Promise<string> {
  if (!api.exportPlot) {
    download(format, content);
    return "Archivo exportado.";
  }
  const path = await api.exportPlot({ name, format, content, encoding: format === "png" ? "base64" : "utf8" });
  return path === null ? "Exportación cancelada." : `Exportado: ${path}`;
}
