// The "Anotaciones" tab: reference lines, intervals and texts over the chart.
import { usePreferences } from "../../preferences/usePreferences";
import type { PlotAnnotation, PlotConfig } from "../model/config";
import type { TabProps } from "./DataTab";
import { NumberInput, Section, TextField } from "./controls";

const clampUnit = (value: number) => Math.min(1, Math.max(0, value));

export function newAnnotation(config: PlotConfig, kind: PlotAnnotation["kind"], id: string, note: string): PlotAnnotation {
  return { id, kind, value: 0, label: kind === "text" ? note : "", x: 0.1, y: 0.1, color: config.singleColor };
}

export function AnnotationsTab({ config, onChange }: TabProps) {
  const { t } = usePreferences();
  const replace = (index: number, patch: Partial<PlotAnnotation> | null, drop?: "end") =>
    onChange({
      ...config,
      annotations: config.annotations.flatMap((annotation, at) => {
        if (at !== index) return [annotation];
        if (patch === null) return [];
        const next = { ...annotation, ...patch };
        if (drop === "end") delete next.end;
        return [next];
      }),
    });
  const add = (kind: PlotAnnotation["kind"]) =>
    onChange({ ...config, annotations: [...config.annotations, newAnnotation(config, kind, crypto.randomUUID(), t("Nota"))] });
  const numberText = (text: string, apply: (value: number) => void) => {
    if (text.trim() !== "" && Number.isFinite(Number(text))) apply(Number(text));
  };

  return (
    <>
      <Section title="Marcas de referencia">
        <p className="mv-plot-note">{t("Añade líneas, intervalos o texto sobre el gráfico.")}</p>
        <div className="mv-plot-annotation-actions">
          <button type="button" onClick={() => add("x")}>
            + {t("Eje {value0}", { value0: "X" })}
          </button>
          <button type="button" onClick={() => add("y")}>
            + {t("Eje {value0}", { value0: "Y" })}
          </button>
          <button type="button" onClick={() => add("text")}>
            + {t("Texto")}
          </button>
        </div>
      </Section>
      {config.annotations.map((annotation, index) => {
        const position = index + 1;
        return (
          <section key={annotation.id} className="mv-plot-annotation">
            <header>
              <span>
                {annotation.kind === "text" ? t("Texto") : t("Marca {value0}", { value0: annotation.kind.toUpperCase() })} {position}
              </span>
              <button type="button" aria-label={t("Eliminar anotación {value0}", { value0: position })} onClick={() => replace(index, null)}>
                ×
              </button>
            </header>
            <TextField label={`${t("Etiqueta ")}${position}`} value={annotation.label} onChange={(label) => replace(index, { label })} />
            {annotation.kind === "text" ? (
              <div className="mv-plot-pair">
                <NumberInput label="X (0–1)" value={annotation.x} onText={(text) => numberText(text, (x) => replace(index, { x: clampUnit(x) }))} />
                <NumberInput label="Y (0–1)" value={annotation.y} onText={(text) => numberText(text, (y) => replace(index, { y: clampUnit(y) }))} />
              </div>
            ) : (
              <>
                <NumberInput label={`${t("Valor ")}${position}`} value={annotation.value} onText={(text) => numberText(text, (value) => replace(index, { value }))} />
                <NumberInput
                  label={t("Hasta (opcional)")}
                  value={annotation.end}
                  onText={(text) => (text.trim() === "" ? replace(index, {}, "end") : numberText(text, (end) => replace(index, { end })))}
                />
              </>
            )}
            <TextField color label={t("Color de la anotación")} value={annotation.color} onChange={(color) => replace(index, { color })} />
          </section>
        );
      })}
    </>
  );
}
