// The remote-file dialog's reading of the typed URL and of the download's progress.
import type { OpenProgress } from "../api/types";
import { oneDecimal } from "../tabs/formatBytes";

export const INVALID_URL = "Introduce una URL HTTP o HTTPS válida.";
export const REMOTE_NOT_OPENED = "No se pudo abrir el dataset remoto.";

// The normalised absolute http(s) URL, or null for anything else.
export function normaliseRemoteUrl(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
}

const PHASES: Readonly<Record<string, string>> = {
  download: "Descargando archivo…",
  inspect: "Comprobando origen…",
  import: "Importando datos…",
  prepare: "Preparando dataset…",
  restore: "Restaurando vista…",
  ready: "Abriendo pestaña…",
};

export function remotePhaseText(progress: OpenProgress | null): string {
  return (progress && Object.prototype.hasOwnProperty.call(PHASES, progress.phase) && PHASES[progress.phase]) || "Conectando…";
}

// Received and total sizes in MB when both are known.
export function remoteSizes(progress: OpenProgress | null, locale: string): string | null {
  const received = progress?.receivedBytes;
  const total = progress?.totalBytes;
  if (typeof received !== "number" || typeof total !== "number") return null;
  const mb = (bytes: number) => oneDecimal(bytes / 1048576, locale);
  return `${mb(received)} / ${mb(total)} MB`;
}

// A bar with a known end needs both counts and a total above zero.
export function remoteFraction(progress: OpenProgress | null): { value: number; max: number } | null {
  const received = progress?.receivedBytes;
  const total = progress?.totalBytes;
  if (typeof received !== "number" || typeof total !== "number" || total <= 0) return null;
  return { value: received, max: total };
}
