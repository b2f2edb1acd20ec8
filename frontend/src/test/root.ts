// A fresh DOM container and React root for every test of a component file.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The running test's container and root (live bindings: read them inside tests).
export let container: HTMLDivElement;
export let root: Root;

// Call after the file's own hooks: the root then exists once the file's
// set-up ran, and is unmounted before the file's own clean-up.
export function mountEachTest(): void {
  beforeEach(() => {
    container = document.createElement("div");
    document.body.append(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });
}
