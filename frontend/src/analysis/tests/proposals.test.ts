import { describe, expect, it } from "vitest";
import type { Classification, DatasetInfo, Filter } from "../../api/types";
import { defaultView } from "../../view/normalize";
import { hasBlankGroup, withClassification, withProposedFilters } from "../proposals";

const dataset: DatasetInfo = {
  id: "ds_1",
  name: "casas.csv",
  sourcePath: "/tmp/casas.csv",
  columns: [
    { id: "ciudad", name: "ciudad", dataType: "VARCHAR", kind: "categorical" },
    { id: "precio", name: "precio", dataType: "DOUBLE", kind: "numeric" },
  ],
  rowCount: 3,
  revision: "r1",
  typeOverrides: {},
};

const city = (selected: string[]): Filter => ({ kind: "categorical", column: "ciudad", selected });
const price = (min: number): Filter => ({ kind: "numeric", column: "precio", min, max: null });

describe("withProposedFilters", () => {
  it.each([
    ["replaces both filters of a variable, keeps the others, proposals last", [city(["A"]), price(1), city(["B"])], [city(["Madrid"])], [price(1), city(["Madrid"])]],
    ["adds to an empty view", [], [price(5), city(["X"])], [price(5), city(["X"])]],
    ["an empty proposal keeps the view's filters", [price(1)], [], [price(1)]],
  ] as const)("%s", (_name, current, proposed, expected) => {
    const view = { ...defaultView(dataset), filters: [...current] };
    view.workspace = { ...view.workspace, pageOffset: 300 };
    const next = withProposedFilters(view, proposed);
    expect(next.filters).toEqual(expected);
    expect(next.workspace.pageOffset).toBe(0);
  });
});

describe("classification", () => {
  const classification = (groups: string[]): Classification => ({
    datasetRevision: "r1",
    explanation: "",
    assignments: groups.map((group, index) => ({ column: dataset.columns[index].id, role: "feature", group })),
  });

  it.each([
    [["Ubicación", "Precio"], false],
    [["Ubicación", "  "], true],
    [["", "Precio"], true],
  ])("groups %j blank: %s", (groups, blank) => {
    expect(hasBlankGroup(classification(groups))).toBe(blank);
  });

  it("writes roles and groups into the panel's metadata and keeps the rest", () => {
    const view = defaultView(dataset);
    view.variablePanel = { ...view.variablePanel, metadata: { ciudad: { description: "dónde", role: "target" } } };
    const next = withClassification(view, classification(["Ubicación", "Precio"]));
    expect(next.variablePanel.metadata?.ciudad).toEqual({ description: "dónde", role: "feature", group: "Ubicación" });
    expect(next.variablePanel.metadata?.precio).toEqual({ role: "feature", group: "Precio" });
  });
});
