// The chart settings panel: three tabs over the draft configuration.
import { useState } from "react";
import { usePreferences } from "../../preferences/usePreferences";
import { AnnotationsTab } from "./AnnotationsTab";
import { DataTab, type TabProps } from "./DataTab";
import { DesignTab } from "./DesignTab";

const TABS = [
  ["data", "Datos"],
  ["design", "Diseño"],
  ["annotations", "Anotaciones"],
] as const;
type Tab = (typeof TABS)[number][0];

export function PlotSettings(props: TabProps & { categories: readonly string[] }) {
  const { t } = usePreferences();
  const [tab, setTab] = useState<Tab>("data");
  return (
    <aside className="mv-plot-settings" aria-label={t("Configuración del gráfico")}>
      <header>{t("Configuración")}</header>
      <div className="mv-plot-settings-tabs" role="tablist">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {t(label)}
          </button>
        ))}
      </div>
      <div className="mv-plot-settings-scroll" role="tabpanel">
        {tab === "data" && <DataTab {...props} />}
        {tab === "design" && <DesignTab {...props} />}
        {tab === "annotations" && <AnnotationsTab {...props} />}
      </div>
    </aside>
  );
}
