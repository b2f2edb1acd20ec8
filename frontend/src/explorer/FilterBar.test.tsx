import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type { DatasetInfo, Filter } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { container, mountEachTest, root } from "../test/root";
import { defaultView } from "../view/normalize";
import { FilterBar } from "./FilterBar";

beforeEach(() => setPreferences({ language: "es" }));

mountEachTest();

const dataset: DatasetInfo = {
  id: "ds_1",
  name: "a.csv",
  sourcePath: "/a.csv",
  columns: [
    { id: "c_price", name: "Precio", dataType: "DOUBLE", kind: "numeric" },
    { id: "c_city", name: "Ciudad", dataType: "VARCHAR", kind: "categorical" },
  ],
  rowCount: 10,
  revision: "r",
  typeOverrides: {},
};

describe("filter chips", () => {
  it.each<[string, Filter, string]>([
    ["a range", { kind: "numeric", column: "c_price", min: 1.5, max: null }, "Precio · 1,5 – ∞"],
    ["chosen values", { kind: "categorical", column: "c_city", selected: ["Lima", "Soria"] }, "Ciudad · Lima, Soria"],
  ])("name %s in the user's terms, tooltip included", async (_label, filter, text) => {
    const view = { ...defaultView(dataset), filters: [filter] };
    await act(async () => root.render(<FilterBar view={view} columns={dataset.columns} onView={() => undefined} onFilter={() => undefined} />));
    const chip = container.querySelector(".mv-filter-chip") as HTMLButtonElement;
    expect(chip.textContent).toBe(`${text} ×`);
    expect(chip.title).toBe(text);
  });
});
