import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import type { Bin } from "../api/types";
import { loadVega } from "../charts/vega";
import { usePreferences } from "../preferences/usePreferences";
import {
  boundInputText,
  boundsRange,
  crowded,
  drawableBins,
  labelPlacement,
  parseBoundInput,
  readReportedRange,
  timeOfDayText,
  type Bounds,
} from "./bounds";
import { histogramLocale, histogramSpec } from "./chartDefinition";

type VegaModule = Awaited<ReturnType<typeof loadVega>>;
type VegaView = InstanceType<VegaModule["View"]>;

export interface DistributionHistogramProps {
  bins: readonly Bin[];
  bounds: Bounds;
  label: string;
  isDate: boolean;
  // A date column of times of day: its bounds read as the clock.
  timeOfDay?: boolean;
  relative: boolean;
  hasSelection: boolean;
  onChange: (range: [number, number] | null) => void;
  onChangeBound: (index: 0 | 1, value: number) => void;
  loadCharts?: typeof loadVega;
}

const INITIAL_WIDTH = 272;
const HEIGHT = 72;
const MIN_WIDTH = 180;

function cssColor(element: Element, name: string, fallback: string): string {
  const value = getComputedStyle(element).getPropertyValue(name).trim();
  return value || fallback;
}

function sameRange(a: [number, number] | null, b: [number, number] | null): boolean {
  return a === b || (!!a && !!b && a[0] === b[0] && a[1] === b[1]);
}

