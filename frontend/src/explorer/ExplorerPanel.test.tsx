// The explorer with its variable panel: the distributions it fetches for the
// panel, their failures in its own banner, the sample note under the table,
// the locate request and what a new opening forgets.
import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { beforeEach, describe, expect, it } from "vitest";
import type { ApiLike } from "../api/api";
import type { DatasetInfo, DistributionRequest, DistributionResult, JsonValue, Page, PageRequest } from "../api/types";
import { clearDistributionCache } from "../distributions/fetcher";
import { setPreferences } from "../preferences/preferences";
import { Explorer } from "./Explorer";

beforeEach(() => {
  localStorage.clear();
  setPreferences({ language: "es" });
  clearDistributionCache();
});

mountEachTest();

const makeDataset = (name: string, columns: string[]): DatasetInfo => ({
  id: `ds_${name}`,
  name: `${name}.csv`,
  sourcePath: `/data/${name}.csv`,
  columns: columns.map((column) => ({ id: column, name: column, dataType: "VARCHAR", kind: "categorical" as const })),
  rowCount: 2_000_000,
  revision: "r1",
  typeOverrides: {},
});

const prices = makeDataset("prices", ["city", "segment", "note"]);
const stores = makeDataset("stores", ["region", "owner"]);

interface Fake {
  api: ApiLike;
  pages: PageRequest[];
  distributions: DistributionRequest[];
  failDistributions: { value: string | null };
  failPage: { value: string | null };
  opened: string[];
  sampled: { value: boolean };
  // The rows a sampled answer analysed.
  sampleRows: { value: number };
  drop: (path: string) => void;
}

function fakeApi(): Fake {
  const fake: Fake = {
    pages: [],
    distributions: [],
    failDistributions: { value: null },
    failPage: { value: null },
    opened: [],
    sampled: { value: true },
    sampleRows: { value: 100_000 },
    drop: () => undefined,
    api: {},
  };
  fake.api = {
    selectDatasetPath: async () => prices.sourcePath,
    openDataset: async (options = {}) => {
      fake.opened.push(options.path ?? "");
      return options.path === stores.sourcePath ? stores : prices;
    },
    loadView: async () => null,
    saveView: async () => ({ path: "/data/x.murvanto", besideSource: true }),
    onFileDrop: async (callback: (path: string) => void) => {
      fake.drop = callback;
      return () => undefined;
    },
    queryPage: async (request: PageRequest): Promise<Page> => {
      fake.pages.push(request);
      if (fake.failPage.value) throw fake.failPage.value;
      const rows = Array.from({ length: 3 }, (_, index) => {
        const values: Record<string, JsonValue> = {};
        for (const id of request.columns) values[id] = `${id}-${index}`;
        return { id: String(index + 1), values };
      });
      return { rows, filteredCount: 3, datasetRevision: "r1" };
    },
    getDistributions: async (request: DistributionRequest): Promise<DistributionResult> => {
      fake.distributions.push(request);
      if (fake.failDistributions.value) throw fake.failDistributions.value;
      return {
        variables: request.columns.map((column) => ({
          column,
          kind: "categorical",
          truncated: false,
          bins: [{ value: "a", background: 3, foreground: 3, rBackground: 1, rForeground: 1 }],
        })),
        selectedCount: 100_000,
        totalRows: 2_000_000,
        analyzedRows: fake.sampled.value ? fake.sampleRows.value : 2_000_000,
        sampled: fake.sampled.value,
        automaticRows: 100_000,
      };
    },
  };
  return fake;
}

// Waits past the 100 ms quiet time of the distribution fetch.
const settle = async () => {
  for (let index = 0; index < 3; index += 1) {
    await act(async () => await new Promise((resolve) => setTimeout(resolve, 60)));
  }
};

async function open(fake: Fake) {
  await act(async () => root.render(<Explorer api={fake.api} />));
  await act(async () => (container.querySelector(".mv-primary") as HTMLButtonElement).click());
  await settle();
}

const viewButton = (index: number) => [...container.querySelectorAll(".mv-view-tabs button")][index] as HTMLButtonElement;
const variablesToggle = () => viewButton(3);
const explorerBanner = () => container.querySelector(".mv-explorer > .mv-banner.mv-error");
const typeInto = async (input: HTMLInputElement, text: string) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const chooseColumnEntry = async (column: string, entry: string) => {
  await act(async () => (container.querySelector(`.mv-table [aria-label="Opciones de ${column}"]`) as HTMLButtonElement).click());
  const item = [...container.querySelectorAll('.mv-table [role="menuitem"]')].find((element) => element.textContent === entry);
  await act(async () => (item as HTMLButtonElement).click());
};

describe("sample note", () => {
  it.each([
    ["es", "Distribuciones calculadas sobre una muestra de 100.000 filas. La tabla consulta todo el archivo."],
    ["en", "Distributions calculated from a sample of 100,000 rows. The table queries the entire file."],
  ] as const)("says under the table that the distributions come from a sample (%s)", async (language, text) => {
    setPreferences({ language });
    const fake = fakeApi();
    await open(fake);
    expect(fake.distributions.length).toBeGreaterThan(0);
    const note = container.querySelector(".mv-table-region .mv-sample-note");
    expect(note?.textContent).toBe(text);
  });

  it.each([
    ["es", "Distribuciones calculadas sobre una muestra de 1 fila. La tabla consulta todo el archivo."],
    ["en", "Distributions calculated from a sample of 1 row. The table queries the entire file."],
  ] as const)("counts a sample of one row in the singular (%s)", async (language, text) => {
    setPreferences({ language });
    const fake = fakeApi();
    fake.sampleRows.value = 1;
    await open(fake);
    expect(container.querySelector(".mv-table-region .mv-sample-note")?.textContent).toBe(text);
  });

  it("is absent when the distributions read every row", async () => {
    const fake = fakeApi();
    fake.sampled.value = false;
    await open(fake);
    expect(fake.distributions.length).toBeGreaterThan(0);
    expect(container.querySelector(".mv-sample-note")).toBeNull();
  });
});

