// Order, search and toggling of the frequency bars of non-numeric variables.
import type { Bin, Filter, VariableKind } from "../api/types";
import type { VariableSortMode } from "../view/types";

export const CATEGORY_SORT_MODES: readonly VariableSortMode[] = ["everything", "selection", "uplift", "tfidf"];

export const CATEGORY_SORT_LABELS: Readonly<Record<VariableSortMode, string>> = {
  everything: "Por total",
  selection: "Por selección",
  uplift: "Por diferencia",
  tfidf: "Por TF-IDF",
};

export const COLLAPSED_CATEGORY_COUNT = 8;

export function binValueText(bin: Bin): string | null {
  if (bin.value === null || bin.value === undefined) return null;
  return typeof bin.value === "string" ? bin.value : JSON.stringify(bin.value);
}

export function categoryScore(bin: Bin, mode: VariableSortMode, analyzedRows: number): number {
  const share = bin.rForeground ?? 0;
  switch (mode) {
    case "selection":
      return bin.foreground;
    case "uplift":
      return share - (bin.rBackground ?? 0);
    case "tfidf":
      return share * (Math.log((analyzedRows + 1) / (bin.background + 1)) + 1);
    default:
      return bin.background;
  }
}

// Highest score first, ties by the larger background; the missing bin last.
export function sortCategories(bins: readonly Bin[], mode: VariableSortMode, analyzedRows: number): Bin[] {
  const present = bins.filter((bin) => binValueText(bin) !== null);
  const missing = bins.filter((bin) => binValueText(bin) === null);
  present.sort(
    (a, b) => categoryScore(b, mode, analyzedRows) - categoryScore(a, mode, analyzedRows) || b.background - a.background,
  );
  return [...present, ...missing];
}

export function searchCategories(
  bins: readonly Bin[],
  search: string,
  valueLabels: Readonly<Record<string, string>> | undefined,
  locale?: string,
): Bin[] {
  const needle = search.trim().toLocaleLowerCase(locale);
  if (!needle) return [...bins];
  return bins.filter((bin) => {
    const value = binValueText(bin);
    if (value === null) return false;
    if (value.toLocaleLowerCase(locale).includes(needle)) return true;
    const label = valueLabels?.[value];
    return label !== undefined && label.toLocaleLowerCase(locale).includes(needle);
  });
}

export function selectedValues(filter: Filter | null | undefined): string[] {
  return filter && "selected" in filter ? filter.selected : [];
}

// Clicking a bar adds its value to the column's filter or takes it out.
export function toggleCategory(column: string, kind: VariableKind, filter: Filter | null | undefined, value: string): Filter | null {
  const current = selectedValues(filter);
  const selected = current.includes(value) ? current.filter((entry) => entry !== value) : [...current, value];
  if (selected.length === 0) return null;
  return kind === "multivalued" ? { kind: "multivalued", column, selected } : { kind: "categorical", column, selected };
}
