import { act, useState } from "react";
import { container, mountEachTest, root } from "../test/root";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Column, DatasetInfo, DistributionRequest, DistributionResult } from "../api/types";
import { clearDistributionCache } from "../distributions/fetcher";
import { useDistributions } from "../distributions/useDistributions";
import { setPreferences } from "../preferences/preferences";
import { defaultView } from "../view/normalize";
import type { SavedView, ViewUpdate } from "../view/types";
import { VariablePanelHost } from "./VariablePanelHost";


beforeEach(() => {
  setPreferences({ language: "es" });
  clearDistributionCache();
});

afterEach(() => {
  vi.useRealTimers();
});

mountEachTest();

const columns: Column[] = [
  { id: "city", name: "city", dataType: "VARCHAR", kind: "categorical" },
  { id: "segment", name: "segment", dataType: "VARCHAR", kind: "categorical" },
  { id: "note", name: "note", dataType: "VARCHAR", kind: "text" },
];

const dataset: DatasetInfo = {
  id: "ds_1",
  name: "cities.csv",
  sourcePath: "/data/cities.csv",
  columns,
  rowCount: 100,
  revision: "rev",
  typeOverrides: {},
};

// Counts shrink to the selected city when a filter on city is set.
function answer(request: DistributionRequest): DistributionResult {
  const filtered = request.filters.length > 0;
  const selected = filtered ? 60 : 100;
  return {
    variables: request.columns.map((column) => ({
      column,
      kind: "categorical",
      truncated: false,
      bins: [
        { value: "Madrid", background: 60, foreground: 60, rBackground: 0.6, rForeground: 60 / selected },
        { value: "Lima", background: 40, foreground: filtered ? 0 : 40, rBackground: 0.4, rForeground: filtered ? 0 : 0.4 },
      ],
    })),
    selectedCount: selected,
    totalRows: 100,
    analyzedRows: 100,
    sampled: false,
    automaticRows: 100,
  };
}

// What the explorer's other views do to the saved view (the filter bar's
// "Limpiar filtros", a filter proposal), for the panel to see.
let fromOutside: ((update: ViewUpdate) => void) | null = null;

function Harness({ api, onChange }: { api: { getDistributions: (r: DistributionRequest) => Promise<DistributionResult> }; onChange: (view: SavedView) => void }) {
  const [view, setView] = useState<SavedView>(() => defaultView(dataset));
  fromOutside = (update) => setView(update);
  const onView = (update: ViewUpdate) =>
    setView((current) => {
      const next = update(current);
      onChange(next);
      return next;
    });
  // The explorer's share: the distributions of the cards the panel reports on screen.
  const [visible, setVisible] = useState<string[]>([]);
  const state = useDistributions({ api, dataset, view, visibleColumns: visible, shown: true });
  return (
    <VariablePanelHost
      dataset={dataset}
      result={state.result}
      backgroundStatistics={state.backgroundStatistics}
      busy={state.busy}
      onClearDistributions={state.clear}
      onVisibleColumns={setVisible}
      view={view}
      onView={onView}
      expanded={false}
    />
  );
}

const settle = async (ms = 150) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
};

