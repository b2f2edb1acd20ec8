import { useState, type FormEvent, type KeyboardEvent } from "react";
import type { Column, ColumnStatistics, Distribution, Filter, VariableKind } from "../api/types";
import { CATEGORY_SORT_LABELS, CATEGORY_SORT_MODES, toggleCategory } from "../distributions/categories";
import { CategoryBars } from "../distributions/CategoryBars";
import { VariableStatistics } from "../distributions/VariableStatistics";
import { boundFilter, filterBounds, holdsTimesOfDay, rangeFilter, rangeSummary, timeOfDayText } from "../histogram/bounds";
import { DistributionHistogram } from "../histogram/DistributionHistogram";
import type { loadVega } from "../charts/vega";
import { usePreferences } from "../preferences/usePreferences";
import type { SavedView, VariableRole, VariableSortMode, ViewUpdate } from "../view/types";
import { toggleMember, variableDisplayName, variableGroup } from "./grouping";
import { CAST_KINDS, KIND_ICONS, KIND_LABELS, ROLE_DESCRIPTIONS, ROLE_LABELS, VARIABLE_ROLES } from "./kinds";
import type { ReorderHandle } from "../table/reorder";
import { VariableMenu } from "../variables/VariableMenu";
import { RoleIcon } from "./RoleIcon";

export interface VariableCardProps {
  column: Column;
  view: SavedView;
  onView: (update: ViewUpdate) => void;
  distribution: Distribution | undefined;
  backgroundStatistics: ColumnStatistics | undefined;
  analyzedRows: number;
  busy: boolean;
  deferred: boolean;
  grouped: boolean;
  highlighted: boolean;
  typeOverride: VariableKind | undefined;
  searchOpen: boolean;
  searchText: string;
  onSearchOpen: (open: boolean) => void;
  onSearchText: (text: string) => void;
  onFilter: (column: string, filter: Filter | null) => void;
  onCast?: (column: Column, kind: VariableKind | null) => void;
  onOpenPlot?: (column: Column) => void;
  onDetails: (column: Column) => void;
  grip: ReorderHandle;
  // "is-dragging" or "is-drop-target" while a drag runs.
  reorderClass: string;
  loadCharts?: typeof loadVega;
}

const SEARCHABLE: readonly VariableKind[] = ["categorical", "multivalued", "text"];

// A pin drawn rather than written: the pin character is an emoji, which the
// window's fonts do not hold (it showed as an empty box).
function PinIcon() {
  return (
    <svg className="mv-menu-svg" width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
      <path d="M6 1.75h4M6.75 1.75v4.5L4.25 9.25h7.5L9.25 6.25v-4.5" strokeLinejoin="round" />
      <path d="M8 9.25v5" strokeLinecap="round" />
    </svg>
  );
}

