import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { claimOpen, releaseOpen } from "../popover/singleOpen";

export const MENU_WIDTH = 306;
export const MENU_HEIGHT = 365;
const EDGE = 8;

export interface VariableMenuProps {
  label: ReactNode;
  title: string;
  children: (close: () => void) => ReactNode;
  // Extra classes of the trigger, for the view that places it.
  className?: string;
}

// Keeps a 365 by 306 px area inside the window, never closer than 8 px to the top or left.
export function menuPosition(trigger: DOMRect, width: number, height: number): { top: number; left: number } {
  return {
    top: Math.max(EDGE, Math.min(trigger.bottom + 5, height - MENU_HEIGHT)),
    left: Math.max(EDGE, Math.min(trigger.left, width - MENU_WIDTH)),
  };
}

// A button that opens a small menu anchored below it, drawn inside the
// nearest explorer so that it takes the explorer's theme and stacking.
export function VariableMenu({ label, title, children, className }: VariableMenuProps) {
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const [host, setHost] = useState<Element | null>(null);
  const open = position !== null;

  const close = () => setPosition(null);

  const toggle = () => {
    const trigger = triggerRef.current;
    if (open || !trigger) {
      close();
      return;
    }
    setHost(trigger.closest(".mv-explorer"));
    setPosition(menuPosition(trigger.getBoundingClientRect(), window.innerWidth, window.innerHeight));
  };

  useLayoutEffect(() => {
    if (!open) return;
    menuRef.current?.querySelector<HTMLElement>("button, input")?.focus();
  }, [open, host]);

  useEffect(() => {
    if (!open) return;
    const closeQuietly = () => setPosition(null);
    claimOpen(closeQuietly);
    const outside = (target: EventTarget | null) =>
      !(target instanceof Node && (triggerRef.current?.contains(target) || menuRef.current?.contains(target)));
    const press = (event: PointerEvent) => {
      if (outside(event.target)) close();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
      triggerRef.current?.focus();
    };
    const wheel = (event: WheelEvent) => {
      if (!(event.target instanceof Node && menuRef.current?.contains(event.target))) close();
    };
    document.addEventListener("pointerdown", press, true);
    // Caught before other handlers, so Escape closes only the menu.
    window.addEventListener("keydown", key, true);
    document.addEventListener("wheel", wheel, true);
    return () => {
      releaseOpen(closeQuietly);
      document.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
      document.removeEventListener("wheel", wheel, true);
    };
  }, [open]);

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        className={className ? `mv-variable-menu-trigger ${className}` : "mv-variable-menu-trigger"}
        title={title}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={toggle}
      >
        {label}
      </button>
      {open &&
        host &&
        createPortal(
          <div
            ref={menuRef}
            className="mv-variable-menu"
            role="dialog"
            aria-label={title}
            style={{ position: "fixed", top: position.top, left: position.left }}
          >
            {children(close)}
          </div>,
          host,
        )}
    </>
  );
}
