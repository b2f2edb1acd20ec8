import { act, useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { setPreferences } from "../../preferences/preferences";
import { container, mountEachTest, root } from "../../test/root";
import { PlotResizeBox } from "../frame/PlotResizeBox";

beforeEach(() => setPreferences({ language: "es" }));
mountEachTest();

// The box over a size it owns, as the workspace keeps it in the chart's configuration.
function Sized({ initial, sizes }: { initial: { width?: number; height: number }; sizes: [number, number][] }) {
  const [size, setSize] = useState(initial);
  return (
    <PlotResizeBox
      width={size.width}
      height={size.height}
      onResize={(width, height) => {
        sizes.push([width, height]);
        setSize({ width, height });
      }}
    >
      <div className="chart" />
    </PlotResizeBox>
  );
}

const box = () => container.querySelector<HTMLDivElement>(".mv-plot-resize-box")!;
const handle = () => container.querySelector<HTMLButtonElement>(".mv-plot-resize-handle")!;
const pointer = (type: string, x: number, y: number) =>
  act(async () => {
    handle().dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, button: 0, clientX: x, clientY: y }));
  });

describe("PlotResizeBox", () => {
  it.each([
    ["a height-only drag", "pointerup", 0, 50, [[640, 480]]],
    ["a drag back to the same width", "pointerup", 30, -30, [[640, 400]]],
    ["a cancelled drag", "pointercancel", 80, 40, []],
  ] as const)("keeps the box at the chart's width after %s", async (_name, end, dx, dy, applied) => {
    const sizes: [number, number][] = [];
    await act(async () => root.render(<Sized initial={{ width: 640, height: 430 }} sizes={sizes} />));
    expect(box().style.width).toBe("640px");
    await pointer("pointerdown", 100, 100);
    await pointer("pointermove", 100 + dx, 100 + dy);
    expect(box().classList.contains("mv-plot-resizing")).toBe(true);
    expect(box().style.getPropertyValue("--plot-resize-height")).toBe(`${430 + dy}px`);
    if (dx === 30) await pointer("pointermove", 100, 100 + dy);
    await pointer(end, 100, 100 + dy);
    expect(box().classList.contains("mv-plot-resizing")).toBe(false);
    expect(box().style.getPropertyValue("--plot-resize-height")).toBe("");
    expect(box().style.width).toBe("640px");
    expect(sizes).toEqual(applied);
  });

  it("applies a drag's new width and clamps it", async () => {
    const sizes: [number, number][] = [];
    await act(async () => root.render(<Sized initial={{ width: 320, height: 430 }} sizes={sizes} />));
    await pointer("pointerdown", 100, 100);
    await pointer("pointermove", 50, 100);
    expect(box().style.width).toBe("300px");
    await pointer("pointerup", 50, 100);
    expect(sizes).toEqual([[300, 430]]);
    expect(box().style.width).toBe("300px");
  });

  it("steps with the arrow keys and zooms by a tenth", async () => {
    const sizes: [number, number][] = [];
    await act(async () => root.render(<Sized initial={{ width: 700, height: 430 }} sizes={sizes} />));
    for (const key of ["ArrowRight", "ArrowDown", "ArrowLeft", "ArrowUp", "Enter"]) {
      await act(async () => handle().dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
    }
    await act(async () => container.querySelector<HTMLButtonElement>('[aria-label="Ampliar gráfico"]')!.click());
    await act(async () => container.querySelector<HTMLButtonElement>('[aria-label="Reducir gráfico"]')!.click());
    expect(sizes).toEqual([
      [710, 430],
      [710, 440],
      [700, 440],
      [700, 430],
      [770, 473],
      [693, 426],
    ]);
  });

  it("names the zoom buttons in English", async () => {
    setPreferences({ language: "en" });
    await act(async () => root.render(<Sized initial={{ width: 700, height: 430 }} sizes={[]} />));
    expect([...container.querySelectorAll(".mv-plot-zoom, .mv-plot-zoom button")].map((element) => element.getAttribute("aria-label"))).toEqual([
      "Chart zoom",
      "Zoom out of chart",
      "Zoom in on chart",
    ]);
  });
});
