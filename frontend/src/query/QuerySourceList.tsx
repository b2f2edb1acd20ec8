// The side column of the query dialog: one check box per open tab with its
// alias beside its name (chosen or not: the alias is the tab's for as long as
// the dialog is open) and, for a chosen tab, its columns once its dataset is open.
import type { DatasetInfo } from "../api/types";
import { usePreferences } from "../preferences/usePreferences";
import type { DatasetTab } from "../tabs/types";

export interface QuerySourceListProps {
  tabs: readonly DatasetTab[];
  chosen: readonly string[];
  aliases: ReadonlyMap<string, string>;
  opened: ReadonlyMap<string, DatasetInfo>;
  disabled: boolean;
  onToggle: (key: string) => void;
}

export function QuerySourceList({ tabs, chosen, aliases, opened, disabled, onToggle }: QuerySourceListProps) {
  const { t } = usePreferences();
  return (
    <aside className="mv-query-sources">
      <h3>{t("Usar estas tablas")}</h3>
      {tabs.map((tab) => {
        const isChosen = chosen.includes(tab.key);
        const alias = aliases.get(tab.key);
        const dataset = opened.get(tab.key);
        return (
          <div key={tab.key} className="mv-query-source">
            <label title={tab.path}>
              <input type="checkbox" checked={isChosen} disabled={disabled} onChange={() => onToggle(tab.key)} />
              <span className="mv-query-source-name">{tab.sheet ?? tab.name}</span>
              {alias && <code className="mv-query-alias">{alias}</code>}
            </label>
            {isChosen && (
              <details className="mv-query-columns">
                <summary>{`${t("Columnas")} (${dataset ? dataset.columns.length : "…"})`}</summary>
                {dataset?.columns.map((column) => (
                  <div key={column.id} className="mv-query-column">
                    <span>{column.id}</span> <small>{column.dataType}</small>
                  </div>
                ))}
              </details>
            )}
          </div>
        );
      })}
    </aside>
  );
}
