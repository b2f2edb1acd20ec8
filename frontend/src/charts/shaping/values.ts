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

const MAX_EXACT = Number.MAX_SAFE_INTEGER;

// A number, or a measure's decimal text, written in the interface's locale;
// an integer too large to hold exactly keeps the digits it came with, and
// anything that is no number reads as its text.
export function localeNumberText(value: unknown, locale: string): string {
  const number = finiteNumber(value);
  if (number === null) return valueText(value);
  if (Number.isInteger(number)) {
    if (Math.abs(number) > MAX_EXACT) return typeof value === "string" ? value.trim() : valueText(value);
    return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(number);
  }
  return new Intl.NumberFormat(locale, { maximumSignificantDigits: 15 }).format(number);
}