describe("distribution failures", () => {
  it("go to the explorer's banner, whose retry fetches the page and the distributions again", async () => {
    const fake = fakeApi();
    fake.failDistributions.value = "Sample size must be between 1 and 5,000,000 rows";
    await open(fake);
    expect(explorerBanner()?.textContent).toContain(
      "No se pudieron calcular las distribuciones: Sample size must be between 1 and 5,000,000 rows",
    );
    expect(container.querySelector(".mv-variables-host .mv-banner")).toBeNull();
    const pages = fake.pages.length;
    const calls = fake.distributions.length;
    fake.failDistributions.value = null;
    const retry = [...explorerBanner()!.querySelectorAll("button")].find((button) => button.textContent === "Reintentar")!;
    await act(async () => retry.click());
    await settle();
    expect(fake.pages.length).toBe(pages + 1);
    expect(fake.distributions.length).toBeGreaterThan(calls);
    expect(explorerBanner()).toBeNull();
    expect(container.querySelectorAll(".mv-category-bar").length).toBeGreaterThan(0);
  });
});

describe("locating a variable", () => {
  it("is carried out once: the panel made again later does not replay it", async () => {
    const fake = fakeApi();
    await open(fake);
    await act(async () => variablesToggle().click());
    expect(container.querySelector(".mv-variables")).toBeNull();
    await chooseColumnEntry("segment", "Localizar en cross filters");
    expect(variablesToggle().getAttribute("aria-pressed")).toBe("true");
    const search = () => container.querySelector(".mv-variable-search input, input.mv-variable-search") as HTMLInputElement;
    await typeInto(search(), "note");
    await act(async () => variablesToggle().click());
    await act(async () => variablesToggle().click());
    await settle();
    expect(search().value).toBe("note");
  });
});

describe("reopening the shown tab", () => {
  it("empties the selection and closes the variable being edited", async () => {
    const fake = fakeApi();
    await open(fake);
    await act(async () => (container.querySelector('[aria-label="Seleccionar fila 1"]') as HTMLButtonElement).click());
    expect(container.querySelector(".mv-selection-summary strong")?.textContent).toBe("1 fila");
    await chooseColumnEntry("city", "Editar nombre y descripción");
    expect(container.querySelector(".mv-variable-details-dialog")).not.toBeNull();
    await act(async () => (container.querySelector(".mv-dataset-tab-button") as HTMLButtonElement).click());
    await settle();
    expect(container.querySelector(".mv-selection-summary strong")).toBeNull();
    expect(container.querySelector(".mv-variable-details-dialog")).toBeNull();
  });
});

describe("switching datasets in the charts view", () => {
  it("leaves exactly the new dataset's variable panel", async () => {
    const fake = fakeApi();
    await open(fake);
    await act(async () => viewButton(2).click());
    if (variablesToggle().getAttribute("aria-pressed") !== "true") await act(async () => variablesToggle().click());
    await settle();
    expect(container.querySelectorAll(".mv-variables")).toHaveLength(1);
    await act(async () => fake.drop(stores.sourcePath));
    await settle();
    // The new dataset opens on its own view (the table with the side panel).
    await act(async () => viewButton(2).click());
    if (variablesToggle().getAttribute("aria-pressed") !== "true") await act(async () => variablesToggle().click());
    await settle();
    const panels = container.querySelectorAll(".mv-variables");
    expect(panels).toHaveLength(1);
    expect(panels[0].querySelector(".mv-panel-count")?.textContent).toBe("2");
    expect(panels[0].querySelector(".mv-chart-legend [role=status]")).toBeNull();
    await act(async () => variablesToggle().click());
    expect(container.querySelectorAll(".mv-variables")).toHaveLength(0);
  });
});

describe("a source file changed on disk", () => {
  it.each([
    ["es", "No se pudieron consultar las filas: El archivo de origen cambió. Vuelve a abrirlo para crear una nueva revisión del dataset."],
    ["en", "Could not query rows: The source file changed. Open it again to create a new dataset revision."],
  ] as const)("reads as the page's own text (%s) and its retry opens the file again", async (language, text) => {
    setPreferences({ language });
    const fake = fakeApi();
    fake.failPage.value = "Source changed; reopen the file to create a new dataset revision";
    await open(fake);
    expect(explorerBanner()?.querySelector("span")?.textContent).toBe(text);
    expect(fake.opened).toEqual([prices.sourcePath]);
    fake.failPage.value = null;
    const retry = explorerBanner()!.querySelectorAll("button")[0] as HTMLButtonElement;
    await act(async () => retry.click());
    await settle();
    expect(fake.opened).toEqual([prices.sourcePath, prices.sourcePath]);
    expect(explorerBanner()).toBeNull();
    expect(container.querySelectorAll(".mv-table tbody tr")).toHaveLength(3);
  });
});