describe("VariablePanelHost", () => {
  it("fetches the cards on screen, filters on a bar click and refetches under the new filter", async () => {
    vi.useFakeTimers();
    const calls: DistributionRequest[] = [];
    const api = {
      getDistributions: async (request: DistributionRequest) => {
        calls.push(request);
        return answer(request);
      },
    };
    let latest: SavedView | null = null;
    await act(async () => root.render(<Harness api={api} onChange={(view) => (latest = view)} />));
    await settle();
    expect(calls.map((call) => call.columns)).toEqual([["city", "segment"], ["note"]]);
    expect(container.querySelector(".mv-panel-heading")?.textContent).toContain("Variables 3");
    expect(container.querySelector(".mv-variable-result-count")?.textContent).toBe("3 variables");

    const madrid = container.querySelector<HTMLButtonElement>('[data-reorder-id="city"] .mv-category-bar');
    expect(madrid?.title).toBe("Madrid · Selección: 60 (60,0%) · Total: 60");
    await act(async () => madrid!.click());
    expect(latest!.filters).toEqual([{ kind: "categorical", column: "city", selected: ["Madrid"] }]);
    expect(latest!.workspace.pageOffset).toBe(0);
    // A changed filter blanks the charts until the new answers arrive.
    expect(container.querySelectorAll(".mv-variable-pending").length).toBe(3);
    await settle();
    expect(calls.at(-1)?.filters).toEqual([{ kind: "categorical", column: "city", selected: ["Madrid"] }]);
    const card = container.querySelector('[data-reorder-id="city"]')!;
    expect(card.classList.contains("has-filter")).toBe(true);
    expect(card.querySelector(".mv-category-bar")?.getAttribute("aria-pressed")).toBe("true");
    expect(card.querySelectorAll(".mv-bar-background").length).toBe(2);
    // Lima is absent from the selection: city and segment both differ.
    expect(container.querySelectorAll(".mv-significant-items li").length).toBe(3);

    await act(async () => card.querySelector<HTMLButtonElement>(".mv-clear-filter")!.click());
    expect(latest!.filters).toEqual([]);
    await settle();
    // The unfiltered answers come from the cache: no new call.
    expect(calls.length).toBe(4);
    expect(container.querySelector(".mv-significant")).toBeNull();
  });

  const typeInto = async (input: HTMLInputElement, text: string) =>
    act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });

  it("a text card's search sets a text filter", async () => {
    vi.useFakeTimers();
    let latest: SavedView | null = null;
    const api = { getDistributions: async (request: DistributionRequest) => answer(request) };
    await act(async () => root.render(<Harness api={api} onChange={(view) => (latest = view)} />));
    await settle();
    const card = container.querySelector('[data-reorder-id="note"]')!;
    await act(async () => card.querySelector<HTMLButtonElement>('[aria-label="Buscar en note"]')!.click());
    const form = card.querySelector<HTMLFormElement>(".mv-text-filter")!;
    (form.querySelector("input") as HTMLInputElement).value = "  urgente ";
    await act(async () => form.requestSubmit());
    expect(latest!.filters).toEqual([{ kind: "text", column: "note", terms: ["urgente"], mode: "any", caseSensitive: false }]);
  });

  const textFilter = (term: string) => ({ kind: "text" as const, column: "note", terms: [term], mode: "any" as const, caseSensitive: false });
  it.each<[string, (view: SavedView) => SavedView, string]>([
    ["every filter is cleared", (view) => ({ ...view, filters: [] }), ""],
    ["another search is set", (view) => ({ ...view, filters: [textFilter("pendiente")] }), "pendiente"],
  ])("a text card's search field follows its filter when %s elsewhere", async (_, change, shown) => {
    vi.useFakeTimers();
    let latest: SavedView | null = null;
    const api = { getDistributions: async (request: DistributionRequest) => answer(request) };
    await act(async () => root.render(<Harness api={api} onChange={(view) => (latest = view)} />));
    await settle();
    const card = container.querySelector('[data-reorder-id="note"]')!;
    await act(async () => card.querySelector<HTMLButtonElement>('[aria-label="Buscar en note"]')!.click());
    const form = card.querySelector<HTMLFormElement>(".mv-text-filter")!;
    const field = form.querySelector("input")!;
    await typeInto(field, "urgente");
    await act(async () => form.requestSubmit());
    expect(latest!.filters).toEqual([textFilter("urgente")]);
    await act(async () => fromOutside!(change));
    expect(card.querySelector<HTMLInputElement>(".mv-text-filter input")!.value).toBe(shown);
    // Submitting what the field shows keeps the view as it is.
    await act(async () => card.querySelector<HTMLFormElement>(".mv-text-filter")!.requestSubmit());
    expect(latest!.filters).toEqual(shown === "" ? [] : [textFilter(shown)]);
  });
  const barLabels = (card: Element) => [...card.querySelectorAll(".mv-bar-label")].map((label) => label.textContent);

  // Ways the category search box of "city" goes away.
  const closings: Array<[string, (card: Element) => void]> = [
    ["Escape in its field", (card) =>
      card.querySelector(".mv-category-search input")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
    ["its search button pressed again", (card) => card.querySelector<HTMLButtonElement>('[aria-label="Buscar en city"]')!.click()],
    ["another card's search opened", () =>
      container.querySelector<HTMLButtonElement>('[data-reorder-id="segment"] [aria-label="Buscar en segment"]')!.click()],
  ];

  it.each(closings)("a category search narrows the bars only while its box is open: closed by %s", async (_how, close) => {
    vi.useFakeTimers();
    const api = { getDistributions: async (request: DistributionRequest) => answer(request) };
    await act(async () => root.render(<Harness api={api} onChange={() => undefined} />));
    await settle();
    const card = container.querySelector('[data-reorder-id="city"]')!;
    await act(async () => card.querySelector<HTMLButtonElement>('[aria-label="Buscar en city"]')!.click());
    const field = card.querySelector<HTMLInputElement>(".mv-category-search input")!;
    await typeInto(field, "lim");
    expect(barLabels(card)).toEqual(["Lima"]);
    await typeInto(field, "zz");
    expect(barLabels(card)).toEqual([]);
    expect(card.querySelector(".mv-category-empty")?.textContent).toBe("Sin valores que coincidan");

    await act(async () => close(card));
    expect(card.querySelector(".mv-category-search")).toBeNull();
    expect(barLabels(card)).toEqual(["Madrid", "Lima"]);
    expect(card.querySelector(".mv-category-empty")).toBeNull();

    // Opened again, the box starts empty rather than bringing back the old search.
    await act(async () => card.querySelector<HTMLButtonElement>('[aria-label="Buscar en city"]')!.click());
    expect(card.querySelector<HTMLInputElement>(".mv-category-search input")!.value).toBe("");
    expect(barLabels(card)).toEqual(["Madrid", "Lima"]);
  });
});
