// Reading the values of `query_plot` rows: measures travel as decimal texts,
// dimension values as JSON scalars.
import type { JsonValue } from "../../api/types";
import { t } from "../../preferences/translate";

export const EMPTY_TEXT = "(Vacío)";

export function measureNumber(value: unknown): number | null {
  if (value === null || value === undefined || value === "") return null;
  const number = typeof value === "number" ? value : typeof value === "string" ? Number(value) : Number.NaN;
  return Number.isFinite(number) ? number : null;
}

// The text of a value, or the translated empty marker when it is null.
export function valueText(value: unknown): string {
  if (value === null || value === undefined) return t(EMPTY_TEXT);
  return typeof value === "string" ? value : JSON.stringify(value as JsonValue);
}

const HAS_ZONE = /(Z|[+-]\d{2}(:?\d{2})?)$/i;

// An instant from a dimension text such as "2024-02-29 00:00:00"; NaN when it is none.
export function instantOf(value: unknown): number {
  if (typeof value !== "string" && typeof value !== "number") return Number.NaN;
  if (typeof value === "number") return value;
  const text = value.replace(" ", "T");
  const iso = /^\d{4}-\d{2}-\d{2}$/.test(text) ? `${text}T00:00:00Z` : HAS_ZONE.test(text) ? text : `${text}Z`;
  return Date.parse(iso);
}

export function finiteNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string" && value.trim() !== "") {
    const number = Number(value);
    return Number.isFinite(number) ? number : null;
  }
  return null;
}
