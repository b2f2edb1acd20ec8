// The "Diseño" tab of the chart settings: texts, colours, labels, axes,
// lines, bars, boxes, the pivot table and the size.
import { usePreferences } from "../../preferences/usePreferences";
import type { PlotConfig } from "../model/config";
import { isAreaKind, isBarFamily, isLineKind, isPointKind } from "../model/kinds";
import { AxisSection } from "./AxisSection";
import type { TabProps } from "./DataTab";
import { PlotNumberField } from "./PlotNumberField";
import { NumberInput, Section, Select, TextField, Toggle, VariableList } from "./controls";

export const MAX_CATEGORY_COLORS = 30;
export const THEME_BACKGROUNDS: Record<PlotConfig["theme"], string> = { dark: "#202223", paper: "#faf8f1", light: "#ffffff" };

const PALETTES = [
  ["tableau10", "Categórica"],
  ["category10", "Contraste"],
  ["blues", "Azules"],
  ["viridis", "Viridis"],
  ["magma", "Magma"],
  ["redblue", "Divergente"],
] as const;

// The value formats, each shown as an example in the interface's separators.
export const VALUE_FORMATS: readonly (readonly [string, string, string])[] = [
  [",.2f", "1.234,56", "1,234.56"],
  [",.0f", "1.235", "1,235"],
  [".1%", "12,3 %", "12.3%"],
  ["~s", "1,2k", "1.2k"],
  [".3e", "1,234e+3", "1.234e+3"],
];

