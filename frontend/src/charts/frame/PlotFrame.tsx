// A chart on screen: the shaped result split into panels, the heading and
// footer, paging through many segments, and the chart as one SVG or PNG.
import { useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from "react";
import type { PlotResult } from "../../api/types";
import { errorMessage } from "../../api/invoke";
import { usePreferences } from "../../preferences/usePreferences";
import type { PlotColumn, PlotConfig } from "../model/config";
import { fillDateGaps } from "../shaping/dateGaps";
import { decomposeSeries, SERIES_NAMES } from "../shaping/decompose";
import type { PlotRow } from "../shaping/plotRow";
import { shapePlotRows } from "../shaping/shapeRows";
import { buildPlotSpec } from "../builder/plotBuilder";
import type { loadVega } from "../vega";
import { composePlotSvg, ImageError } from "./composeSvg";
import { svgToPng } from "./image";
import { PlotChart, type ViewRegistry } from "./PlotChart";

export const PANELS_PER_PAGE = 12;
export const NOT_DRAWN = "Espera a que termine de dibujarse el gráfico.";
export const SEASONAL_TRUNCATED = "Agrupa la serie en periodos mayores: la descomposición necesita todos los intervalos.";

export interface PlotFrameHandle {
  svg: () => Promise<string>;
  png: () => Promise<string>;
}

export interface PlotFrameProps {
  config: PlotConfig;
  result: PlotResult;
  columns: readonly PlotColumn[];
  onPick: (row: PlotRow) => void;
  onBrush: (box: [number, number, number, number]) => void;
  onError: (message: string) => void;
  handle?: Ref<PlotFrameHandle>;
  loadCharts?: typeof loadVega;
}

export interface Panel {
  name?: string;
  rows: PlotRow[];
  config: PlotConfig;
}

const SEGMENTED_AS: Partial<Record<string, PlotConfig["kind"]>> = { segmentedBar: "bar", segmentedArea: "area", segmentedLine: "line" };
const SHARED_SCALE: readonly string[] = [SERIES_NAMES.seasonal, SERIES_NAMES.residual];

const seriesNames = (rows: readonly PlotRow[]) => [...new Set(rows.map((row) => row.series))];

export function plotPanels(config: PlotConfig, result: PlotResult, columns: readonly PlotColumn[], locale: "es-ES" | "en-US"): Panel[] {
  const shaped = shapePlotRows(config, result, columns, locale);
  if (config.kind === "seasonal") {
    if (result.truncated) throw new Error(SEASONAL_TRUNCATED);
    const rows = decomposeSeries(fillDateGaps(shaped, config), config.period);
    const shared = rows.filter((row) => SHARED_SCALE.includes(row.series)).map((row) => row.y ?? 0);
    return seriesNames(rows).map((name) => {
      const yAxis = { ...config.yAxis, zero: false };
      if (config.sharedSeasonalScale && SHARED_SCALE.includes(name) && shared.length > 0) {
        yAxis.min = Math.min(...shared);
        yAxis.max = Math.max(...shared);
      }
      return { name, rows: rows.filter((row) => row.series === name), config: { ...config, kind: "line", height: 250, yAxis } };
    });
  }
  const segmented = SEGMENTED_AS[config.kind];
  if (segmented) {
    return seriesNames(shaped).map((name) => ({
      name,
      rows: shaped.filter((row) => row.series === name),
      config: { ...config, kind: segmented, height: 300 },
    }));
  }
  return [{ rows: shaped, config }];
}

export function PlotFrame({ config, result, columns, onPick, onBrush, onError, handle, loadCharts }: PlotFrameProps) {
  const { t, locale } = usePreferences();
  const views = useMemo<ViewRegistry>(() => new Map(), []);
  const [page, setPage] = useState(0);
  const [, setDrawn] = useState(0);

  const built = useMemo(() => {
    try {
      const panels = plotPanels(config, result, columns, locale);
      for (const panel of panels) buildPlotSpec(panel.config, panel.rows, columns, result, 600, panel.config.height, locale);
      return { panels, error: null };
    } catch (reason) {
      return { panels: [] as Panel[], error: errorMessage(reason) };
    }
  }, [config, result, columns, locale]);

  useEffect(() => setPage(0), [config.kind, result]);
  const reported = useRef<string | null>(null);
  useEffect(() => {
    if (built.error && built.error !== reported.current) onError(built.error);
    reported.current = built.error;
  }, [built.error, onError]);

  const panels = built.panels;
  const pages = Math.max(1, Math.ceil(panels.length / PANELS_PER_PAGE));
  const shownPage = Math.min(page, pages - 1);
  const shown = panels.slice(shownPage * PANELS_PER_PAGE, (shownPage + 1) * PANELS_PER_PAGE);
  const panelName = (name: string | undefined) => (name === undefined ? undefined : config.kind === "seasonal" ? t(name) : name);

  const svgRef = useRef<() => Promise<string>>(async () => "");
  svgRef.current = async () => {
    const texts: { svg: string; name?: string }[] = [];
    for (let index = 0; index < shown.length; index += 1) {
      const view = views.get(index);
      if (!view) throw new ImageError(NOT_DRAWN);
      texts.push({ svg: await view.toSVG(), name: panelName(shown[index]!.name) });
    }
    if (texts.length === 0) throw new ImageError(NOT_DRAWN);
    return composePlotSvg(config, texts);
  };
  useImperativeHandle(handle, () => ({ svg: () => svgRef.current(), png: async () => svgToPng(await svgRef.current()) }), []);

  if (built.error) {
    return (
      <div className="mv-plot-empty">
        <h3>{t("No se puede dibujar esta configuración")}</h3>
        <p>{t(built.error)}</p>
      </div>
    );
  }

  const textColor = config.theme === "dark" ? "#eeeeee" : "#292827";
  const heading = [
    config.showTitle && config.title ? <h2 key="title">{config.title}</h2> : null,
    config.showSubtitle && config.subtitle ? <p key="subtitle">{config.subtitle}</p> : null,
    config.showDescription && config.description ? <small key="description">{config.description}</small> : null,
  ].filter(Boolean);
  const first = shownPage * PANELS_PER_PAGE + 1;
  const last = shownPage * PANELS_PER_PAGE + shown.length;
  const fmt = (value: number) => value.toLocaleString(locale);

  return (
    <div
      className="mv-plot-renderer"
      style={{ background: config.background, color: textColor, ...(config.width !== undefined ? { width: config.width } : {}) }}
    >
      {heading.length > 0 && <div className="mv-plot-chart-heading">{heading}</div>}
      <div className={shown.length > 1 ? "mv-plot-facets" : "mv-plot-single"}>
        {shown.map((panel, index) => (
          <div key={`${shownPage}-${index}`} className="mv-plot-panel">
            {panel.name !== undefined && <h4>{panelName(panel.name)}</h4>}
            <PlotChart
              config={panel.config}
              rows={panel.rows}
              result={result}
              columns={columns}
              views={views}
              index={index}
              onPick={onPick}
              onBrush={onBrush}
              onError={onError}
              onDrawn={() => setDrawn((count) => count + 1)}
              loadCharts={loadCharts}
            />
          </div>
        ))}
      </div>
      {panels.length > PANELS_PER_PAGE && (
        <div className="mv-plot-pager">
          <button type="button" disabled={shownPage === 0} onClick={() => setPage(shownPage - 1)}>
            ←
          </button>
          <span>
            {t("Segmentos ")}
            {fmt(first)}–{fmt(last)}
            {t(" de ")}
            {fmt(panels.length)}
          </span>
          <button type="button" disabled={shownPage >= pages - 1} onClick={() => setPage(shownPage + 1)}>
            →
          </button>
          <small>{t("La imagen exporta los segmentos visibles.")}</small>
        </div>
      )}
      {config.showFooter && config.footer && <footer className="mv-plot-footer">{config.footer}</footer>}
    </div>
  );
}
