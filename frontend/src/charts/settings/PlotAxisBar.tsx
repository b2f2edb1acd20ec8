// The bar above the chart: X and Y variables with their grouping or
// calculation, the swap of X and Y and the orientation of bars and boxes.
import { Popover } from "../../popover/Popover";
import { usePreferences } from "../../preferences/usePreferences";
import { VariablePicker } from "../../variables/VariablePicker";
import { assignAxisVariable, columnById, swapPlotAxes, type PlotColumn, type PlotConfig } from "../model/config";
import { COUNT_STATISTICS, isBarFamily, isCountMode, isPointKind, STATISTICS } from "../model/kinds";
import { BINNING_OPTIONS, INTERVAL_OPTIONS } from "./DataTab";
import { numericColumns } from "./controls";

export interface PlotAxisBarProps {
  config: PlotConfig;
  columns: readonly PlotColumn[];
  onChange: (config: PlotConfig) => void;
}

const SWAP = "Intercambiar variables X e Y";
const NO_SWAP = "Selecciona dos variables compatibles para intercambiarlas";
const ORIENTATION = "Cambiar orientación de los ejes";

export function offeredStatistics(config: PlotConfig): readonly { stat: PlotConfig["stat"]; label: string }[] {
  return isCountMode(config) ? COUNT_STATISTICS : STATISTICS;
}

type GroupAxis = "x" | "y";
const KEYS = {
  x: { variable: "x", binning: "xBinning", bins: "bins", interval: "interval", label: "Agrupación del eje X" },
  y: { variable: "y", binning: "yBinning", bins: "binsY", interval: "intervalY", label: "Agrupación del eje Y" },
} as const;

function GroupingDetail({ config, columns, onChange, axis }: PlotAxisBarProps & { axis: GroupAxis }) {
  const { t } = usePreferences();
  const keys = KEYS[axis];
  const kind = columnById(columns, config[keys.variable])?.kind;
  const binning = config[keys.binning];
  let summary = t("Valores exactos");
  if (kind === "numeric" && binning !== "exact") summary = `${config[keys.bins]} ${t(binning === "quantile" ? "cuantiles" : "intervalos")}`;
  if (kind === "date") summary = t(INTERVAL_OPTIONS.find(([value]) => value === config[keys.interval])?.[1] ?? "Mes");
  return (
    <Popover className="mv-plot-axis-detail" label={t(keys.label)} summary={summary}>
      {() => (
        <div className="mv-plot-axis-menu">
          {kind === "numeric" && (
            <>
              <label className="mv-plot-field">
                <span>{t("Agrupación")}</span>
                <select value={binning === "date" ? "width" : binning} onChange={(event) => onChange({ ...config, [keys.binning]: event.target.value })}>
                  {BINNING_OPTIONS.map(([value, label]) => (
                    <option key={value} value={value}>
                      {t(label)}
                    </option>
                  ))}
                </select>
              </label>
              {binning !== "exact" && (
                <label className="mv-plot-field">
                  <span>{t("Número de intervalos")}</span>
                  <input
                    type="number"
                    min={1}
                    max={100}
                    defaultValue={config[keys.bins]}
                    onChange={(event) => {
                      const value = Number(event.target.value);
                      if (Number.isInteger(value) && value >= 1 && value <= 100) onChange({ ...config, [keys.bins]: value });
                    }}
                  />
                </label>
              )}
            </>
          )}
          {kind === "date" && (
            <label className="mv-plot-field">
              <span>{t("Periodo")}</span>
              <select value={config[keys.interval]} onChange={(event) => onChange({ ...config, [keys.interval]: event.target.value })}>
                {INTERVAL_OPTIONS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {t(label)}
                  </option>
                ))}
              </select>
            </label>
          )}
          {kind !== "numeric" && kind !== "date" && <p>{t("Valores exactos")}</p>}
        </div>
      )}
    </Popover>
  );
}

