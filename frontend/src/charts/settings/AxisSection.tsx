// One axis of the "Diseño" tab: title, scale, bounds, format, ticks and labels.
import { usePreferences } from "../../preferences/usePreferences";
import { columnById, type PlotAxis } from "../model/config";
import { isAreaKind, isLineKind, isPointKind } from "../model/kinds";
import { PRESET_FORMATS } from "../builder/format";
import type { TabProps } from "./DataTab";
import { NumberInput, Section, Select, TextField, Toggle } from "./controls";

export const DATE_FORMATS: readonly string[] = ["auto", "%b %Y", "%d/%m/%Y", "%m/%Y", "%m", "%Y", "%H:%M", "%H:%M:%S"];
const CUSTOM = "custom";

// The name of each offered format, shown with an example; "auto" has no example.
const FORMAT_NAMES: Readonly<Record<string, string>> = {
  auto: "Automático",
  "~s": "Abreviado",
  ",.0f": "Enteros",
  ",.1f": "1 decimal",
  ",.2f": "2 decimales",
  ",": "Número con separadores",
  ".0%": "Porcentaje",
  ".1%": "Porcentaje con 1 decimal",
  ".2%": "Porcentaje con 2 decimales",
  ".2e": "Científico",
  "%b %Y": "Mes y año",
  "%d/%m/%Y": "Día/mes/año",
  "%m/%Y": "Mes/año",
  "%m": "Mes",
  "%Y": "Año",
  "%H:%M": "Hora:minuto",
  "%H:%M:%S": "Hora:minuto:segundo",
};

const EXAMPLE_NUMBER = 1234.5678;
const EXAMPLE_SHARE = 0.1234;
const EXAMPLE_DATE = new Date(Date.UTC(2024, 0, 31, 9, 5, 7));

// An example of a format in the interface's locale, as the chart's labels show it.
export function formatExample(format: string, locale: string): string {
  const number = (options: Intl.NumberFormatOptions, value = EXAMPLE_NUMBER) => new Intl.NumberFormat(locale, options).format(value);
  const date = (options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(locale, { timeZone: "UTC", ...options }).format(EXAMPLE_DATE);
  const two = (value: number) => String(value).padStart(2, "0");
  switch (format) {
    case "~s":
      return number({ notation: "compact", maximumFractionDigits: 1 });
    case ",.0f":
      return number({ maximumFractionDigits: 0 });
    case ",.1f":
      return number({ minimumFractionDigits: 1, maximumFractionDigits: 1 });
    case ",.2f":
      return number({ minimumFractionDigits: 2, maximumFractionDigits: 2 });
    case ",":
      return number({});
    case ".0%":
      return number({ style: "percent", maximumFractionDigits: 0 }, EXAMPLE_SHARE);
    case ".1%":
      return number({ style: "percent", minimumFractionDigits: 1, maximumFractionDigits: 1 }, EXAMPLE_SHARE);
    case ".2%":
      return number({ style: "percent", minimumFractionDigits: 2, maximumFractionDigits: 2 }, EXAMPLE_SHARE);
    case ".2e":
      return number({ notation: "scientific", minimumFractionDigits: 2, maximumFractionDigits: 2 });
    case "%b %Y":
      return date({ month: "short", year: "numeric" });
    case "%d/%m/%Y":
      return `31/01/2024`;
    case "%m/%Y":
      return `01/2024`;
    case "%m":
      return "01";
    case "%Y":
      return "2024";
    case "%H:%M":
      return `${two(EXAMPLE_DATE.getUTCHours())}:${two(EXAMPLE_DATE.getUTCMinutes())}`;
    case "%H:%M:%S":
      return `${two(EXAMPLE_DATE.getUTCHours())}:${two(EXAMPLE_DATE.getUTCMinutes())}:${two(EXAMPLE_DATE.getUTCSeconds())}`;
    default:
      return "";
  }
}

// What the format select shows for a format: its name and an example, never the bare code.
export function formatChoiceText(format: string, translate: (text: string) => string, locale: string): string {
  const name = FORMAT_NAMES[format];
  if (!name) return format;
  const example = formatExample(format, locale);
  return example ? `${translate(name)} (${example})` : translate(name);
}
const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function AxisSection({ config, columns, onChange, axis }: TabProps & { axis: "x" | "y" }) {
  const { t, locale } = usePreferences();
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
        options={[...formats.map((format) => [format, formatChoiceText(format, t, locale)] as const), [CUSTOM, t("Personalizado…")] as const]}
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
      {!known && <TextField label={t("Formato personalizado (D3)")} value={value.format} onChange={(format) => set({ format })} />}
      <NumberInput label={`${t("Marcas del eje ")}${letter}`} value={value.ticks} onText={(text) => number(text, (ticks) => set({ ticks: clamp(ticks, 2, 40) }))} />
      <TextField label={`${t("Marcas personalizadas ")}${letter}`} value={value.customTicks} placeholder="0,10,20" onChange={(customTicks) => set({ customTicks })} />
      <NumberInput label={`${t("Rotación ")}${letter}`} value={value.rotation} onText={(text) => number(text, (rotation) => set({ rotation }))} />
      <NumberInput
        label={t("Separación mínima entre etiquetas (px)")}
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
