// The short text of a filter chip.
import type { Filter } from "../api/types";

export function filterValueText(filter: Filter, locale: string): string {
  switch (filter.kind) {
    case "categorical":
    case "multivalued":
      return filter.selected.join(", ");
    case "numeric": {
      const format = new Intl.NumberFormat(locale, { maximumSignificantDigits: 6 });
      const min = typeof filter.min === "number" ? format.format(filter.min) : "−∞";
      const max = typeof filter.max === "number" ? format.format(filter.max) : "∞";
      return `${min} – ${max}`;
    }
    case "date": {
      const start = typeof filter.start === "string" ? filter.start.slice(0, 10) : "…";
      const end = typeof filter.end === "string" ? filter.end.slice(0, 10) : "…";
      return `${start} – ${end}`;
    }
    case "text":
      return filter.terms.join(", ");
  }
}

// Replaces every filter of the column by `next` (appended last) or by none.
export function replaceFilter(filters: readonly Filter[], column: string, next: Filter | null): Filter[] {
  const kept = filters.filter((filter) => filter.column !== column);
  return next ? [...kept, next] : kept;
}

// The last page's first row when the offset ran past the filtered rows.
export function lastPageOffset(count: number, pageSize: number): number {
  return Math.max(0, pageSize * (Math.ceil(count / pageSize) - 1));
}