export function DistributionHistogram({
  bins,
  bounds,
  label,
  isDate,
  timeOfDay = false,
  relative,
  hasSelection,
  onChange,
  onChangeBound,
  loadCharts = loadVega,
}: DistributionHistogramProps) {
  const { t, language, locale, resolvedTheme } = usePreferences();
  const chartRef = useRef<HTMLDivElement>(null);
  const viewRef = useRef<VegaView | null>(null);
  const pushing = useRef(false);
  const range = boundsRange(bounds);
  const rangeRef = useRef(range);
  rangeRef.current = range;
  const handlers = useRef({ onChange });
  handlers.current = { onChange };
  const [viewVersion, setViewVersion] = useState(0);
  const [drawError, setDrawError] = useState("");
  const [width, setWidth] = useState(INITIAL_WIDTH);
  const [editing, setEditing] = useState<0 | 1 | null>(null);
  const [draft, setDraft] = useState("");
  const [inputError, setInputError] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);

  // Builds the view; rebuilt only when the axis type, theme or language change.
  useEffect(() => {
    const element = chartRef.current;
    if (!element) return;
    let gone = false;
    let view: VegaView | null = null;
    loadCharts()
      .then((vega) => {
        if (gone) return;
        const accent = cssColor(element, "--mv-accent", "#3478f6");
        const spec = histogramSpec({
          isDate,
          timeOfDay,
          width: Math.max(MIN_WIDTH, Math.floor(element.clientWidth) - 8 || INITIAL_WIDTH),
          height: HEIGHT,
          foregroundColor: accent,
          brushColor: accent,
          backgroundColor: cssColor(element, "--mv-chart-background", "#c4c4c9"),
          axisLabelColor: cssColor(element, "--mv-subtle", "#777572"),
          axisLineColor: cssColor(element, "--mv-line", "#dcdad8"),
        }) as Record<string, unknown>;
        (spec.config as Record<string, unknown>).locale = histogramLocale(language);
        view = new vega.View(vega.parse(spec as never), { renderer: "canvas", container: element, hover: false });
        const report = (value: unknown) => {
          if (gone || pushing.current) return;
          const reported = readReportedRange(value);
          if (reported === undefined) return;
          if (reported === null) {
            if (rangeRef.current) queueMicrotask(() => !gone && handlers.current.onChange(null));
            return;
          }
          if (sameRange(reported, rangeRef.current)) return;
          const current = view;
          void current?.runAsync().then(() => {
            if (!gone && !sameRange(reported, rangeRef.current)) handlers.current.onChange(reported);
          });
        };
        view.addSignalListener("filterStop", (_name, value) => report(value));
        view.addSignalListener("barClick", (_name, value) => {
          const clicked = value as { left?: unknown; right?: unknown } | null | undefined;
          if (clicked && typeof clicked === "object") report([clicked.left, clicked.right]);
        });
        viewRef.current = view;
        setDrawError("");
        setViewVersion((version) => version + 1);
      })
      .catch((reason: unknown) => {
        if (!gone) setDrawError(reason instanceof Error ? reason.message : String(reason));
      });
    return () => {
      gone = true;
      view?.finalize();
      if (viewRef.current === view) viewRef.current = null;
    };
  }, [isDate, timeOfDay, resolvedTheme, language, loadCharts]);

  // Pushes data, range and mode into the existing view through change sets.
  const rangeText = JSON.stringify(range);
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    let done = false;
    const toText = (value: number | null | undefined) =>
      isDate ? new Date(value as number).toISOString() : (value as number);
    pushing.current = true;
    try {
      view.signal("showBarBackground", hasSelection);
      view.data(
        "data",
        drawableBins(bins).map((bin) => ({ ...bin, left: toText(bin.left), right: toText(bin.right) })),
      );
      view.data("selected", range ? [{ filterRange: [toText(range[0]), toText(range[1])] }] : []);
      view.data("propsAsData", [
        { relative, bgField: relative ? "rBackground" : "background", fgField: relative ? "rForeground" : "foreground" },
      ]);
    } catch (reason) {
      pushing.current = false;
      setDrawError(reason instanceof Error ? reason.message : String(reason));
      return;
    }
    view
      .runAsync()
      .catch((reason: unknown) => setDrawError(reason instanceof Error ? reason.message : String(reason)))
      .finally(() => {
        if (!done) pushing.current = false;
      });
    return () => {
      done = true;
      pushing.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [viewVersion, bins, rangeText, relative, hasSelection, isDate]);

  // One width change per animation frame.
  useEffect(() => {
    const element = chartRef.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const next = Math.max(MIN_WIDTH, Math.floor(element.clientWidth) - 8);
        setWidth(next);
        const view = viewRef.current;
        if (view && view.width() !== next) void view.width(next).runAsync();
      });
    });
    observer.observe(element);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, []);

  useEffect(() => {
    if (editing === null) return;
    const frame = requestAnimationFrame(() => inputRef.current?.select());
    return () => cancelAnimationFrame(frame);
  }, [editing]);

  const placements = ([0, 1] as const).map((index) =>
    bounds[index] === undefined ? null : labelPlacement(bounds[index] as number, bins, width, isDate, editing === index),
  );
  const isCrowded = !!placements[0] && !!placements[1] && crowded(placements[0], placements[1], isDate);

  const showBound = (value: number) =>
    isDate && timeOfDay
      ? timeOfDayText(value)
      : isDate
      ? new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric", timeZone: "UTC" }).format(value)
      : new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(value);

  const startEditing = (index: 0 | 1) => {
    setDraft(boundInputText(bounds[index] as number, isDate, timeOfDay));
    setInputError(false);
    setEditing(index);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (editing === null) return;
    const other = bounds[editing === 0 ? 1 : 0];
    const value = parseBoundInput(draft, isDate, editing, other, timeOfDay);
    if (value === null) {
      setInputError(true);
      inputRef.current?.focus();
      return;
    }
    const index = editing;
    setEditing(null);
    if (value !== bounds[index]) onChangeBound(index, value);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      event.preventDefault();
      setEditing(null);
    }
  };

  return (
    <div
      className={`mv-histogram${isCrowded ? " has-crowded-range" : ""}`}
      aria-label={t("Distribución: arrastra para seleccionar un intervalo")}
    >
      {placements.map((placement, position) => {
        if (!placement) return null;
        const index = position as 0 | 1;
        const value = bounds[index] as number;
        const classes = `mv-range-label mv-range-label-${index} mv-align-${placement.align}${
          index === 1 && isCrowded ? " is-crowded" : ""
        }`;
        const raw = isDate ? (timeOfDay ? timeOfDayText(value) : new Date(value).toISOString()) : String(value);
        if (editing === index) {
          const fieldLabel = t(index === 0 ? "Mínimo {value0}" : "Máximo {value0}", { value0: label });
          return (
            <form key={index} className={`${classes} mv-range-edit`} style={{ left: placement.x }} onSubmit={submit}>
              <input
                ref={inputRef}
                type={isDate ? (timeOfDay ? "time" : "date") : "text"}
                step={isDate && timeOfDay ? 1 : undefined}
                inputMode={isDate ? undefined : "decimal"}
                aria-label={fieldLabel}
                aria-invalid={inputError}
                value={draft}
                onChange={(event) => {
                  setDraft(event.target.value);
                  setInputError(false);
                }}
                onKeyDown={onKeyDown}
                onBlur={() => !inputError && setEditing(null)}
              />
              {inputError && (
                <span className="mv-range-error" role="alert">
                  {t("Introduce un límite válido dentro del intervalo.")}
                </span>
              )}
            </form>
          );
        }
        return (
          <button
            key={index}
            type="button"
            className={classes}
            style={{ left: placement.x }}
            title={t("Editar valor exacto: {value0}", { value0: raw })}
            aria-label={t(index === 0 ? "Editar mínimo de {value0}: {value1}" : "Editar máximo de {value0}: {value1}", {
              value0: label,
              value1: raw,
            })}
            onClick={() => startEditing(index)}
          >
            {showBound(value)}
          </button>
        );
      })}
      <div
        ref={chartRef}
        className="mv-histogram-chart"
        role="img"
        aria-label={t("Distribución: arrastra para seleccionar un intervalo")}
      />
      {drawError && (
        <div className="mv-chart-error" role="alert">
          {t("No se pudo dibujar: ")}
          {drawError}
        </div>
      )}
    </div>
  );
}