function StatisticDetail({ config, onChange }: PlotAxisBarProps) {
  const { t } = usePreferences();
  const offered = offeredStatistics(config);
  const current = offered.find((entry) => entry.stat === config.stat)?.label ?? "Recuento";
  return (
    <Popover className="mv-plot-axis-detail" label={t("Cálculo del eje Y")} summary={t(current)}>
      {(close) => (
        <div className="mv-plot-axis-menu">
          <div className="mv-plot-axis-options" role="group" aria-label={t("Estadístico")}>
            {offered.map((entry) => (
              <button
                key={entry.stat}
                type="button"
                aria-pressed={entry.stat === config.stat}
                onClick={() => {
                  onChange({ ...config, stat: entry.stat });
                  close();
                }}
              >
                {t(entry.label)}
                {entry.stat === config.stat ? " ✓" : ""}
              </button>
            ))}
          </div>
          {config.stat === "percentile" && (
            <label className="mv-plot-field">
              <span>{t("Percentil (0–100)")}</span>
              <input
                type="number"
                min={0}
                max={100}
                defaultValue={config.percentile}
                onChange={(event) => {
                  const value = event.target.value.trim() === "" ? 0 : Number(event.target.value);
                  if (Number.isFinite(value) && value >= 0 && value <= 100) onChange({ ...config, percentile: value });
                }}
              />
            </label>
          )}
          {(config.stat === "countWhere" || config.stat === "percentWhere") && (
            <label className="mv-plot-field">
              <span>{t("Valor que contar")}</span>
              <input type="text" value={config.statisticValue} onChange={(event) => onChange({ ...config, statisticValue: event.target.value })} />
            </label>
          )}
        </div>
      )}
    </Popover>
  );
}

export function PlotAxisBar(props: PlotAxisBarProps) {
  const { config, columns, onChange } = props;
  const { t } = usePreferences();
  const points = isPointKind(config.kind);
  const numeric = numericColumns(columns);
  const swapped = swapPlotAxes(config, columns);
  const yColumns = points || config.kind === "box" ? numeric : columns;
  const yEmpty = points || config.kind === "box" || config.kind === "heatmap" ? undefined : t("Número de filas");
  return (
    <div className="mv-plot-axis-bar" role="group" aria-label={t("Variables y cálculos del gráfico")}>
      <div className="mv-plot-axis-pill">
        <span className="mv-plot-axis-letter">X</span>
        <VariablePicker
          columns={[...(points ? numeric : columns)]}
          value={config.x}
          onChange={(id) => onChange(assignAxisVariable(config, columns, "x", id))}
          label={t("Variable del eje X")}
          placeholder={t("Selecciona una variable…")}
        />
        {!points && <GroupingDetail {...props} axis="x" />}
      </div>
      <div className="mv-plot-axis-actions">
        <button
          type="button"
          className="mv-plot-axis-swap"
          aria-label={t(SWAP)}
          title={t(swapped ? SWAP : NO_SWAP)}
          disabled={!swapped}
          onClick={() => swapped && onChange(swapped)}
        >
          ⇄
        </button>
        {(isBarFamily(config.kind) || config.kind === "box") && (
          <button
            type="button"
            className="mv-plot-axis-swap"
            aria-label={t(ORIENTATION)}
            title={t(ORIENTATION)}
            aria-pressed={config.horizontal}
            onClick={() => onChange({ ...config, horizontal: !config.horizontal })}
          >
            ↷
          </button>
        )}
      </div>
      <div className="mv-plot-axis-pill">
        <span className="mv-plot-axis-letter">Y</span>
        {config.kind === "multipleLine" ? (
          <span className="mv-plot-axis-static">{t("Medidas múltiples")}</span>
        ) : (
          <VariablePicker
            columns={[...yColumns]}
            value={config.y}
            onChange={(id) => onChange(assignAxisVariable(config, columns, "y", id))}
            label={t("Variable del eje Y")}
            placeholder={t("Selecciona una variable…")}
            {...(yEmpty !== undefined ? { emptyLabel: yEmpty } : {})}
          />
        )}
        {config.kind === "heatmap" && <GroupingDetail {...props} axis="y" />}
        {!points && config.kind !== "box" && config.kind !== "multipleLine" && config.kind !== "heatmap" && <StatisticDetail {...props} />}
      </div>
    </div>
  );
}
