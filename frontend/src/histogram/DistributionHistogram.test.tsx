import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Bin } from "../api/types";
import type { loadVega } from "../charts/vega";
import { setPreferences } from "../preferences/preferences";
import { DistributionHistogram } from "./DistributionHistogram";


// A stand-in for the charting module that records what the card pushes and
// lets a test report signal values as the view would.
function fakeVega() {
  const listeners: Record<string, (name: string, value: unknown) => void> = {};
  const pushed: Record<string, unknown> = {};
  class View {
    signal(name: string, value: unknown) {
      pushed[`signal:${name}`] = value;
      return this;
    }
    data(name: string, values: unknown) {
      pushed[name] = values;
      return this;
    }
    runAsync() {
      return Promise.resolve(this);
    }
    addSignalListener(name: string, listener: (name: string, value: unknown) => void) {
      listeners[name] = listener;
      return this;
    }
    width() {
      return 272;
    }
    finalize() {}
  }
  const module = { parse: (spec: unknown) => spec, View };
  return { listeners, pushed, load: (() => Promise.resolve(module)) as unknown as typeof loadVega };
}

beforeEach(() => {
  setPreferences({ language: "es" });
});

mountEachTest();


const bins: Bin[] = [
  { left: 0, right: 50, background: 6, foreground: 3, rBackground: 0.6, rForeground: 0.5 },
  { left: 50, right: 100, background: 4, foreground: 3, rBackground: 0.4, rForeground: 0.5 },
  { left: null, right: null, background: 1, foreground: 0, rBackground: 0.1, rForeground: 0 },
];

async function render(props: Partial<React.ComponentProps<typeof DistributionHistogram>>, vega = fakeVega()) {
  await act(async () =>
    root.render(
      <DistributionHistogram
        bins={bins}
        bounds={[undefined, undefined]}
        label="importe"
        isDate={false}
        relative={false}
        hasSelection={false}
        onChange={() => undefined}
        onChangeBound={() => undefined}
        loadCharts={vega.load}
        {...props}
      />,
    ),
  );
  await act(async () => Promise.resolve());
  return vega;
}

describe("DistributionHistogram", () => {
  it("pushes the drawable bins, the range and the mode; dates travel as ISO texts", async () => {
    const vega = await render({ bounds: [Date.UTC(2024, 0, 1), Date.UTC(2024, 1, 1)], isDate: true, relative: true, hasSelection: true });
    expect((vega.pushed.data as unknown[]).length).toBe(2);
    expect((vega.pushed.data as { left: string }[])[0].left).toBe("1970-01-01T00:00:00.000Z");
    expect(vega.pushed.selected).toEqual([{ filterRange: ["2024-01-01T00:00:00.000Z", "2024-02-01T00:00:00.000Z"] }]);
    expect(vega.pushed.propsAsData).toEqual([{ relative: true, bgField: "rBackground", fgField: "rForeground" }]);
    expect(vega.pushed["signal:showBarBackground"]).toBe(true);
  });

  it("turns a released brush or a clicked bar into a range and a cleared brush into none", async () => {
    const onChange = vi.fn();
    const vega = await render({ onChange, bounds: [10, 20] });
    await act(async () => vega.listeners.filterStop("filterStop", [60, 30]));
    expect(onChange).toHaveBeenLastCalledWith([30, 60]);
    await act(async () => vega.listeners.filterStop("filterStop", [10, 20])); // the current range: ignored
    await act(async () => vega.listeners.filterStop("filterStop", "undefined"));
    expect(onChange).toHaveBeenCalledTimes(1);
    await act(async () => vega.listeners.barClick("barClick", { left: 50, right: 100 }));
    expect(onChange).toHaveBeenLastCalledWith([50, 100]);
    await act(async () => vega.listeners.filterStop("filterStop", null));
    expect(onChange).toHaveBeenLastCalledWith(null);
  });

  it("a one-sided filter shows one label; a typed bound is checked against the other end", async () => {
    const onChangeBound = vi.fn();
    await render({ bounds: [undefined, 80], onChangeBound });
    const labels = [...container.querySelectorAll<HTMLButtonElement>(".mv-range-label")];
    expect(labels.map((label) => label.getAttribute("aria-label"))).toEqual(["Editar máximo de importe: 80"]);
    expect(labels[0].classList.contains("mv-range-label-1")).toBe(true);
    await act(async () => labels[0].click());
    const input = container.querySelector<HTMLInputElement>(".mv-range-edit input")!;
    expect(input.value).toBe("80");
    expect(input.getAttribute("aria-label")).toBe("Máximo importe");
    const type = async (text: string) => {
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => container.querySelector<HTMLFormElement>(".mv-range-edit")!.requestSubmit());
    };
    await type("abc");
    expect(container.querySelector('[role="alert"]')?.textContent).toBe("Introduce un límite válido dentro del intervalo.");
    expect(onChangeBound).not.toHaveBeenCalled();
    await type("62,5");
    expect(onChangeBound).toHaveBeenCalledWith(1, 62.5);
    expect(container.querySelector(".mv-range-edit")).toBeNull();
  });

  it("says when the chart cannot be drawn", async () => {
    const failing = { ...fakeVega(), load: (() => Promise.reject(new Error("chunk missing"))) as unknown as typeof loadVega };
    await render({}, failing);
    expect(container.querySelector(".mv-chart-error")?.textContent).toBe("No se pudo dibujar: chunk missing");
  });
});
