// The chart's size: measured from its region first, then changed by dragging
// the corner handle, arrow keys or the zoom buttons.
import { useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { usePreferences } from "../../preferences/usePreferences";

export const clampWidth = (value: number) => Math.min(2400, Math.max(300, Math.round(value)));
export const clampHeight = (value: number) => Math.min(1600, Math.max(200, Math.round(value)));
export const FIT_HEIGHT = 430;

export interface PlotResizeBoxProps {
  width: number | undefined;
  height: number;
  onResize: (width: number, height: number) => void;
  children: ReactNode;
}

interface Drag {
  pointer: number;
  x: number;
  y: number;
  width: number;
  height: number;
  next: { width: number; height: number };
  // The inline width React gave the box: a drag that ends puts it back, because
  // React writes the width again only when its value changes.
  styleWidth: string;
}

function contentWidth(element: HTMLElement | null): number {
  if (!element) return 0;
  const style = getComputedStyle(element);
  return element.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
}

export function PlotResizeBox({ width, height, onResize, children }: PlotResizeBoxProps) {
  const { t } = usePreferences();
  const boxRef = useRef<HTMLDivElement>(null);
  const [fitted, setFitted] = useState<number | null>(null);
  const drag = useRef<Drag | null>(null);

  useLayoutEffect(() => {
    setFitted(clampWidth(Math.floor(contentWidth(boxRef.current?.parentElement ?? null))));
  }, []);

  const current = width ?? fitted ?? 700;
  const zoom = (factor: number) => onResize(clampWidth(current * factor), clampHeight(height * factor));

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const box = boxRef.current;
    if (!box) return;
    drag.current = {
      pointer: event.pointerId,
      x: event.clientX,
      y: event.clientY,
      width: current,
      height,
      next: { width: current, height },
      styleWidth: box.style.width,
    };
    box.classList.add("mv-plot-resizing");
  };
  const onPointerMove = (event: PointerEvent<HTMLButtonElement>) => {
    const state = drag.current;
    const box = boxRef.current;
    if (!state || !box || event.pointerId !== state.pointer) return;
    state.next = { width: clampWidth(state.width + event.clientX - state.x), height: clampHeight(state.height + event.clientY - state.y) };
    box.style.width = `${state.next.width}px`;
    box.style.setProperty("--plot-resize-height", `${state.next.height}px`);
  };
  const endDrag = (apply: boolean) => {
    const state = drag.current;
    const box = boxRef.current;
    drag.current = null;
    if (!state || !box) return;
    box.classList.remove("mv-plot-resizing");
    box.style.removeProperty("--plot-resize-height");
    box.style.width = state.styleWidth;
    if (apply) onResize(state.next.width, state.next.height);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const base = current;
    const steps: Record<string, [number, number]> = { ArrowLeft: [-10, 0], ArrowRight: [10, 0], ArrowUp: [0, -10], ArrowDown: [0, 10] };
    const step = steps[event.key];
    if (!step) return;
    event.preventDefault();
    onResize(clampWidth(base + step[0]), clampHeight(height + step[1]));
  };

  return (
    <div ref={boxRef} className="mv-plot-resize-box" style={fitted !== null ? { width: current } : undefined}>
      {fitted !== null && children}
      <div className="mv-plot-zoom" role="group" aria-label={t("Zoom del gráfico")}>
        <button type="button" aria-label={t("Reducir gráfico")} onClick={() => zoom(0.9)}>
          −
        </button>
        <button type="button" aria-label={t("Ampliar gráfico")} onClick={() => zoom(1.1)}>
          +
        </button>
      </div>
      <button
        type="button"
        className="mv-plot-resize-handle"
        aria-label={t("Cambiar tamaño del gráfico")}
        title={t("Arrastra para cambiar tamaño · doble clic para ajustar")}
        onDoubleClick={() => fitted !== null && onResize(fitted, FIT_HEIGHT)}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={() => endDrag(true)}
        onPointerCancel={() => endDrag(false)}
        onLostPointerCapture={() => endDrag(false)}
        onKeyDown={onKeyDown}
      >
        ↘
      </button>
    </div>
  );
}
