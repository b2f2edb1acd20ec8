import type { Bin, Filter } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import type { VariableSortMode } from "../view/types";
import { binValueText, COLLAPSED_CATEGORY_COUNT, searchCategories, selectedValues, sortCategories } from "./categories";

export interface CategoryBarsProps {
  bins: readonly Bin[];
  filter: Filter | null | undefined;
  relative: boolean;
  sortMode: VariableSortMode;
  analyzedRows: number;
  hasSelection: boolean;
  expanded: boolean;
  search: string;
  onExpand: () => void;
  onToggle: (value: string) => void;
  valueLabels?: Readonly<Record<string, string>>;
  missingValues?: readonly string[];
}

export function CategoryBars({
  bins,
  filter,
  relative,
  sortMode,
  analyzedRows,
  hasSelection,
  expanded,
  search,
  onExpand,
  onToggle,
  valueLabels,
  missingValues,
}: CategoryBarsProps) {
  const { t, locale } = usePreferences();
  const searching = search.trim() !== "";
  const sorted = sortCategories(bins, sortMode, analyzedRows);
  const kept = searchCategories(sorted, search, valueLabels, locale);
  const shown = expanded || searching ? kept : kept.slice(0, COLLAPSED_CATEGORY_COUNT);
  const selected = selectedValues(filter);
  const foregroundOf = (bin: Bin) => (relative ? (bin.rForeground ?? 0) : bin.foreground);
  const backgroundOf = (bin: Bin) => (relative ? (bin.rBackground ?? 0) : bin.background);
  const largest = Math.max(1e-10, ...bins.map((bin) => Math.max(foregroundOf(bin), backgroundOf(bin))));
  // A share in the interface's own decimals, always with one of them.
  const shareFormat = new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const percent = (share: number | null) => shareFormat.format((share ?? 0) * 100);

  return (
    <div className="mv-category-bars">
      {searching && kept.length === 0 && <div className="mv-category-empty">{t("Sin valores que coincidan")}</div>}
      {shown.map((bin, index) => {
        const value = binValueText(bin);
        const spssLabel = value !== null ? valueLabels?.[value] : undefined;
        const label = value === null ? t("(vacío)") : spssLabel !== undefined ? `${value} · ${spssLabel}` : value;
        let title = t("{value0} · Selección: {value1} ({value2}%) · Total: {value3}", {
          value0: label,
          value1: bin.foreground.toLocaleString(locale),
          value2: percent(bin.rForeground),
          value3: bin.background.toLocaleString(locale),
        });
        if (value !== null && missingValues?.includes(value)) title += ` · ${t("Valor perdido según SPSS")}`;
        return (
          <button
            key={value === null ? "\u0000missing" : `${index}:${value}`}
            type="button"
            className="mv-category-bar"
            title={title}
            disabled={value === null}
            aria-pressed={value !== null && selected.includes(value)}
            onClick={() => value !== null && onToggle(value)}
          >
            <span className="mv-bar-label">{label}</span>
            <span className="mv-bar-track">
              {hasSelection && (
                <span className="mv-bar-background" style={{ width: `${(backgroundOf(bin) / largest) * 100}%` }} />
              )}
              <span className="mv-bar-foreground" style={{ width: `${(foregroundOf(bin) / largest) * 100}%` }} />
            </span>
            <span className="mv-bar-value">
              {relative ? `${percent(bin.rForeground)}%` : bin.foreground.toLocaleString(locale)}
            </span>
          </button>
        );
      })}
      {!searching && bins.length > COLLAPSED_CATEGORY_COUNT && (
        <button type="button" className="mv-link-button mv-category-more" onClick={onExpand}>
          {expanded ? t("Mostrar menos") : t("Ver {value0} valores", { value0: bins.length.toLocaleString(locale) })}
        </button>
      )}
    </div>
  );
}
