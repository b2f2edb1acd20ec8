// What every floating menu shares while it is open: it takes the page's one
// open slot (closing whichever menu had it), a pointer press outside its
// element closes it, and Escape closes it before any other handler sees the
// key, so the view behind it (the charts view, a dialog) stays where it is.
import { useEffect, useRef, type RefObject } from "react";
import { claimOpen, releaseOpen } from "./singleOpen";

export function useDismiss(open: boolean, within: RefObject<HTMLElement | null>, close: () => void, onEscape: () => void = close): void {
  const handlers = useRef({ close, onEscape });
  handlers.current = { close, onEscape };
  useEffect(() => {
    if (!open) return;
    const closeQuietly = () => handlers.current.close();
    claimOpen(closeQuietly);
    const press = (event: PointerEvent) => {
      if (!(event.target instanceof Node && within.current?.contains(event.target))) handlers.current.close();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      handlers.current.onEscape();
    };
    document.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key, true);
    return () => {
      releaseOpen(closeQuietly);
      document.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [open, within]);
}
