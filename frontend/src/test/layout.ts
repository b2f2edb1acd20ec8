// The test DOM lays nothing out: every box is empty. Tests that depend on
// where things are give the boxes of the elements that matter.
import { vi } from "vitest";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function mockLayout(boxOf: (element: Element) => Box | null): void {
  const original = Element.prototype.getBoundingClientRect;
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const box = boxOf(this);
    if (!box) return original.call(this);
    const { left, top, width, height } = box;
    return { left, top, width, height, x: left, y: top, right: left + width, bottom: top + height, toJSON: () => box } as DOMRect;
  });
}
