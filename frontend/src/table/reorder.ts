// Reordering by dragging a grip or with the arrow keys. Items are found in the
// container by their `data-reorder-id`; the list changes only on release.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type RefCallback } from "react";

export const DRAG_THRESHOLD = 4;
const EDGE_ZONE = 36;
const EDGE_STEP = 10;

export interface ReorderDrag {
  source: string;
  target: string | null;
}

export interface ReorderHandle {
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
}

export interface ReorderController {
  root: RefCallback<HTMLElement>;
  drag: ReorderDrag | null;
  className: (id: string) => string;
  handle: (id: string) => ReorderHandle;
}

interface Pending {
  pointerId: number;
  source: string;
  startX: number;
  startY: number;
  x: number;
  y: number;
  started: boolean;
  target: string | null;
  grip: HTMLElement;
  frame: number;
  cleanup: () => void;
}

export function useReorderController(ids: readonly string[], onMove: (source: string, target: string) => void): ReorderController {
  const containerRef = useRef<HTMLElement | null>(null);
  const pendingRef = useRef<Pending | null>(null);
  const [drag, setDrag] = useState<ReorderDrag | null>(null);
  const idsRef = useRef(ids);
  idsRef.current = ids;
  const moveRef = useRef(onMove);
  moveRef.current = onMove;

  const root = useCallback<RefCallback<HTMLElement>>((element) => {
    containerRef.current = element;
  }, []);

  const targetAt = (x: number, y: number): string | null => {
    const container = containerRef.current;
    const hit = typeof document.elementFromPoint === "function" ? document.elementFromPoint(x, y) : null;
    const item = hit?.closest<HTMLElement>("[data-reorder-id]");
    if (!item || !container || !container.contains(item)) return null;
    return item.dataset.reorderId ?? null;
  };

  const finish = useCallback((commit: boolean) => {
    const pending = pendingRef.current;
    if (!pending) return;
    pendingRef.current = null;
    pending.cleanup();
    cancelAnimationFrame(pending.frame);
    setDrag(null);
    if (commit && pending.started) {
      const target = targetAt(pending.x, pending.y) ?? pending.target;
      if (target && target !== pending.source) moveRef.current(pending.source, target);
    }
  }, []);

  // A drag never outlives the list it was started over, nor the controller.
  const idsText = JSON.stringify(ids);
  useEffect(() => () => finish(false), [idsText, finish]);

  const update = (pending: Pending) => {
    if (!pending.started) return;
    const target = targetAt(pending.x, pending.y);
    if (target !== pending.target) {
      pending.target = target;
      setDrag({ source: pending.source, target });
    }
  };

  const tick = () => {
    const pending = pendingRef.current;
    if (!pending) return;
    const container = containerRef.current;
    if (pending.started && container) {
      const box = container.getBoundingClientRect();
      const inside = pending.x >= box.left && pending.x <= box.right && pending.y >= box.top && pending.y <= box.bottom;
      if (inside) {
        if (pending.x - box.left < EDGE_ZONE) container.scrollLeft -= EDGE_STEP;
        else if (box.right - pending.x < EDGE_ZONE) container.scrollLeft += EDGE_STEP;
        if (pending.y - box.top < EDGE_ZONE) container.scrollTop -= EDGE_STEP;
        else if (box.bottom - pending.y < EDGE_ZONE) container.scrollTop += EDGE_STEP;
      }
      update(pending);
    }
    pending.frame = requestAnimationFrame(tick);
  };

  const handle = (id: string): ReorderHandle => ({
    onPointerDown: (event) => {
      if (event.button !== 0 || !containerRef.current) return;
      event.preventDefault();
      event.stopPropagation();
      finish(false);
      const grip = event.currentTarget;
      grip.focus();
      try {
        grip.setPointerCapture(event.pointerId);
      } catch {
        // A synthetic pointer has nothing to capture; the window listeners still follow it.
      }
      const onMoveEvent = (move: globalThis.PointerEvent) => {
        const pending = pendingRef.current;
        if (!pending || move.pointerId !== pending.pointerId) return;
        pending.x = move.clientX;
        pending.y = move.clientY;
        if (!pending.started && Math.hypot(pending.x - pending.startX, pending.y - pending.startY) >= DRAG_THRESHOLD) {
          pending.started = true;
          setDrag({ source: pending.source, target: null });
        }
        update(pending);
      };
      const onUp = (up: globalThis.PointerEvent) => {
        const pending = pendingRef.current;
        if (!pending || up.pointerId !== pending.pointerId) return;
        pending.x = up.clientX;
        pending.y = up.clientY;
        finish(true);
      };
      const onCancel = () => finish(false);
      // Escape during a drag belongs to the drag alone: caught before any other handler.
      const onKey = (key: globalThis.KeyboardEvent) => {
        if (key.key !== "Escape" || !pendingRef.current?.started) return;
        key.preventDefault();
        key.stopImmediatePropagation();
        finish(false);
      };
      window.addEventListener("pointermove", onMoveEvent);
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onCancel);
      window.addEventListener("keydown", onKey, true);
      window.addEventListener("blur", onCancel);
      window.addEventListener("resize", onCancel);
      grip.addEventListener("lostpointercapture", onCancel);
      pendingRef.current = {
        pointerId: event.pointerId,
        source: id,
        startX: event.clientX,
        startY: event.clientY,
        x: event.clientX,
        y: event.clientY,
        started: false,
        target: null,
        grip,
        frame: requestAnimationFrame(tick),
        cleanup: () => {
          window.removeEventListener("pointermove", onMoveEvent);
          window.removeEventListener("pointerup", onUp);
          window.removeEventListener("pointercancel", onCancel);
          window.removeEventListener("keydown", onKey, true);
          window.removeEventListener("blur", onCancel);
          window.removeEventListener("resize", onCancel);
          grip.removeEventListener("lostpointercapture", onCancel);
        },
      };
    },
    onKeyDown: (event) => {
      if (pendingRef.current?.started) return;
      const step = event.key === "ArrowUp" || event.key === "ArrowLeft" ? -1 : event.key === "ArrowDown" || event.key === "ArrowRight" ? 1 : 0;
      if (step === 0) return;
      event.preventDefault();
      event.stopPropagation();
      const list = idsRef.current;
      const other = list[list.indexOf(id) + step];
      if (list.includes(id) && other !== undefined) moveRef.current(id, other);
    },
  });

  const className = (id: string): string => {
    if (!drag) return "";
    if (drag.source === id) return "is-dragging";
    if (drag.target === id) return "is-drop-target";
    return "";
  };

  return { root, drag, className, handle };
}