export function DesignTab(props: TabProps & { categories: readonly string[] }) {
  const { config, columns, onChange, categories } = props;
  const { t, locale } = usePreferences();
  const set = (patch: Partial<PlotConfig>) => onChange({ ...config, ...patch });
  const kind = config.kind;
  const table = kind === "table";
  const valueFormats = VALUE_FORMATS.map(([format, spanish, english]) => [format, locale === "es-ES" ? spanish : english] as const);
  const texts = [
    ["showTitle", "Mostrar título", "title", "Título"],
    ["showSubtitle", "Mostrar subtítulo", "subtitle", "Subtítulo"],
    ["showDescription", "Mostrar descripción", "description", "Descripción"],
    ["showFooter", "Mostrar pie", "footer", "Pie de gráfico"],
  ] as const;

  return (
    <>
      <Section title="Textos del gráfico">
        {texts.map(([toggle, toggleLabel, text, textLabel]) => (
          <div key={text}>
            <Toggle label={toggleLabel} checked={config[toggle]} onChange={(value) => set({ [toggle]: value })} />
            <TextField label={t(textLabel)} value={config[text]} onChange={(value) => set({ [text]: value })} />
          </div>
        ))}
      </Section>
      <Section title="Color">
        <Select
          label={t("Tema")}
          value={config.theme}
          options={[
            ["light", "Claro"],
            ["dark", "Oscuro"],
            ["paper", "Papel"],
          ]}
          onChange={(theme) => set({ theme, background: THEME_BACKGROUNDS[theme] })}
        />
        <TextField color label={t("Fondo")} value={config.background} onChange={(background) => set({ background })} />
        <TextField color label={t("Color principal")} value={config.singleColor} onChange={(singleColor) => set({ singleColor })} />
        <Select label={t("Paleta")} value={config.palette} options={PALETTES} onChange={(palette) => set({ palette })} />
        <Toggle label="Invertir paleta" checked={config.reversePalette} onChange={(value) => set({ reversePalette: value })} />
        <Toggle label="Mostrar leyenda" checked={config.legend} onChange={(value) => set({ legend: value })} />
        <PlotNumberField label={t("Opacidad")} value={config.opacity} min={0.05} max={1} step={0.05} onChange={(opacity) => set({ opacity })} />
        {categories.slice(0, MAX_CATEGORY_COLORS).map((category) => (
          <label key={category} className="mv-plot-field mv-plot-category-color" title={category}>
            <span>{category}</span>
            <input
              type="color"
              aria-label={`${t("Color de ")}${category}`}
              value={config.categoryColors[category] ?? config.singleColor}
              onChange={(event) => set({ categoryColors: { ...config.categoryColors, [category]: event.target.value } })}
            />
          </label>
        ))}
        {Object.keys(config.categoryColors).length > 0 && (
          <button type="button" onClick={() => set({ categoryColors: {} })}>
            {t("Restablecer colores")}
          </button>
        )}
      </Section>
      {!table && (
        <Section title="Etiquetas">
          <Toggle label="Mostrar valores" checked={config.labels} onChange={(value) => set({ labels: value })} />
          <Select label={t("Formato de valores")} value={config.numberFormat} translate={false} options={valueFormats} onChange={(numberFormat) => set({ numberFormat })} />
          <Toggle label="Mostrar recuento" checked={config.showCount} onChange={(value) => set({ showCount: value })} />
          <Toggle label="Mostrar variación porcentual" checked={config.showChange} onChange={(value) => set({ showChange: value })} />
          <Toggle label="Mostrar totales" checked={config.showTotals} onChange={(value) => set({ showTotals: value })} />
          <Select
            label={t("Posición")}
            value={config.labelPosition}
            options={[
              ["outside", "Exterior"],
              ["inside", "Interior"],
            ]}
            onChange={(labelPosition) => set({ labelPosition })}
          />
          <Select
            label={t("Alineación")}
            value={config.labelAlign}
            options={[
              ["left", "Izquierda"],
              ["center", "Centro"],
              ["right", "Derecha"],
            ]}
            onChange={(labelAlign) => set({ labelAlign })}
          />
          <Toggle label="Información al pasar el cursor" checked={config.tooltip} onChange={(value) => set({ tooltip: value })} />
          {isPointKind(kind) && (
            <VariableList label={t("Campos adicionales")} columns={columns} value={config.tooltipColumns} onChange={(ids) => set({ tooltipColumns: ids })} />
          )}
        </Section>
      )}
      {!table && <AxisSection {...props} axis="x" />}
      {!table && <AxisSection {...props} axis="y" />}
      {(isLineKind(kind) || isAreaKind(kind)) && (
        <Section title="Líneas y áreas">
          <Select
            label={t("Interpolación")}
            value={config.interpolation}
            options={[
              ["linear", "Lineal"],
              ["monotone", "Suave"],
              ["step", "Escalones"],
              ["basis", "Spline"],
            ]}
            onChange={(interpolation) => set({ interpolation })}
          />
          <PlotNumberField label={t("Grosor")} value={config.lineWidth} min={0.5} max={12} step={0.5} onChange={(lineWidth) => set({ lineWidth })} />
          <Toggle label="Trazo discontinuo" checked={config.dashed} onChange={(value) => set({ dashed: value })} />
          <Toggle label="Mostrar puntos" checked={config.markers} onChange={(value) => set({ markers: value })} />
          <Select
            label={t("Valores vacíos")}
            value={config.missing}
            options={[
              ["gap", "Dejar hueco"],
              ["zero", "Cero"],
              ["connect", "Conectar"],
            ]}
            onChange={(missing) => set({ missing })}
          />
          <Toggle label="Tratar ceros como vacíos" checked={config.zerosMissing} onChange={(value) => set({ zerosMissing: value })} />
        </Section>
      )}
      {isBarFamily(kind) && (
        <Section title="Barras">
          <Toggle label="Orientación horizontal" checked={config.horizontal} onChange={(value) => set({ horizontal: value })} />
          <PlotNumberField label={t("Espacio entre barras")} value={config.innerPadding} min={0} max={0.9} step={0.05} onChange={(innerPadding) => set({ innerPadding })} />
          <PlotNumberField label={t("Margen exterior")} value={config.outerPadding} min={0} max={1} step={0.05} onChange={(outerPadding) => set({ outerPadding })} />
        </Section>
      )}
      {kind === "box" && (
        <Section title="Diagrama de caja">
          <Select
            label={t("Estadísticas de caja")}
            value={config.boxStyle}
            options={[
              ["quartiles", "Cuartiles"],
              ["iqr", "Cuartiles + 1,5 IQR"],
              ["extent", "Cuartiles + mínimo y máximo"],
              ["deviation", "Media ± desviación estándar"],
            ]}
            onChange={(boxStyle) => set({ boxStyle })}
          />
          <Toggle label="Orientación horizontal" checked={config.horizontal} onChange={(value) => set({ horizontal: value })} />
        </Section>
      )}
      {table && (
        <Section title="Tabla dinámica">
          <PlotNumberField label={t("Filas por página")} value={config.pageSize} min={5} max={200} step={5} onChange={(pageSize) => set({ pageSize })} />
          <Toggle label="Ocultar índice" checked={config.hideIndex} onChange={(value) => set({ hideIndex: value })} />
          <Toggle label="Mostrar totales" checked={config.showTotals} onChange={(value) => set({ showTotals: value })} />
          <Select
            label={t("Estilo de las celdas")}
            value={config.cellStyle}
            options={[
              ["plain", "Texto"],
              ["heat", "Mapa de calor"],
              ["bars", "Barras"],
            ]}
            onChange={(cellStyle) => set({ cellStyle })}
          />
          <Select
            label={t("Formato numérico")}
            value={config.numberFormat}
            options={[
              [",.2f", "2 decimales"],
              [",.0f", "Enteros"],
              [".1%", "Porcentaje"],
              ["~s", "Abreviado"],
            ]}
            onChange={(numberFormat) => set({ numberFormat })}
          />
        </Section>
      )}
      <Section title="Tamaño">
        <PlotNumberField label={t("Alto (px)")} value={config.height} min={200} max={1600} step={10} onChange={(height) => set({ height })} />
        <NumberInput
          label={t("Ancho (px)")}
          value={config.width}
          placeholder={t("Automático")}
          onText={(text) => {
            if (text.trim() === "") {
              const { width: _dropped, ...rest } = config;
              onChange(rest);
            } else if (Number.isFinite(Number(text))) set({ width: Math.min(2400, Math.max(360, Number(text))) });
          }}
        />
        <button
          type="button"
          onClick={() => {
            const { width: _dropped, ...rest } = config;
            onChange({ ...rest, height: 430 });
          }}
        >
          {t("Ajustar a la ventana")}
        </button>
      </Section>
    </>
  );
}
