// One panel of a chart: its Vega view on a canvas, tooltips, mark clicks and
// the brush of point charts.
import { useEffect, useRef, useState } from "react";
import type { PlotResult } from "../../api/types";
import { errorMessage } from "../../api/invoke";
import { usePreferences } from "../../preferences/usePreferences";
import type { PlotColumn, PlotConfig } from "../model/config";
import type { PlotRow } from "../shaping/plotRow";
import { buildPlotSpec } from "../builder/plotBuilder";
import { loadVega } from "../vega";

type VegaModule = Awaited<ReturnType<typeof loadVega>>;
export type VegaView = InstanceType<VegaModule["View"]>;
export type ViewRegistry = Map<number, VegaView>;

export interface PlotChartProps {
  config: PlotConfig;
  rows: readonly PlotRow[];
  result: PlotResult | null;
  columns: readonly PlotColumn[];
  views: ViewRegistry;
  index: number;
  onPick: (row: PlotRow) => void;
  onBrush: (box: [number, number, number, number]) => void;
  onError: (message: string) => void;
  // Told whenever the panel's view was registered or removed.
  onDrawn?: () => void;
  loadCharts?: typeof loadVega;
}

interface Tooltip {
  left: number;
  top: number;
  entries: [string, string][];
}

const MIN_WIDTH = 300;

function tooltipEntries(value: unknown): [string, string][] {
  if (!value || typeof value !== "object") return [];
  return Object.entries(value as Record<string, unknown>).map(([caption, text]) => [caption, String(text ?? "")]);
}

const isBox = (value: unknown): value is [number, number, number, number] =>
  Array.isArray(value) && value.length === 4 && value.every((entry) => typeof entry === "number" && Number.isFinite(entry));

export function PlotChart(props: PlotChartProps) {
  const { config, rows, result, columns, views, index, loadCharts = loadVega } = props;
  const { t, locale } = usePreferences();
  const containerRef = useRef<HTMLDivElement>(null);
  const [tooltip, setTooltip] = useState<Tooltip | null>(null);
  const handlers = useRef(props);
  handlers.current = props;

  useEffect(() => {
    let stale = false;
    let view: VegaView | null = null;
    const container = containerRef.current;
    const fail = (reason: unknown) => {
      if (!stale) handlers.current.onError(errorMessage(reason));
    };
    loadCharts()
      .then((vega) => {
        if (stale || !container) return;
        const width = Math.max(MIN_WIDTH, Math.floor(container.clientWidth || 0));
        const spec = buildPlotSpec(config, rows, columns, result, width, config.height, locale);
        view = new vega.View(vega.parse(spec as never), { renderer: "canvas", container, hover: true });
        views.set(index, view);
        view.addEventListener("click", (event, item) => {
          const datum = (item as { datum?: PlotRow } | null | undefined)?.datum;
          if ((event as MouseEvent).shiftKey || !datum || datum.category === undefined) return;
          handlers.current.onPick(datum);
        });
        view.addEventListener("mousemove", (event, item) => {
          const datum = (item as { datum?: { tooltip?: unknown } } | null | undefined)?.datum;
          const pointer = event as MouseEvent;
          if (!handlers.current.config.tooltip || !datum?.tooltip) {
            setTooltip(null);
            return;
          }
          setTooltip({
            left: Math.min(pointer.clientX, window.innerWidth - 290),
            top: Math.min(pointer.clientY + 16, window.innerHeight - 240),
            entries: tooltipEntries(datum.tooltip),
          });
        });
        view.addEventListener("mouseout", () => setTooltip(null));
        if ((spec.signals as { name: string }[] | undefined)?.some((signal) => signal.name === "brushDone")) {
          view.addSignalListener("brushDone", (_name, value) => {
            if (!isBox(value)) return;
            queueMicrotask(() => {
              if (!stale) handlers.current.onBrush(value);
            });
          });
        }
        return view.runAsync().then(() => {
          if (!stale) handlers.current.onDrawn?.();
        });
      })
      .catch(fail);
    return () => {
      stale = true;
      setTooltip(null);
      if (view) {
        if (views.get(index) === view) views.delete(index);
        view.finalize();
      }
    };
  }, [config, rows, result, columns, views, index, locale, loadCharts]);

  return (
    <>
      <div ref={containerRef} className="mv-plot-vega" role="img" aria-label={config.title || t("Gráfico de los datos filtrados")} />
      {tooltip && (
        <div className="mv-plot-tooltip" role="tooltip" style={{ left: tooltip.left, top: tooltip.top }}>
          {tooltip.entries.map(([caption, value]) => (
            <div key={caption}>
              <span>{caption}</span>
              <strong>{value}</strong>
            </div>
          ))}
        </div>
      )}
    </>
  );
}
