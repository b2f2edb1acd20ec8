// Reordering by dragging a grip or with the arrow keys. Items are found in the
// container by their `data-reorder-id`; the list changes only on release.
// With a preview, the items are laid out in their would-be order during the
// drag under a ghost of the dragged item (reorderPreview.ts).
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type RefCallback } from "react";
import { ReorderPreview } from "./reorderPreview";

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
  preview: ReorderPreview | null;
  cleanup: () => void;
}

export interface ReorderOptions {
  // Lays the items out live while dragging; the drop target is then the nearest item.
  preview?: boolean;
}

export function useReorderController(
  ids: readonly string[],
  onMove: (source: string, target: string) => void,
  options: ReorderOptions = {},
): ReorderController {
  const previewOn = options.preview === true;
  const previewRef = useRef(previewOn);
  previewRef.current = previewOn;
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
    const preview = pendingRef.current?.preview;
    return preview ? preview.nearest(x, y) : targetAtPoint(x, y);
  };

  // Without a preview: the item under the pointer, if it lies inside the container.
  const targetAtPoint = (x: number, y: number): string | null => {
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
    let target: string | null = null;
    if (commit && pending.started) {
      target = pending.preview ? pending.preview.nearest(pending.x, pending.y) : (targetAtPoint(pending.x, pending.y) ?? pending.target);
    }
    const moved = target !== null && target !== pending.source;
    pending.preview?.finish(moved);
    if (moved) moveRef.current(pending.source, target!);
  }, []);

  // A drag never outlives the list it was started over, nor the controller.
  const idsText = JSON.stringify(ids);
  useEffect(() => () => finish(false), [idsText, finish]);

  const update = (pending: Pending) => {
    if (!pending.started) return;
    pending.preview?.move(pending.x, pending.y);
    const target = targetAt(pending.x, pending.y);
    pending.preview?.setTarget(target);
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
          const container = containerRef.current;
          const item = [...(container?.querySelectorAll<HTMLElement>("[data-reorder-id]") ?? [])].find(
            (element) => element.dataset.reorderId === pending.source,
          );
          if (previewRef.current && container && item) {
            pending.preview = new ReorderPreview(container, idsRef.current, pending.source, item, pending.startX, pending.startY);
          }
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
        preview: null,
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

  // In preview mode the layout itself shows the drop: no marks on the items.
  const className = (id: string): string => {
    if (!drag || previewOn) return "";
    if (drag.source === id) return "is-dragging";
    if (drag.target === id) return "is-drop-target";
    return "";
  };

  return { root, drag, className, handle };
}
