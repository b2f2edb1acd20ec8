import { useMemo, useState } from "react";
import type { Column, Distribution } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import { VARIABLE_ROLES, type SavedView } from "../view/types";
import { ROLE_LABELS } from "../variables-panel/kinds";
import { matchesTokens, rankSignificantVariables, variableTokens } from "./score";

export interface SignificantVariablesProps {
  // Under their display names; `ownNames` maps ids to the columns' own names.
  columns: readonly Pick<Column, "id" | "name">[];
  ownNames: Readonly<Record<string, string>>;
  distributions: readonly Distribution[];
  selectedRows: number;
  totalRows: number;
  view: SavedView | null;
  busy: boolean;
  onReveal: (column: string) => void;
}

const SHORT_LIST = 10;
const LONG_LIST = 30;

export function SignificantVariables({
  columns,
  ownNames,
  distributions,
  selectedRows,
  totalRows,
  view,
  busy,
  onReveal,
}: SignificantVariablesProps) {
  const { t, locale } = usePreferences();
  const [collapsed, setCollapsed] = useState(false);
  const [long, setLong] = useState(false);
  const [tokens, setTokens] = useState<string[]>([]);
  const ranked = useMemo(
    () => rankSignificantVariables(columns, distributions, selectedRows, totalRows),
    [columns, distributions, selectedRows, totalRows],
  );
  if (selectedRows <= 0 || selectedRows >= totalRows || ranked.length === 0) return null;

  const names = new Map(columns.map((column) => [column.id, column.name]));
  const groupOf = (column: string) => view?.variablePanel.metadata?.[column]?.group ?? "";
  const groups: string[] = [];
  for (const { column } of ranked) {
    const group = groupOf(column);
    if (group && !groups.includes(group)) groups.push(group);
  }
  const live = tokens.filter((token) => !token.startsWith("group:") || token === "group:other" || groups.includes(token.slice(6)));
  const matching = ranked.filter((entry) => matchesTokens(view, entry.column, live));
  const listed = matching.slice(0, long ? LONG_LIST : SHORT_LIST);
  const top = matching[0]?.score ?? 1;
  const countOf = (token: string) => ranked.filter((entry) => variableTokens(view, entry.column).includes(token)).length;
  const toggle = (token: string) =>
    setTokens((current) => (current.includes(token) ? current.filter((entry) => entry !== token) : [...current, token]));

  let summary: string;
  if (live.length === 0) summary = t("Todas");
  else if (live.length === 1) {
    const token = live[0];
    if (token.startsWith("role:")) summary = t(ROLE_LABELS[token.slice(5) as keyof typeof ROLE_LABELS]);
    else if (token === "group:other") summary = t("Sin grupo");
    else summary = token.slice(6);
  } else summary = t("{value0} grupos", { value0: live.length });

  const entry = (token: string, name: string) => (
    <label key={token}>
      <input type="checkbox" checked={live.includes(token)} onChange={() => toggle(token)} />
      <span className="mv-significant-menu-name">{name}</span>
      <span className="mv-significant-menu-count">{countOf(token)}</span>
    </label>
  );

  return (
    <section className="mv-significant" aria-busy={busy} aria-label={t("Variables significativas")}>
      <div className="mv-significant-heading">
        <button
          type="button"
          className="mv-significant-toggle"
          aria-expanded={!collapsed}
          aria-controls="mv-significant-content"
          title={t("Diferencia entre la selección y todas las filas; no es una prueba estadística.")}
          onClick={() => setCollapsed(!collapsed)}
        >
          <span aria-hidden="true">{collapsed ? "›" : "⌄"}</span> {t("Variables significativas")}
        </button>
        {!collapsed && (
          <details className="mv-significant-show">
            <summary>
              {t("Mostrar:")} {summary} ⌄
            </summary>
            <div className="mv-significant-menu">
              <button type="button" aria-pressed={live.length === 0} onClick={() => setTokens([])}>
                <span className="mv-significant-menu-name">{t("Todas")}</span>
                <span className="mv-significant-menu-count">{ranked.length}</span>
              </button>
              <div className="mv-significant-caption">{t("Funciones")}</div>
              {VARIABLE_ROLES.map((role) => entry(`role:${role}`, t(ROLE_LABELS[role])))}
              <div className="mv-significant-caption">{t("Grupos")}</div>
              {groups.map((group) => entry(`group:${group}`, group))}
              {entry("group:other", t("Sin grupo"))}
            </div>
          </details>
        )}
      </div>
      <div id="mv-significant-content" hidden={collapsed}>
        {distributions.length < columns.length && (
          <p className="mv-significant-note">{t("Comparación de las variables cargadas.")}</p>
        )}
        {matching.length === 0 ? (
          <p className="mv-significant-empty">{t("No hay variables significativas en estos grupos.")}</p>
        ) : (
          <ul className="mv-significant-items">
            {listed.map(({ column, score }) => {
              const name = names.get(column) ?? column;
              const own = ownNames[column];
              const title = `${name}${own !== undefined && own !== name ? ` (${own})` : ""} · ${t("Diferencia")}: ${(
                score * 100
              ).toLocaleString(locale, { maximumFractionDigits: 1 })}%`;
              return (
                <li key={column}>
                  <button type="button" title={title} onClick={() => onReveal(column)}>
                    <span className="mv-significant-name">{name}</span>
                    <span className="mv-significant-track">
                      <span className="mv-significant-bar" style={{ width: `${Math.max(4, (score / top) * 100)}%` }} />
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {matching.length > SHORT_LIST && (
          <button type="button" className="mv-significant-more mv-link-button" onClick={() => setLong(!long)}>
            {long ? t("Mostrar menos") : t("Mostrar más")}
          </button>
        )}
      </div>
    </section>
  );
}