export function VariableCard(props: VariableCardProps) {
  const { column, view, onView, distribution, deferred, busy, searchOpen, searchText } = props;
  const { t, locale } = usePreferences();
  const panel = view.variablePanel;
  const name = variableDisplayName(panel, column);
  const metadata = panel.metadata?.[column.id];
  const role = metadata?.role;
  const filter = view.filters.find((entry) => entry.column === column.id) ?? null;
  const hasSelection = view.filters.length > 0;
  const statisticsOpen = (panel.statistics ?? []).includes(column.id);
  const pinned = panel.pinned.includes(column.id);
  const sortMode: VariableSortMode = panel.sortModeByColumn[column.id] ?? "everything";

  const setPanel = (change: (current: SavedView["variablePanel"]) => Partial<SavedView["variablePanel"]>) =>
    onView((current) => ({ ...current, variablePanel: { ...current.variablePanel, ...change(current.variablePanel) } }));
  const setMetadata = (role: VariableRole, group: string) =>
    setPanel((current) => ({
      metadata: { ...(current.metadata ?? {}), [column.id]: { ...(current.metadata?.[column.id] ?? {}), role, group } },
    }));

  const isRange = column.kind === "numeric" || column.kind === "date";
  const isDate = column.kind === "date";
  const timeOfDay = holdsTimesOfDay(column);
  const textFilterActive = column.kind === "text" && filter?.kind === "text";

  const submitText = (typed: string) => {
    const term = typed.trim();
    props.onFilter(column.id, term ? { kind: "text", column: column.id, terms: [term], mode: "any", caseSensitive: false } : null);
  };
  const closeOnEscape = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      props.onSearchOpen(false);
    }
  };

  const kindLabel = t(KIND_LABELS[column.kind]);
  const roleLabel = role ? t(ROLE_LABELS[role]) : t("Sin clasificar");

  const chart = () => {
    if (deferred) return <div className="mv-variable-pending">{t("Análisis en pausa para esta fuente remota.")}</div>;
    if (!distribution) return <div className="mv-variable-pending">{t("Cargando gráfico…")}</div>;
    // A histogram of no value or of one value would be an empty frame or a
    // bar without meaning: the card says what there is instead.
    const summary = isRange ? rangeSummary(distribution.bins) : null;
    if (summary?.kind === "noValues") return <div className="mv-variable-novalues">{t("Ninguna fila analizada tiene un valor.")}</div>;
    if (summary?.kind === "oneValue") {
      const value = timeOfDay
        ? timeOfDayText(summary.value)
        : isDate
        ? new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric", timeZone: "UTC" }).format(summary.value)
        : new Intl.NumberFormat(locale, { maximumFractionDigits: 6 }).format(summary.value);
      return (
        <div className="mv-variable-novalues mv-variable-single">
          {t("Todas las filas con valor tienen el mismo: {value0}", { value0: value })}
        </div>
      );
    }
    if (isRange) {
      return (
        <DistributionHistogram
          bins={distribution.bins}
          bounds={filterBounds(filter)}
          label={name}
          isDate={isDate}
          timeOfDay={timeOfDay}
          relative={panel.relative}
          hasSelection={hasSelection}
          loadCharts={props.loadCharts}
          onChange={(range) => props.onFilter(column.id, rangeFilter(column.id, isDate, range))}
          onChangeBound={(index, value) => props.onFilter(column.id, boundFilter(column.id, isDate, filter, index, value))}
        />
      );
    }
    return (
      <>
        <select
          className="mv-variable-sort"
          aria-label={t("Orden de categorías de {value0}", { value0: name })}
          value={sortMode}
          onChange={(event) =>
            setPanel((current) => ({
              sortModeByColumn: { ...current.sortModeByColumn, [column.id]: event.target.value as VariableSortMode },
            }))
          }
        >
          {CATEGORY_SORT_MODES.map((mode) => (
            <option key={mode} value={mode}>
              {t(CATEGORY_SORT_LABELS[mode])}
            </option>
          ))}
        </select>
        <CategoryBars
          bins={distribution.bins}
          filter={filter}
          relative={panel.relative}
          sortMode={sortMode}
          analyzedRows={props.analyzedRows}
          hasSelection={hasSelection}
          expanded={panel.expanded.includes(column.id)}
          search={column.kind === "text" || !searchOpen ? "" : searchText}
          onExpand={() => setPanel((current) => ({ expanded: toggleMember(current.expanded, column.id) }))}
          onToggle={(value) => props.onFilter(column.id, toggleCategory(column.id, column.kind, filter, value))}
          valueLabels={column.spss?.valueLabels}
          missingValues={column.spss?.missingValues}
        />
      </>
    );
  };

  const nonMissing = distribution?.bins.filter((bin) => bin.value !== null && bin.value !== undefined).length ?? 0;
  const classes = ["mv-variable"];
  if (filter) classes.push("has-filter");
  if (props.highlighted) classes.push("mv-significant-highlight");
  if (props.reorderClass) classes.push(props.reorderClass);

  return (
    <section
      className={classes.join(" ")}
      data-reorder-id={column.id}
      data-significant-column={column.id}
      data-variable-group={props.grouped ? variableGroup(panel, column.id) : undefined}
    >
      <div className="mv-variable-header">
        <button
          type="button"
          className="mv-variable-grip"
          aria-label={t("Reordenar variable {value0}", { value0: name })}
          title={t("Arrastra para reordenar; también puedes usar las flechas del teclado")}
          onKeyDown={props.grip.onKeyDown}
          onPointerDown={props.grip.onPointerDown}
        >
          ⠿
        </button>
        {props.onCast ? (
          <VariableMenu
            className="mv-type-menu"
            title={t("Tipo de {value0}: {value1}", { value0: name, value1: kindLabel })}
            label={<span className="mv-type-badge">{KIND_ICONS[column.kind]}</span>}
          >
            {(close) => (
              <>
                <div className="mv-menu-caption">{t("Tipo de dato")}</div>
                {[null, ...CAST_KINDS].map((kind) => {
                  const checked = (props.typeOverride ?? null) === kind;
                  return (
                    <button
                      key={kind ?? "auto"}
                      type="button"
                      role="menuitemradio"
                      aria-checked={checked}
                      onClick={() => {
                        close();
                        if (!checked) props.onCast?.(column, kind);
                      }}
                    >
                      <span className="mv-menu-check">{checked ? "✓" : ""}</span>
                      <span className="mv-menu-icon">{kind ? KIND_ICONS[kind] : ""}</span>
                      {kind ? t(KIND_LABELS[kind]) : t("Auto (detectado)")}
                    </button>
                  );
                })}
                <p className="mv-menu-note">{t("El original se conserva. Auto restaura el tipo detectado.")}</p>
              </>
            )}
          </VariableMenu>
        ) : (
          <span className="mv-type-badge" title={kindLabel}>
            {KIND_ICONS[column.kind]}
          </span>
        )}
        <VariableMenu
          className="mv-role-menu"
          title={t("Función de {value0}: {value1}", { value0: name, value1: roleLabel })}
          label={<RoleIcon role={role} />}
        >
          {(close) => (
            <>
              <div className="mv-menu-caption">{t("Función analítica")}</div>
              {VARIABLE_ROLES.map((entry) => (
                <button
                  key={entry}
                  type="button"
                  role="menuitemradio"
                  aria-checked={role === entry}
                  onClick={() => {
                    setMetadata(entry, metadata?.group ?? "");
                    close();
                  }}
                >
                  <span className="mv-menu-check">{role === entry ? "✓" : ""}</span>
                  <RoleIcon role={entry} />
                  <span>
                    <strong>{t(ROLE_LABELS[entry])}</strong>
                    <small>{t(ROLE_DESCRIPTIONS[entry])}</small>
                  </span>
                </button>
              ))}
              <GroupForm
                name={name}
                group={metadata?.group ?? ""}
                onSave={(group) => {
                  setMetadata(role ?? "feature", group);
                  close();
                }}
              />
            </>
          )}
        </VariableMenu>
        <span className="mv-variable-name" title={name}>
          {name}
        </span>
        <span className="mv-variable-actions">
          {SEARCHABLE.includes(column.kind) && !deferred && (
            <button
              type="button"
              className="mv-icon-button"
              title={t("Buscar en {value0}", { value0: name })}
              aria-label={t("Buscar en {value0}", { value0: name })}
              aria-pressed={searchOpen || textFilterActive}
              onClick={() => props.onSearchOpen(!searchOpen)}
            >
              <svg width="13" height="13" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
                <circle cx="7" cy="7" r="4.5" />
                <path d="M10.5 10.5L14 14" strokeLinecap="round" />
              </svg>
            </button>
          )}
          <button
            type="button"
            className="mv-icon-button"
            title={t("Estadísticas de {value0}", { value0: name })}
            aria-label={t("Estadísticas de {value0}", { value0: name })}
            aria-pressed={statisticsOpen}
            onClick={() => setPanel((current) => ({ statistics: toggleMember(current.statistics, column.id) }))}
          >
            Σ
          </button>
          <VariableMenu className="mv-options-menu" title={t("Opciones de {value0}", { value0: name })} label="⋮">
            {(close) => (
              <>
                <button
                  type="button"
                  aria-pressed={pinned}
                  onClick={() => {
                    close();
                    setPanel((current) => ({ pinned: toggleMember(current.pinned, column.id) }));
                  }}
                >
                  <PinIcon /> {pinned ? t("Desfijar variable") : t("Fijar variable")}
                </button>
                <button
                  type="button"
                  onClick={() => {
                    close();
                    setPanel((current) => ({
                      hidden: current.hidden.includes(column.id) ? current.hidden : [...current.hidden, column.id],
                    }));
                  }}
                >
                  ⊘ {t("Ocultar variable del panel")}
                </button>
                <button
                  type="button"
                  disabled={!props.onOpenPlot}
                  onClick={() => {
                    close();
                    props.onOpenPlot?.(column);
                  }}
                >
                  ▮ {t("Abrir en Gráficos")}
                </button>
                <button
                  type="button"
                  onClick={() => {
                    close();
                    props.onDetails(column);
                  }}
                >
                  ✎ {t("Editar nombre y descripción")}
                </button>
              </>
            )}
          </VariableMenu>
        </span>
      </div>
      {searchOpen &&
        (column.kind === "text" ? (
          <TextSearch filterText={filter?.kind === "text" ? filter.terms.join(" ") : ""} onSubmit={submitText} onKeyDown={closeOnEscape} />
        ) : (
          <div className="mv-category-search">
            <input
              type="search"
              autoFocus
              placeholder={t("Buscar categoría…")}
              value={searchText}
              onChange={(event) => props.onSearchText(event.target.value)}
              onKeyDown={closeOnEscape}
            />
          </div>
        ))}
      {metadata?.description && <p className="mv-variable-description">{metadata.description}</p>}
      {statisticsOpen && !deferred && (
        <VariableStatistics
          statistics={distribution?.statistics}
          backgroundStatistics={props.backgroundStatistics}
          column={{ id: column.id, name, kind: column.kind }}
          busy={busy}
          filtered={hasSelection}
          filter={filter}
          onFilter={(next) => props.onFilter(column.id, next)}
        />
      )}
      {chart()}
      {distribution?.truncated && (
        <div className="mv-category-limit">
          {t("Primeras ")}
          {nonMissing}
          {t(" categorías por frecuencia")}
        </div>
      )}
      {!deferred && distribution && !busy && distribution.bins.length === 0 && (
        <div className="mv-variable-novalues">{t("Sin valores disponibles")}</div>
      )}
      {filter && (
        <button type="button" className="mv-link-button mv-clear-filter" onClick={() => props.onFilter(column.id, null)}>
          {t("Limpiar filtro")}
        </button>
      )}
    </section>
  );
}

