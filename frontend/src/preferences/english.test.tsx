// The main views drawn in English must show no Spanish: every word that only
// the Spanish side of the dictionaries uses is looked for in their texts,
// titles, accessible names and placeholders.
import { act, type ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type { ApiLike } from "../api/api";
import type { DatasetInfo, DistributionRequest, DistributionResult, JsonValue, Page, PageRequest } from "../api/types";
import { Explorer } from "../explorer/Explorer";
import { defaultPlotConfig } from "../charts/model/config";
import { PlotWorkspace } from "../charts/workspace/PlotWorkspace";
import { SettingsDialog } from "../shell/SettingsDialog";
import { OpenProgressPanel } from "../tabs/OpenProgressPanel";
import { container, mountEachTest, root } from "../test/root";
import { defaultView } from "../view/normalize";
import { generalDictionary, chartDictionary, prefixPairs } from "./dictionaries";
import { setPreferences } from "./preferences";


beforeEach(() => {
  localStorage.clear();
  setPreferences({ language: "en" });
});

mountEachTest();

// Texts that have no English form: they stay Spanish in both languages.
const SPANISH_IN_BOTH: string[] = [];

const words = (text: string) => text.toLocaleLowerCase("es").match(/\p{L}{2,}/gu) ?? [];
const pairs: Array<readonly [string, string]> = [...Object.entries({ ...generalDictionary, ...chartDictionary }), ...prefixPairs];
const englishWords = new Set(pairs.flatMap(([, english]) => words(english)));
const spanishWords = new Set(pairs.flatMap(([spanish]) => words(spanish)).filter((word) => !englishWords.has(word)));

// Every text a user can read or hear in the element: text nodes, tooltips,
// accessible names, placeholders and labels shown over dragged items.
function shownTexts(element: Element): string[] {
  const texts: string[] = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node.textContent ?? "");
  for (const each of element.querySelectorAll("*")) {
    for (const attribute of ["title", "aria-label", "placeholder", "data-reorder-label"]) {
      const value = each.getAttribute(attribute);
      if (value) texts.push(value);
    }
  }
  return texts;
}

function spanishIn(element: Element): string[] {
  return shownTexts(element).flatMap((text) => {
    const rest = SPANISH_IN_BOTH.reduce((current, allowed) => current.split(allowed).join(" "), text);
    return words(rest)
      .filter((word) => spanishWords.has(word))
      .map((word) => `${word} in "${text.trim()}"`);
  });
}

const flush = async () => {
  for (let index = 0; index < 8; index += 1) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
};

const dataset: DatasetInfo = {
  id: "ds1",
  name: "shops.csv",
  sourcePath: "/data/shops.csv",
  columns: [
    { id: "price", name: "price", dataType: "DOUBLE", kind: "numeric" },
    { id: "city", name: "city", dataType: "VARCHAR", kind: "categorical" },
    { id: "note", name: "note", dataType: "VARCHAR", kind: "text" },
    { id: "opened", name: "opened", dataType: "DATE", kind: "date" },
    { id: "open", name: "open", dataType: "BOOLEAN", kind: "boolean" },
  ],
  rowCount: 1_000_000,
  revision: "r1",
  typeOverrides: {},
};

// A saved view that shows every part of the explorer at once: filters and sort
// rules (filter bar), the side panel with statistics, a hidden variable.
function savedView(): JsonValue {
  const view = defaultView(dataset);
  return JSON.parse(
    JSON.stringify({
      ...view,
      filters: [
        { kind: "categorical", column: "city", selected: ["Lima"] },
        { kind: "numeric", column: "price", min: 1, max: 9 },
        { kind: "text", column: "note", terms: ["late"], mode: "any", caseSensitive: false },
      ],
      sorting: [{ id: "price", desc: true }],
      workspace: { ...view.workspace, variablesVisible: true },
      variablePanel: { ...view.variablePanel, statistics: ["price"], hidden: ["open"] },
    }),
  ) as JsonValue;
}

