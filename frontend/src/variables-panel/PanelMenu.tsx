import { useEffect, useRef, useState, type ReactNode } from "react";

export interface PanelMenuProps {
  trigger: ReactNode;
  title: string;
  className?: string;
  // Receives a function that closes the menu.
  children: (close: () => void) => ReactNode;
}

// A small anchored popup for the cards' type, role and options menus: closes
// on Escape, on a press outside it and when an entry is chosen.
export function PanelMenu({ trigger, title, className, children }: PanelMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return (
    <div className={`mv-panel-menu${className ? ` ${className}` : ""}`} ref={root}>
      <button
        type="button"
        className="mv-panel-menu-trigger"
        title={title}
        aria-label={title}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        {trigger}
      </button>
      {open && (
        <div className="mv-panel-menu-popup" role="menu">
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}