// The search row of a text card. It starts from the column's text filter and
// follows it whenever the filter changes from elsewhere (cleared from the
// filter bar, set by a proposal), so the field never shows a search that no
// longer applies, nor hides one that does.
function TextSearch(props: { filterText: string; onSubmit: (term: string) => void; onKeyDown: (event: KeyboardEvent) => void }) {
  const { t } = usePreferences();
  const [term, setTerm] = useState(props.filterText);
  const [followed, setFollowed] = useState(props.filterText);
  if (followed !== props.filterText) {
    setFollowed(props.filterText);
    setTerm(props.filterText);
  }
  // What the field shows when it is sent, even before its last keystroke was rendered.
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    props.onSubmit(String(new FormData(event.currentTarget).get("term") ?? ""));
  };
  return (
    <form className="mv-text-filter" onSubmit={submit}>
      <input
        name="term"
        autoFocus
        placeholder={t("Contiene texto…")}
        value={term}
        onChange={(event) => setTerm(event.target.value)}
        onKeyDown={props.onKeyDown}
      />
      <button type="submit" aria-label={t("Aplicar filtro")}>
        ↵
      </button>
    </form>
  );
}

// Starts from the stored group each time the role menu opens.
function GroupForm({ name, group, onSave }: { name: string; group: string; onSave: (group: string) => void }) {
  const { t } = usePreferences();
  const [draft, setDraft] = useState(group);
  return (
    <form
      className="mv-group-form"
      onSubmit={(event) => {
        event.preventDefault();
        onSave(draft.trim());
      }}
    >
      <label>
        {t("Grupo temático")}
        <input
          name="group"
          aria-label={t("Grupo de {value0}", { value0: name })}
          maxLength={80}
          placeholder={t("Ej. Precio y valoración")}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
        />
      </label>
      <button type="submit">{t("Guardar grupo")}</button>
    </form>
  );
}
