import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../api/api";
import type { DatasetInfo, DerivedDefinition, DerivedPreview, DerivedPreviewRequest } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { container, mountEachTest, root } from "../test/root";
import { DerivedColumnComposer } from "./DerivedColumnComposer";

beforeEach(() => {
  setPreferences({ language: "es" });
  vi.useFakeTimers();
  return () => vi.useRealTimers();
});

mountEachTest();

const dataset: DatasetInfo = {
  id: "ds",
  name: "a.csv",
  sourcePath: "/a.csv",
  columns: [{ id: "price", name: "Precio", dataType: "DOUBLE", kind: "numeric" }],
  rowCount: 1200,
  revision: "r1",
  typeOverrides: {},
};

function previewOf(request: DerivedPreviewRequest): DerivedPreview {
  return {
    datasetRevision: "r1",
    fingerprint: "fp:" + request.formula.expression,
    column: { id: request.formula.id, name: request.formula.name, dataType: "DOUBLE", kind: "numeric" },
    inputColumns: ["price"],
    rows: [{ rowId: "ds:0", inputs: { price: 2 }, value: null }],
    totalRows: 1200,
  };
}

async function render(api: ApiLike, formula: DerivedDefinition, onChange = vi.fn(), onCreated = vi.fn()) {
  await act(async () =>
    root.render(
      <DerivedColumnComposer
        api={api}
        dataset={dataset}
        formula={formula}
        explanation=""
        rowIds={[]}
        filters={[]}
        onChange={onChange}
        onCreated={onCreated}
        onReset={() => undefined}
      />,
    ),
  );
}

const createButton = () => container.querySelector<HTMLButtonElement>(".ec-use-button")!;

describe("DerivedColumnComposer", () => {
  it("sends one preview for edits within 250 ms and enables creation only for the current text", async () => {
    const previews: DerivedPreviewRequest[] = [];
    const api: ApiLike = {
      previewDerivedColumn: async (request) => {
        previews.push(request);
        return previewOf(request);
      },
      createDerivedColumn: async () => ({ dataset, column: dataset.columns[0], save: { path: "/p", besideSource: true } }) as never,
    };
    const formula = { id: "f1", name: "Doble", expression: "price" };
    await render(api, formula);
    await render(api, { ...formula, expression: "price *" });
    await render(api, { ...formula, expression: "price * 2" });
    expect(createButton().disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(250));
    expect(previews.map((p) => p.formula.expression)).toEqual(["price * 2"]);
    expect(previews[0]).not.toHaveProperty("rowIds");
    expect(createButton().disabled).toBe(false);
    expect(container.textContent).toContain("Vacío");
    expect(container.textContent).toContain("Se añadirá a las 1200 filas");
  });

  it.each([
    ["es", 1, "1 ejemplo", "Se añadirá a la 1 fila, aunque haya una selección o filtros."],
    ["es", 2, "2 ejemplos", "Se añadirá a las 2 filas, aunque haya una selección o filtros."],
    ["en", 1, "1 example", "It will be added to the 1 row, even with a selection or filters."],
    ["en", 2, "2 examples", "It will be added to all 2 rows, including rows outside the current selection or filters."],
  ] as const)("counts in %s %i examples and rows in the singular for one", async (language, count, examples, added) => {
    setPreferences({ language });
    const rows = Array.from({ length: count }, (_, index) => ({ rowId: `ds:${index}`, inputs: { price: index }, value: index }));
    const api: ApiLike = { previewDerivedColumn: async (request) => ({ ...previewOf(request), rows, totalRows: count }) };
    await render(api, { id: "f1", name: "Doble", expression: "price * 2" });
    await act(async () => vi.advanceTimersByTime(250));
    expect(container.querySelector(".ec-sample")?.textContent).toContain(examples);
    expect(container.textContent).toContain(added);
    expect(container.textContent).not.toContain(`${examples}s`);
  });

  it("creates with the preview's revision and fingerprint and shows the created block", async () => {
    const created: unknown[] = [];
    const onCreated = vi.fn();
    const api: ApiLike = {
      previewDerivedColumn: async (request) => previewOf(request),
      createDerivedColumn: async (request) => {
        created.push(request);
        return { dataset, column: { ...dataset.columns[0], name: "Doble" }, save: { path: "/p", besideSource: false, warning: "Guardado aparte" } } as never;
      },
    };
    await render(api, { id: "f1", name: "Doble", expression: "price * 2" }, vi.fn(), onCreated);
    await act(async () => vi.advanceTimersByTime(250));
    await act(async () => createButton().click());
    expect(created).toEqual([
      { datasetId: "ds", formula: { id: "f1", name: "Doble", expression: "price * 2" }, expectedRevision: "r1", expectedFingerprint: "fp:price * 2" },
    ]);
    expect(onCreated).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".ec-derived-created")?.textContent).toContain("Doble");
    expect(container.textContent).toContain("Columna creada. Ya está disponible en la tabla y los gráficos.");
    expect(container.textContent).toContain("Guardado aparte");
  });

  it("shows a failed preview without its leading Error:", async () => {
    const api: ApiLike = {
      previewDerivedColumn: async () => {
        throw new Error("Error:  La función getenv no está disponible para columnas calculadas.");
      },
      createDerivedColumn: async () => undefined as never,
    };
    await render(api, { id: "f1", name: "x", expression: "getenv('HOME')" });
    await act(async () => vi.advanceTimersByTime(250));
    expect(container.querySelector("[role=alert]")?.textContent).toBe("La función getenv no está disponible para columnas calculadas.");
    expect(createButton().disabled).toBe(true);
  });

  it("after a refusal against an outdated preview, previews again and keeps creation off until it arrives", async () => {
    const previews: DerivedPreviewRequest[] = [];
    const creations: unknown[] = [];
    let revision = "r1";
    const api: ApiLike = {
      previewDerivedColumn: async (request) => {
        previews.push(request);
        return { ...previewOf(request), datasetRevision: revision };
      },
      createDerivedColumn: async (request) => {
        creations.push(request);
        if (creations.length === 1) throw new Error("La fórmula o los datos cambiaron. Revisa de nuevo la vista previa.");
        return { dataset, column: { ...dataset.columns[0], name: "Doble" }, save: { path: "/p", besideSource: true } } as never;
      },
    };
    await render(api, { id: "f1", name: "Doble", expression: "price * 2" });
    await act(async () => vi.advanceTimersByTime(250));
    expect(previews).toHaveLength(1);
    revision = "r2";
    await act(async () => createButton().click());
    expect(container.querySelector('[role="alert"]')?.textContent).toBe(
      "La fórmula o los datos cambiaron. Revisa de nuevo la vista previa.",
    );
    expect(createButton().disabled).toBe(true);
    await act(async () => createButton().click());
    expect(creations).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(250));
    expect(previews).toHaveLength(2);
    expect(createButton().disabled).toBe(false);
    await act(async () => createButton().click());
    expect(creations[1]).toMatchObject({ expectedRevision: "r2" });
  });
});
