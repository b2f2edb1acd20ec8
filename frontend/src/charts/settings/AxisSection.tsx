// One axis of the "Diseño" tab: title, scale, bounds, format, ticks and labels.
import { usePreferences } from "../../preferences/usePreferences";
import { columnById, type PlotAxis } from "../model/config";
import { isAreaKind, isLineKind, isPointKind } from "../model/kinds";
import { PRESET_FORMATS } from "../builder/format";
import type { TabProps } from "./DataTab";
import { NumberInput, Section, Select, TextField, Toggle } from "./controls";

export const DATE_FORMATS: readonly string[] = ["auto", "%b %Y", "%d/%m/%Y", "%m/%Y", "%m", "%Y", "%H:%M", "%H:%M:%S"];
const CUSTOM = "custom";
const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function AxisSection({ config, columns, onChange, axis }: TabProps & { axis: "x" | "y" }) {
  const { t } = usePreferences();
  const key = axis === "x" ? "xAxis" : "yAxis";
  const value = config[key];
  const letter = axis.toUpperCase();
  const date = columnById(columns, config[axis])?.kind === "date";
  const formats = date ? DATE_FORMATS : PRESET_FORMATS;
  const known = formats.includes(value.format);
  const set = (patch: Partial<PlotAxis>) => onChange({ ...config, [key]: { ...value, ...patch } });
  const withoutKey = (name: "min" | "max") => {
    const { [name]: _dropped, ...rest } = value;
    onChange({ ...config, [key]: rest });
  };
  const bound = (name: "min" | "max") => (text: string) => {
    if (text.trim() === "") withoutKey(name);
    else if (Number.isFinite(Number(text))) set({ [name]: Number(text) });
  };
  const number = (text: string, apply: (value: number) => void) => {
    const parsed = Number(text);
    if (text.trim() !== "" && Number.isFinite(parsed)) apply(parsed);
  };
  const showBinLabels =
    axis === "x" &&
    columnById(columns, config.x)?.kind === "numeric" &&
    config.xBinning !== "exact" &&
    !isPointKind(config.kind) &&
    !isLineKind(config.kind) &&
    !isAreaKind(config.kind);

  return (
    <Section title={`${t("Eje ")}${letter}`}>
      <Toggle label="Mostrar título del eje" checked={value.showTitle} onChange={(checked) => set({ showTitle: checked })} />
      <TextField label={`${t("Título del eje ")}${letter}`} value={value.title} placeholder="Nombre de la variable" onChange={(title) => set({ title })} />
      <Toggle label="Escala logarítmica" checked={value.log} onChange={(checked) => set({ log: checked })} />
      <Toggle label="Incluir cero" checked={value.zero} onChange={(checked) => set({ zero: checked })} />
      <Toggle label="Mostrar cuadrícula" checked={value.grid} onChange={(checked) => set({ grid: checked })} />
      <div className="mv-plot-pair">
        <NumberInput label={t("Mínimo")} name={`${letter} min`} value={value.min} placeholder={t("Auto")} onText={bound("min")} />
        <NumberInput label={t("Máximo")} name={`${letter} max`} value={value.max} placeholder={t("Auto")} onText={bound("max")} />
      </div>
      <Select
        label={`${t("Formato del eje ")}${letter}`}
        value={known ? value.format : CUSTOM}
        translate={false}
        options={[...formats.map((format) => [format, format === "auto" ? t("Automático") : format] as const), [CUSTOM, "Personalizado…"] as const]}
        onChange={(format) => set({ format: format === CUSTOM ? (date ? "%d %b %Y" : ",.3f") : format })}
      />
      {showBinLabels && (
        <Select
          label={t("Etiquetas de intervalos")}
          value={value.binLabel}
          options={[
            ["range", "Rango completo"],
            ["start", "Inicio del intervalo"],
            ["end", "Final del intervalo"],
          ]}
          onChange={(binLabel) => set({ binLabel })}
        />
      )}
      {!known && <TextField label="Formato personalizado (D3)" value={value.format} onChange={(format) => set({ format })} />}
      <NumberInput label={`${t("Marcas del eje ")}${letter}`} value={value.ticks} onText={(text) => number(text, (ticks) => set({ ticks: clamp(ticks, 2, 40) }))} />
      <TextField label={`${t("Marcas personalizadas ")}${letter}`} value={value.customTicks} placeholder="0,10,20" onChange={(customTicks) => set({ customTicks })} />
      <NumberInput label={`${t("Rotación ")}${letter}`} value={value.rotation} onText={(text) => number(text, (rotation) => set({ rotation }))} />
      <NumberInput
        label="Separación mínima entre etiquetas (px)"
        value={value.labelSeparation ?? 6}
        onText={(text) => number(text, (gap) => set({ labelSeparation: clamp(gap, 0, 40) }))}
      />
      <NumberInput
        label={`${t("Ancho de etiquetas ")}${letter}`}
        value={value.labelWidth}
        onText={(text) => number(text, (width) => set({ labelWidth: Math.max(20, width) }))}
      />
    </Section>
  );
}
