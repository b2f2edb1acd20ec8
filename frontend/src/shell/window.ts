// The window's own chrome follows the appearance preference, and the header
// is the window's drag area.
import { currentWindow, isShellPresent, type WindowTheme } from "../platform/bridge";
import type { Theme } from "../preferences/preferences";

export function windowThemeFor(theme: Theme): WindowTheme {
  return theme === "system" ? null : theme;
}

export function createThemeChain(setTheme: (theme: WindowTheme) => Promise<unknown>) {
  let chain: Promise<unknown> = Promise.resolve();
  // The calls take effect in the order of the changes; a failure is logged and
  // does not stop later calls.
  return (theme: Theme): Promise<void> => {
    const next = chain.then(() =>
      setTheme(windowThemeFor(theme)).then(
        () => undefined,
        (error: unknown) => console.error("Window appearance:", error),
      ),
    );
    chain = next;
    return next;
  };
}

const applyThemeChain = createThemeChain((theme) => currentWindow.setTheme(theme));

export function applyWindowTheme(theme: Theme): Promise<void> {
  if (!isShellPresent()) return Promise.resolve();
  return applyThemeChain(theme);
}

const NOT_A_DRAG_AREA = "button, input, select, textarea, a, summary";

// Primary button on the header's own surface, not on one of its controls.
export function startsWindowDrag(target: EventTarget | null, button: number): boolean {
  if (button !== 0 || !(target instanceof Element)) return false;
  if (!target.closest(".mv-app-header")) return false;
  return target.closest(NOT_A_DRAG_AREA) === null;
}

export function handleWindowDragMouseDown(event: { target: EventTarget | null; button: number; preventDefault(): void }): void {
  if (!isShellPresent() || !startsWindowDrag(event.target, event.button)) return;
  event.preventDefault();
  currentWindow.startDragging().catch((error: unknown) => console.error("Window drag:", error));
}
