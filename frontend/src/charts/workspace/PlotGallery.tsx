// The gallery: staged variables, one card per chart family and the saved
// charts of the dataset.
import { usePreferences } from "../../preferences/usePreferences";
import { VariablePicker } from "../../variables/VariablePicker";
import type { PlotColumn } from "../model/config";
import { PLOT_KINDS, plotFamily, type PlotFamily, type PlotKind } from "../model/kinds";
import { FamilyIcon } from "./FamilyIcon";
import { hasThumbnail, MAX_PLOT_NAME, type PlotsState } from "./plotsState";

const FAMILIES: readonly PlotFamily[] = ["bar", "line", "area", "heatmap", "box", "scatter", "table"];

export function recommended(family: PlotFamily, staged: readonly PlotColumn[]): boolean {
  if (staged.length === 0) return false;
  const numeric = staged.filter((column) => column.kind === "numeric").length;
  const date = staged.some((column) => column.kind === "date");
  switch (family) {
    case "scatter":
      return numeric >= 2;
    case "line":
    case "area":
      return date;
    case "box":
      return numeric >= 1;
    case "bar":
      return true;
    default:
      return false;
  }
}

export interface PlotGalleryProps {
  state: PlotsState;
  columns: readonly PlotColumn[];
  onStage: (position: number, id: string) => void;
  onUnstage: (id: string) => void;
  onStart: (kind: PlotKind) => void;
  onOpen: (id: string) => void;
  onRename: (id: string, name: string) => void;
  onDuplicate: (id: string) => void;
  onDelete: (id: string) => void;
}

export function PlotGallery(props: PlotGalleryProps) {
  const { state, columns } = props;
  const { t } = usePreferences();
  const stagedColumns = state.staged.map((id) => columns.find((column) => column.id === id)).filter((column): column is PlotColumn => !!column);
  const positions = [...state.staged, ""];
  return (
    <div className="mv-plot-gallery">
      <section className="mv-plot-staging">
        <h2>{t("Selecciona variables para analizar")}</h2>
        <div className="mv-plot-staging-row">
          {positions.map((id, index) => (
            <div key={`${index}-${id}`} className="mv-plot-staged">
              <VariablePicker
                columns={columns.filter((column) => column.id === id || !state.staged.includes(column.id))}
                value={id}
                onChange={(next) => props.onStage(index, next)}
                label={`${t("Variable ")}${index + 1}${t(" del gráfico")}`}
                placeholder={t(index === 0 ? "Selecciona una variable…" : "Añadir variable…")}
              />
              {id !== "" && (
                <button type="button" aria-label={t("Quitar {value0}", { value0: id })} onClick={() => props.onUnstage(id)}>
                  ×
                </button>
              )}
            </div>
          ))}
        </div>
        <p>{t(state.staged.length > 0 ? "Elige un gráfico para estas variables." : "O elige un tipo de gráfico para empezar.")}</p>
      </section>
      <div className="mv-plot-gallery-grid">
        {FAMILIES.map((family) => {
          const kinds = PLOT_KINDS.filter((entry) => entry.family === family);
          const [first, ...others] = kinds;
          return (
            <div key={family} className="mv-plot-gallery-card" data-family={family}>
              <button type="button" className="mv-plot-gallery-primary" onClick={() => props.onStart(first!.kind)}>
                <FamilyIcon family={family} />
                <strong>{t(first!.label)}</strong>
                <span>{t(first!.description)}</span>
                {recommended(family, stagedColumns) && <em className="mv-plot-badge">{t("Recomendado")}</em>}
              </button>
              {others.length > 0 && (
                <details>
                  <summary>
                    {others.length}
                    {t(" variantes")}
                  </summary>
                  {others.map((entry) => (
                    <button key={entry.kind} type="button" data-kind={entry.kind} onClick={() => props.onStart(entry.kind)}>
                      {t(entry.label)}
                    </button>
                  ))}
                </details>
              )}
            </div>
          );
        })}
      </div>
      {state.saved.length > 0 && (
        <section className="mv-plot-saved">
          <h2>
            {t("Gráficos guardados ")}
            {state.saved.length}
          </h2>
          <div className="mv-plot-saved-grid">
            {state.saved.map((plot) => (
              <div key={plot.id} className="mv-plot-saved-card">
                <button type="button" className="mv-plot-saved-open" onClick={() => props.onOpen(plot.id)}>
                  {hasThumbnail(plot) ? <img src={plot.thumbnail} alt="" /> : <FamilyIcon family={plotFamily(plot.config.kind)} />}
                  <strong>{plot.name}</strong>
                  <span>{t(PLOT_KINDS.find((entry) => entry.kind === plot.config.kind)?.label ?? plot.config.kind)}</span>
                </button>
                <label>
                  <span className="mv-sr-only">
                    {t("Nombre de ")}
                    {plot.name}
                  </span>
                  <input
                    type="text"
                    value={plot.name}
                    maxLength={MAX_PLOT_NAME}
                    aria-label={t("Renombrar {value0}", { value0: plot.name })}
                    onChange={(event) => props.onRename(plot.id, event.target.value)}
                  />
                </label>
                <div className="mv-plot-saved-actions">
                  <button type="button" onClick={() => props.onDuplicate(plot.id)}>
                    {t("Duplicar")}
                  </button>
                  <button type="button" onClick={() => props.onDelete(plot.id)}>
                    {t("Eliminar")}
                  </button>
                </div>
              </div>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