function distributions(request: DistributionRequest): DistributionResult {
  const statistics = { count: 90, missing: 10, distinct: 40, min: "1", p25: "2", median: "4", mean: "4.5", p75: "6", max: "9" };
  return {
    variables: request.columns.map((column) => {
      const kind = dataset.columns.find((entry) => entry.id === column)!.kind;
      const bins =
        kind === "numeric" || kind === "date"
          ? [{ left: 0, right: 5, background: 60_000, foreground: 30_000, rBackground: 0.6, rForeground: 0.75 }]
          : Array.from({ length: 12 }, (_, index) => ({
              value: index === 11 ? null : `v${index}`,
              background: 20 - index,
              foreground: 10 - (index % 5),
              rBackground: 0.05,
              rForeground: 0.04,
            }));
      return { column, kind, bins, truncated: true, statistics: request.statistics?.includes(column) ? statistics : undefined };
    }),
    selectedCount: 40_000,
    totalRows: 1_000_000,
    analyzedRows: 100_000,
    sampled: true,
    automaticRows: 100_000,
  };
}

const api: ApiLike = {
  selectDatasetPath: async () => dataset.sourcePath,
  openDataset: async () => dataset,
  loadView: async () => savedView(),
  saveView: async () => ({ path: "/data/shops.csv.murvanto", besideSource: true }),
  datasetStorage: async () => ({ sourceBytes: 12_000_000, cacheBytes: 48_000_000 }),
  getDistributions: async (request: DistributionRequest) => distributions(request),
  queryPage: async (request: PageRequest): Promise<Page> => ({
    rows: Array.from({ length: 3 }, (_, index) => ({
      id: String(index + 1),
      values: Object.fromEntries(request.columns.map((column) => [column, index === 1 ? null : `${column}${index}`])),
    })),
    filteredCount: 100_002,
    datasetRevision: "r1",
  }),
};

async function openedExplorer(): Promise<Element> {
  await act(async () => root.render(<Explorer api={api} onOpenSettings={() => undefined} />));
  await act(async () => container.querySelector<HTMLButtonElement>(".mv-primary")!.click());
  await flush();
  // The cards' distributions come after 100 ms of quiet.
  for (let tries = 0; tries < 40 && !container.querySelector(".mv-category-bar"); tries += 1) {
    await act(async () => await new Promise((resolve) => setTimeout(resolve, 50)));
  }
  await flush();
  // A selected cell brings the footer's selection texts.
  const cell = container.querySelector("td[data-column-id]")!;
  await act(async () => cell.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0 })));
  return container;
}

async function shown(view: ReactNode): Promise<Element> {
  await act(async () => root.render(view));
  await flush();
  return container;
}

