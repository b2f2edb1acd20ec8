import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../api/api";
import type { DatasetInfo, JsonValue, Page, PageRequest } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { Explorer } from "./Explorer";

let clipboard: string[];

beforeEach(() => {
  localStorage.clear();
  setPreferences({ language: "es" });
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (text: string) => void clipboard.push(text) },
  });
});

mountEachTest();


const COLUMNS = 40;
const dataset: DatasetInfo = {
  id: "ds1",
  name: "prices.csv",
  sourcePath: "/data/prices.csv",
  columns: Array.from({ length: COLUMNS }, (_, index) => ({
    id: `c${index}`,
    name: `col ${index}`,
    dataType: "BIGINT",
    kind: "numeric" as const,
  })),
  rowCount: 1000,
  revision: "r1",
  typeOverrides: {},
};

interface Fake {
  api: ApiLike;
  requests: PageRequest[];
  count: { value: number };
  fail: { value: string | null };
  revision: { value: string };
}

function fakeApi(extra: ApiLike = {}): Fake {
  const requests: PageRequest[] = [];
  const count = { value: 1000 };
  const fail = { value: null as string | null };
  const revision = { value: "r1" };
  const api: ApiLike = {
    selectDatasetPath: async () => dataset.sourcePath,
    openDataset: async () => dataset,
    loadView: async () => null,
    saveView: async () => ({ path: "/data/prices.csv.murvanto", besideSource: true }),
    queryPage: async (request: PageRequest): Promise<Page> => {
      requests.push(request);
      if (fail.value) throw fail.value;
      const rows = [];
      for (let index = request.offset; index < Math.min(count.value, request.offset + request.limit); index += 1) {
        const values: Record<string, JsonValue> = {};
        for (const id of request.columns) values[id] = index * 1000 + Number(id.slice(1));
        rows.push({ id: String(index + 1), values });
      }
      return { rows, filteredCount: count.value, datasetRevision: revision.value };
    },
    ...extra,
  };
  return { api, requests, count, fail, revision };
}

const flush = async () => {
  for (let index = 0; index < 5; index += 1) await act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
};

async function open(fake: Fake) {
  await act(async () => root.render(<Explorer api={fake.api} />));
  await act(async () => (container.querySelector(".mv-primary") as HTMLButtonElement).click());
  await flush();
}

const button = (label: string) => container.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement;
const bodyRows = () => [...container.querySelectorAll(".mv-table tbody tr")];

describe("Explorer paging", () => {
  it("fetches 100 rows over the window's columns and pages forward and back", async () => {
    const fake = fakeApi();
    await open(fake);
    const first = fake.requests.at(-1)!;
    expect(first).toMatchObject({ datasetId: "ds1", offset: 0, limit: 100, filters: [], sorting: [] });
    // 1,200 px of 180 px columns: seven in view and two more on the right.
    expect(first.columns).toEqual(["c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"]);
    expect(bodyRows()).toHaveLength(100);
    expect(container.querySelector(".mv-count")?.textContent).toBe("1000 de 1000 filas");
    expect(container.querySelector(".mv-page-range")?.textContent).toBe("1–100");
    expect(button("Página anterior").disabled).toBe(true);
    await act(async () => button("Página siguiente").click());
    await flush();
    expect(fake.requests.at(-1)!.offset).toBe(100);
    expect(container.querySelector(".mv-page-range")?.textContent).toBe("101–200");
    expect(bodyRows()[0].querySelector(".mv-row-number")?.textContent).toBe("101");
    await act(async () => button("Página anterior").click());
    await flush();
    expect(fake.requests.at(-1)!.offset).toBe(0);
    // Every column outside the window is a spacer.
    expect(container.querySelectorAll(".mv-table thead th[data-column-id]")).toHaveLength(9);
  });

  it("moves to the last page when the offset ran past a shrunk result", async () => {
    const fake = fakeApi();
    await open(fake);
    for (let step = 0; step < 3; step += 1) {
      await act(async () => button("Página siguiente").click());
      await flush();
    }
    fake.count.value = 250;
    await act(async () => (container.querySelector('[aria-label="Ordenar col 0"], .mv-header-name') as HTMLButtonElement).click());
    await flush();
    const offsets = fake.requests.slice(-2).map((request) => request.offset);
    expect(offsets).toEqual([300, 200]);
    expect(container.querySelector(".mv-page-range")?.textContent).toBe("201–250");
    expect(button("Página siguiente").disabled).toBe(true);
  });

  it("shows a failed page in the error banner and fetches again on retry", async () => {
    const fake = fakeApi();
    fake.fail.value = "IO Error: disk gone";
    await open(fake);
    const banner = container.querySelector(".mv-banner.mv-error");
    expect(banner?.textContent).toContain("No se pudieron consultar las filas: IO Error: disk gone");
    // The table says the page failed, never that no rows match.
    expect(container.querySelector(".mv-table-empty")?.textContent).toBe("No se pudieron leer las filas. IO Error: disk gone");
    const calls = fake.requests.length;
    fake.fail.value = null;
    const retry = [...banner!.querySelectorAll("button")].find((element) => element.textContent === "Reintentar")!;
    await act(async () => retry.click());
    await flush();
    expect(fake.requests.length).toBe(calls + 1);
    expect(container.querySelector(".mv-banner.mv-error")).toBeNull();
    expect(bodyRows()).toHaveLength(100);
  });

  it("shows the empty result without a correction loop", async () => {
    const fake = fakeApi();
    fake.count.value = 0;
    await open(fake);
    expect(container.querySelector(".mv-table-empty")?.textContent).toBe("No hay filas para estos filtros.");
    expect(fake.requests).toHaveLength(1);
  });
});

