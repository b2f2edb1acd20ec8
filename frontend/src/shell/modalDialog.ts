// What the modal dialogs share: shown modal once mounted, one field focused,
// and a flag that tells answers arriving after the dialog went away to change nothing.
import { useEffect, useRef, type RefObject } from "react";

export function useAliveRef(): RefObject<boolean> {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function useModalDialog(focus?: RefObject<HTMLElement | null>) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const alive = useAliveRef();
  useEffect(() => {
    const element = dialogRef.current;
    if (element && !element.open) {
      if (typeof element.showModal === "function") element.showModal();
      else element.setAttribute("open", "");
    }
    focus?.current?.focus();
  }, []);
  return { dialogRef, alive };
}