describe("in English", () => {
  it("the explorer with its tabs, toolbar, filter bar, table, footer and variable panel", async () => {
    const explorer = await openedExplorer();
    expect(explorer.querySelector(".mv-count")?.textContent).toBe("100,002 of 1,000,000 rows");
    const shownParts = [".mv-dataset-tab", ".mv-filter-chip", ".mv-sort-rule", ".mv-table td", ".mv-selection-summary", ".mv-variable-statistics", ".mv-category-limit", ".mv-show-hidden", ".mv-significant"];
    expect(shownParts.filter((selector) => !explorer.querySelector(selector))).toEqual([]);
    expect(spanishIn(explorer)).toEqual([]);
  });

  it("(the same look in Spanish finds Spanish words all over the explorer)", async () => {
    setPreferences({ language: "es" });
    const found = new Set(spanishIn(await openedExplorer()).map((hit) => hit.split(" ")[0]));
    expect([...found]).toEqual(expect.arrayContaining(["de", "filas", "columnas", "exportar", "orden", "limpiar", "seleccionar"]));
  });

  it.each([
    ["the add-dataset menu", ".mv-add-dataset", ".mv-add-options"],
    ["a card's role menu", ".mv-role-menu", ".mv-variable-menu"],
    ["a card's options menu", ".mv-options-menu", ".mv-variable-menu"],
    ["a column's header menu", ".mv-header-menu > button", ".mv-header-menu-popup"],
    ["a card's category search", '.mv-variable[data-reorder-id="city"] .mv-icon-button', ".mv-category-search"],
  ])("the explorer with %s open", async (_name, trigger, menu) => {
    const explorer = await openedExplorer();
    await act(async () => explorer.querySelector<HTMLButtonElement>(trigger)!.click());
    expect(explorer.querySelector(menu)).not.toBeNull();
    expect(spanishIn(explorer)).toEqual([]);
  });

  it("the explorer's full-screen variables", async () => {
    const explorer = await openedExplorer();
    await act(async () => explorer.querySelector<HTMLButtonElement>(".mv-view-tabs button:nth-child(2)")!.click());
    await flush();
    expect(explorer.querySelector(".mv-variables-expanded")).not.toBeNull();
    expect(spanishIn(explorer)).toEqual([]);
  });

  it.each([
    ["gallery with a saved chart", null, "design"],
    ["editor of a bar chart on its design tab", "bar", "design"],
    ["editor of a pivot table with totals on its annotations tab", "table", "annotations"],
  ] as const)("the charts %s", async (_name, kind, tab) => {
    const columns = dataset.columns.map(({ id, name, kind: variable }) => ({ id, name, kind: variable }));
    const config = { ...defaultPlotConfig(kind ?? "bar", columns, ["city"]), showTotals: true, tableColumns: ["open"] };
    const plots = {
      version: 1,
      staged: ["city"],
      draft: kind ? config : null,
      saved: [{ id: "p1", name: "Sales", config, savedAt: "2026-01-01T00:00:00.000Z" }],
      ...(kind ? { activeId: "p1" } : {}),
    };
    const result = {
      rows: [
        { d0: "Lima", d1: true, m0: "4", m1: "4" },
        { d0: null, d1: false, m0: "2", m1: "2" },
      ],
      matchedRows: 6,
      totalRows: 10,
      plottedRows: 6,
      truncated: true,
      datasetRevision: "r1",
      selectionMethod: "orderedGroups",
    };
    const charts = (
      <PlotWorkspace
        api={{ queryPlot: async () => result }}
        dataset={dataset}
        filters={[]}
        value={plots as unknown as JsonValue}
        onChange={() => undefined}
        onFilter={() => undefined}
        revision={0}
        loadCharts={() => new Promise(() => undefined)}
      />
    );
    const view = await shown(charts);
    for (let tries = 0; tries < 20 && view.querySelector(".mv-plot-spinner"); tries += 1) await flush();
    if (kind) await act(async () => view.querySelectorAll<HTMLButtonElement>(".mv-plot-settings-tabs button")[tab === "design" ? 1 : 2]!.click());
    expect(view.querySelector(kind === "table" ? ".mv-pivot" : kind ? ".mv-plot-renderer" : ".mv-plot-saved")).not.toBeNull();
    expect(spanishIn(view)).toEqual([]);
  });

  it("the empty explorer", async () => {
    expect(spanishIn(await shown(<Explorer api={{ onFileDrop: async () => () => undefined }} onOpenSettings={() => undefined} />))).toEqual([]);
  });

  it("the opening progress", async () => {
    const progress = { phase: "download" as const, name: "shops.csv", sourceBytes: 2_000_000, receivedBytes: 1_000_000, totalBytes: 2_000_000 };
    expect(spanishIn(await shown(<OpenProgressPanel progress={progress} />))).toEqual([]);
  });

  it.each([
    ["no key stored", false],
    ["keys stored", true],
  ])("the settings dialog with %s", async (_name, stored) => {
    const keys: ApiLike = { hasProviderKey: async () => stored };
    expect(spanishIn(await shown(<SettingsDialog api={keys} onClose={() => undefined} />))).toEqual([]);
  });
});
