// A disclosure whose panel floats below its summary. Closed by Escape, by a
// press outside it, or by the view when an item is chosen; Escape and a choice
// hand the focus back to the summary, so the keyboard stays where it was.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { useDismiss } from "./useDismiss";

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
  const closeQuietly = useCallback(() => setOpen(false), []);
  useDismiss(open, detailsRef, closeQuietly, closeAndFocus);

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