describe("Explorer copy and export", () => {
  it("copies whole rows over every shown column, fetching the missing ones 16 at a time", async () => {
    const fake = fakeApi();
    await open(fake);
    await act(async () => button("Seleccionar fila 1").click());
    await act(async () => button("Seleccionar fila 3").click());
    expect(container.querySelector(".mv-selection-summary strong")?.textContent).toBe("2 filas");
    const before = fake.requests.length;
    const copyButton = [...container.querySelectorAll(".mv-selection-summary button")][0] as HTMLButtonElement;
    await act(async () => copyButton.click());
    await flush();
    const batches = fake.requests.slice(before);
    expect(batches.map((request) => request.columns.length)).toEqual([16, 15]);
    expect(batches[0].columns[0]).toBe("c9");
    const lines = clipboard[0].split("\n");
    expect(lines).toHaveLength(2);
    expect(lines[0].split("\t")).toHaveLength(COLUMNS);
    expect(lines[1].split("\t")[39]).toBe(String(2 * 1000 + 39));
    expect(container.querySelector('.mv-banner[role="status"]')?.textContent).toContain("Valores de la selección visible copiados.");
  });

  it("fails the copy when the dataset changed in between, writing nothing", async () => {
    const fake = fakeApi();
    await open(fake);
    await act(async () => button("Seleccionar fila 1").click());
    fake.revision.value = "r2";
    const copyButton = [...container.querySelectorAll(".mv-selection-summary button")][0] as HTMLButtonElement;
    await act(async () => copyButton.click());
    await flush();
    expect(clipboard).toEqual([]);
    expect(container.querySelector(".mv-banner.mv-error")?.textContent).toContain("No se pudo copiar: Dataset changed while copying");
  });

  it("exports the filtered view over the shown columns and tells a cancelled dialog apart", async () => {
    const exportDataset = vi.fn(async () => null as string | null);
    const fake = fakeApi({ exportDataset });
    await open(fake);
    const csv = [...container.querySelectorAll(".mv-export-menu button")][0] as HTMLButtonElement;
    await act(async () => csv.click());
    await flush();
    expect(exportDataset).toHaveBeenCalledWith({
      datasetId: "ds1",
      format: "csv",
      filters: [],
      sorting: [],
      columns: dataset.columns.map((column) => column.id),
    });
    expect(container.querySelector('.mv-banner[role="status"]')?.textContent).toContain("Exportación cancelada.");
    expect(container.querySelector(".mv-banner.mv-error")).toBeNull();
    exportDataset.mockImplementationOnce(async () => "/tmp/out.parquet");
    const parquet = [...container.querySelectorAll(".mv-export-menu button")][1] as HTMLButtonElement;
    await act(async () => parquet.click());
    await flush();
    expect(container.querySelector('.mv-banner[role="status"]')?.textContent).toContain("Exportado: /tmp/out.parquet");
    exportDataset.mockImplementationOnce(async () => {
      throw "El destino ya existe. Elige un nombre nuevo para conservar el archivo original.";
    });
    await act(async () => parquet.click());
    await flush();
    expect(container.querySelector(".mv-banner.mv-error")?.textContent).toContain("El destino ya existe.");
    expect(container.querySelector('.mv-banner[role="status"]')).toBeNull();
  });

  it("sends web links to the browser and leaves other links alone", async () => {
    const openExternalUrl = vi.fn(async () => null);
    const fake = fakeApi({ openExternalUrl });
    await open(fake);
    const region = container.querySelector(".mv-workspace")!;
    for (const href of ["https://example.org/a", "file:///etc/passwd"]) {
      const link = document.createElement("a");
      link.href = href;
      region.append(link);
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      await act(async () => void link.dispatchEvent(event));
      expect(event.defaultPrevented).toBe(href.startsWith("https"));
    }
    expect(openExternalUrl).toHaveBeenCalledWith("https://example.org/a");
  });

  it("returns from charts to the table on Escape, except while typing", async () => {
    const fake = fakeApi();
    await open(fake);
    const charts = [...container.querySelectorAll(".mv-view-tabs button")][2] as HTMLButtonElement;
    await act(async () => charts.click());
    expect(container.querySelector(".mv-table")).toBeNull();
    const field = document.createElement("input");
    container.append(field);
    await act(async () => void field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(container.querySelector(".mv-table")).toBeNull();
    await act(async () => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await flush();
    expect(container.querySelector(".mv-table")).not.toBeNull();
  });

  it("opens the details dialog of a column and locates it in the panel from the column menu", async () => {
    const fake = fakeApi();
    await open(fake);
    const choose = async (entry: string) => {
      await act(async () => (container.querySelector('.mv-table [aria-label="Opciones de col 1"]') as HTMLButtonElement).click());
      const item = [...container.querySelectorAll('.mv-table [role="menuitem"]')].find((element) => element.textContent === entry) as HTMLButtonElement;
      await act(async () => item.click());
    };
    await choose("Editar nombre y descripción");
    expect(container.querySelector(".mv-variable-details-dialog")).not.toBeNull();
    const variables = () => [...container.querySelectorAll(".mv-view-tabs button")][3] as HTMLButtonElement;
    await act(async () => variables().click());
    expect(variables().getAttribute("aria-pressed")).toBe("false");
    await choose("Localizar en cross filters");
    expect(variables().getAttribute("aria-pressed")).toBe("true");
  });
});
