// The "Datos" tab of the chart settings: variables, aggregation, grouping,
// sort, interaction, relationship and decomposition.
import type { Binning } from "../../api/types";
import { usePreferences } from "../../preferences/usePreferences";
import { assignAxisVariable, columnById, type PlotColumn, type PlotConfig } from "../model/config";
import { isBubbleKind, isPointKind, isSegmentKind, STATISTICS } from "../model/kinds";
import { PlotNumberField } from "./PlotNumberField";
import { numericColumns, Picker, Section, Select, TextField, Toggle, VariableList } from "./controls";

export interface TabProps {
  config: PlotConfig;
  columns: readonly PlotColumn[];
  onChange: (config: PlotConfig) => void;
}

export const INTERVAL_OPTIONS = [
  ["hour", "Hora"],
  ["day", "Día"],
  ["week", "Semana"],
  ["month", "Mes"],
  ["quarter", "Trimestre"],
  ["year", "Año"],
] as const;

export const BINNING_OPTIONS = [
  ["width", "Intervalos iguales"],
  ["quantile", "Cuantiles"],
  ["exact", "Valores exactos"],
] as const;

const COMPONENT_OPTIONS = [
  ["", "Fecha completa"],
  ["year", "Año"],
  ["quarter", "Trimestre"],
  ["month", "Mes del año"],
  ["dayofweek", "Día de la semana (0 = domingo)"],
  ["hour", "Hora del día"],
] as const;

const SORT_OPTIONS = [
  ["natural", "Variable"],
  ["value", "Valor"],
  ["count", "Número de filas"],
] as const;

type GroupAxis = "x" | "y" | "color";
const GROUP_KEYS = {
  x: { variable: "x", interval: "interval", binning: "xBinning", bins: "bins", word: "X", lower: "x" },
  y: { variable: "y", interval: "intervalY", binning: "yBinning", bins: "binsY", word: "Y", lower: "y" },
  color: { variable: "color", interval: "intervalColor", binning: "colorBinning", bins: "binsColor", word: "color", lower: "color" },
} as const;

function Grouping({ config, columns, onChange, axis }: TabProps & { axis: GroupAxis }) {
  const { t } = usePreferences();
  const keys = GROUP_KEYS[axis];
  const column = columnById(columns, config[keys.variable]);
  if (!column) return null;
  const set = (patch: Partial<PlotConfig>) => onChange({ ...config, ...patch });
  return (
    <div className="mv-plot-group">
      <h5>
        {t("Agrupar ")}
        {keys.word}
      </h5>
      {column.kind === "date" && (
        <>
          <Select
            label={`${t("Periodo ")}${keys.lower}`}
            value={config[keys.interval]}
            options={INTERVAL_OPTIONS}
            onChange={(value) => set({ [keys.interval]: value })}
          />
          {axis === "x" && (
            <Select
              label={t("Componente de fecha")}
              value={config.dateComponent}
              options={COMPONENT_OPTIONS}
              onChange={(value) => set({ dateComponent: value })}
            />
          )}
        </>
      )}
      {column.kind === "numeric" && (
        <>
          <Select
            label={`${t("Agrupación ")}${keys.lower}`}
            value={(config[keys.binning] === "date" ? "width" : config[keys.binning]) as Exclude<Binning, "date">}
            options={BINNING_OPTIONS}
            onChange={(value) => set({ [keys.binning]: value })}
          />
          <PlotNumberField
            label={`${t("Número de intervalos ")}${keys.lower}`}
            value={config[keys.bins]}
            min={1}
            max={100}
            step={1}
            onChange={(value) => set({ [keys.bins]: value })}
          />
        </>
      )}
      {column.kind !== "date" && column.kind !== "numeric" && <p className="mv-plot-note">{t("Valores exactos")}</p>}
    </div>
  );
}

