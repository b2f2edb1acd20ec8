// A disclosure whose panel floats below its summary. Closed by Escape, by a
// press outside it, or by the view when an item is chosen; Escape and a choice
// hand the focus back to the summary, so the keyboard stays where it was.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { claimOpen, releaseOpen } from "./singleOpen";

export interface PopoverProps {
  className: string;
  summary: ReactNode;
  // Accessible name of the summary when its visible text does not say enough.
  label?: string;
  // The panel, given the function that closes the popover after a choice.
  children: (close: () => void) => ReactNode;
}

export function Popover({ className, summary, label, children }: PopoverProps) {
  const [open, setOpen] = useState(false);
  const detailsRef = useRef<HTMLDetailsElement>(null);
  const summaryRef = useRef<HTMLElement>(null);

  const closeAndFocus = useCallback(() => {
    setOpen(false);
    summaryRef.current?.focus();
  }, []);

  useEffect(() => {
    if (!open) return;
    const closeQuietly = () => setOpen(false);
    claimOpen(closeQuietly);
    const press = (event: PointerEvent) => {
      if (!(event.target instanceof Node && detailsRef.current?.contains(event.target))) setOpen(false);
    };
    // Caught at the window before any other handler: Escape closes only the popover.
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      closeAndFocus();
    };
    document.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key, true);
    return () => {
      releaseOpen(closeQuietly);
      document.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [open, closeAndFocus]);

  return (
    <details className={className} ref={detailsRef} open={open}>
      <summary
        ref={summaryRef}
        aria-label={label}
        aria-expanded={open}
        onClick={(event) => {
          // The open state is React's, not the element's own toggle.
          event.preventDefault();
          setOpen((current) => !current);
        }}
      >
        {summary}
      </summary>
      {children(closeAndFocus)}
    </details>
  );
}