export function DataTab(props: TabProps) {
  const { config, columns, onChange } = props;
  const { t } = usePreferences();
  const kind = config.kind;
  const points = isPointKind(kind);
  const set = (patch: Partial<PlotConfig>) => onChange({ ...config, ...patch });
  const numeric = numericColumns(columns);
  const yColumns = points || kind === "box" ? numeric : columns;
  const yEmpty = points || kind === "box" || kind === "heatmap" ? undefined : "Número de filas";

  return (
    <>
      <Section title="Variables">
        {kind === "table" ? (
          <>
            <VariableList label={t("Filas")} columns={columns} value={config.tableRows} onChange={(ids) => set({ tableRows: ids })} />
            <VariableList label={t("Columnas")} columns={columns} value={config.tableColumns} onChange={(ids) => set({ tableColumns: ids })} />
            <VariableList label={t("Medidas")} columns={columns} value={config.tableValues} onChange={(ids) => set({ tableValues: ids })} />
          </>
        ) : (
          <>
            <Picker
              label={t("Eje X")}
              columns={points ? numeric : columns}
              value={config.x}
              onChange={(id) => onChange(assignAxisVariable(config, columns, "x", id))}
            />
            {kind === "multipleLine" ? (
              <VariableList label={t("Medidas Y")} columns={numeric} value={config.multipleY} onChange={(ids) => set({ multipleY: ids })} />
            ) : (
              <Picker
                label={t("Eje Y")}
                columns={yColumns}
                value={config.y}
                onChange={(id) => onChange(assignAxisVariable(config, columns, "y", id))}
                {...(yEmpty ? { emptyLabel: yEmpty } : {})}
              />
            )}
            {kind === "heatmap" && (
              <Picker
                label={t("Medida de las celdas")}
                columns={columns}
                value={config.cell}
                emptyLabel="Número de filas"
                onChange={(id) => {
                  if (id === "") set({ cell: "", stat: "count" });
                  else if (config.stat === "count") set({ cell: id, stat: columnById(columns, id)?.kind === "numeric" ? "mean" : "valid" });
                  else set({ cell: id });
                }}
              />
            )}
            {isSegmentKind(kind) && (
              <Picker label={t("Color / segmento")} columns={columns} value={config.color} emptyLabel="Sin variable" onChange={(id) => set({ color: id })} />
            )}
            {isBubbleKind(kind) && <Picker label={t("Tamaño")} columns={numeric} value={config.size} onChange={(id) => set({ size: id })} />}
          </>
        )}
      </Section>
      {!points && kind !== "box" && (
        <Section title="Agregación">
          {(kind === "heatmap" || kind === "multipleLine" || kind === "table") && (
            <Select
              label={t("Estadístico")}
              value={config.stat}
              options={STATISTICS.map((entry) => [entry.stat, entry.label] as const)}
              onChange={(value) => set({ stat: value })}
            />
          )}
          {config.stat === "percentile" && (
            <PlotNumberField label={t("Percentil (0–100)")} value={config.percentile} min={0} max={100} step={0.1} onChange={(value) => set({ percentile: value })} />
          )}
          {(config.stat === "countWhere" || config.stat === "percentWhere") && (
            <TextField label={t("Valor que contar")} value={config.statisticValue} onChange={(value) => set({ statisticValue: value })} />
          )}
          <Toggle label="Incluir grupos vacíos" checked={config.includeMissing} onChange={(value) => set({ includeMissing: value })} />
          <p className="mv-plot-note">{t("Calculado sobre todas las filas filtradas.")}</p>
        </Section>
      )}
      {!points && (
        <Section title="Agrupación">
          <Grouping {...props} axis="x" />
          {kind === "heatmap" && <Grouping {...props} axis="y" />}
          {isSegmentKind(kind) && <Grouping {...props} axis="color" />}
          <p className="mv-plot-note">{t("Cuantiles con interpolación lineal; los empates permanecen juntos. Fechas en UTC.")}</p>
        </Section>
      )}
      {!points && (
        <Section title="Orden">
          <Select label={t("Ordenar por")} value={config.sort} options={SORT_OPTIONS} onChange={(value) => set({ sort: value })} />
          <Toggle label="Orden descendente" checked={config.descending} onChange={(value) => set({ descending: value })} />
          {kind === "heatmap" && (
            <>
              <Select label={t("Ordenar eje Y por")} value={config.sortY} options={SORT_OPTIONS} onChange={(value) => set({ sortY: value })} />
              <Toggle label="Eje Y descendente" checked={config.descendingY} onChange={(value) => set({ descendingY: value })} />
            </>
          )}
        </Section>
      )}
      <Section title="Interacción">
        <Toggle label="Conectar con los filtros de la tabla" checked={config.linkFilters} onChange={(value) => set({ linkFilters: value })} />
        {points && <p className="mv-plot-note">{t("Mayúsculas + arrastrar selecciona un intervalo en ambos ejes.")}</p>}
      </Section>
      {points && (
        <Section title="Relación">
          <Toggle label="Mostrar correlación de Pearson" checked={config.correlation} onChange={(value) => set({ correlation: value })} />
          <Toggle label="Recta de regresión" checked={config.regression} onChange={(value) => set({ regression: value })} />
          <PlotNumberField label={t("Tamaño mínimo (px)")} value={config.pointMin} min={1} max={30} step={1} onChange={(value) => set({ pointMin: value })} />
          <PlotNumberField label={t("Tamaño máximo (px)")} value={config.pointMax} min={1} max={100} step={1} onChange={(value) => set({ pointMax: value })} />
          <p className="mv-plot-note">{t("La correlación y la recta usan todos los pares válidos filtrados.")}</p>
        </Section>
      )}
      {kind === "seasonal" && (
        <Section title="Descomposición">
          <PlotNumberField label={t("Intervalos por ciclo")} value={config.period} min={2} max={365} step={1} onChange={(value) => set({ period: value })} />
          <Toggle
            label="Misma escala en estacionalidad y residuo"
            checked={config.sharedSeasonalScale}
            onChange={(value) => set({ sharedSeasonalScale: value })}
          />
          <p className="mv-plot-note">
            {t("Modelo aditivo con media móvil centrada. Requiere al menos dos ciclos y periodos consecutivos.")}
          </p>
        </Section>
      )}
    </>
  );
}
