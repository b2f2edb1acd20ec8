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
    { id: "c_alta", name: "alta", dataType: "TIMESTAMP", kind: "date" },
    { id: "c_hora", name: "hora", dataType: "TIME", kind: "date" },
  ],
  rowCount: 10,
  revision: "r",
  typeOverrides: {},
};

describe("filter chips", () => {
  it.each<[string, Filter, string]>([
    ["a range", { kind: "numeric", column: "c_price", min: 1.5, max: null }, "Precio · 1,5 – ∞"],
    ["chosen values", { kind: "categorical", column: "c_city", selected: ["Lima", "Soria"] }, "Ciudad · Lima, Soria"],
    // A bar of a timestamp histogram: its ends fall inside days.
    [
      "a bin of times",
      { kind: "date", column: "c_alta", start: "2014-01-30T16:22:00.000Z", end: "2014-02-01T05:30:00.000Z" },
      "alta · 2014-01-30 16:22 – 2014-02-01 05:30",
    ],
    ["whole days", { kind: "date", column: "c_alta", start: "2014-01-30T00:00:00.000Z", end: "2014-03-02T23:59:59.999Z" }, "alta · 2014-01-30 – 2014-03-02"],
    ["an end at midnight", { kind: "date", column: "c_alta", start: "2014-01-30", end: "2014-03-02T00:00:00.000Z" }, "alta · 2014-01-30 – 2014-03-02 00:00"],
    // Seconds and fractions are left out where the minute tells the bounds apart.
    ["seconds and a fraction", { kind: "date", column: "c_alta", start: "2014-01-30 16:22:05", end: "2014-03-02T21:47:00.250Z" }, "alta · 2014-01-30 16:22 – 2014-03-02 21:47"],
    [
      "a brushed range",
      { kind: "date", column: "c_alta", start: "2023-02-05T13:43:48.750Z", end: "2023-02-05T21:05:12.125Z" },
      "alta · 2023-02-05 13:43 – 2023-02-05 21:05",
    ],
    [
      "a range of times of day",
      { kind: "date", column: "c_hora", start: "1970-01-01T10:00:00.000Z", end: "1970-01-01T10:30:00.000Z" },
      "hora · 10:00 – 10:30",
    ],
    [
      "a range inside one minute",
      { kind: "date", column: "c_alta", start: "2023-02-05T13:43:48.750Z", end: "2023-02-05T13:43:52.125Z" },
      "alta · 2023-02-05 13:43:48 – 2023-02-05 13:43:52",
    ],
    ["an offset, read in UTC", { kind: "date", column: "c_alta", start: "2014-01-30T01:00:00+02:00", end: null }, "alta · 2014-01-29 23:00 – …"],
  ])("name %s in the user's terms, tooltip included", async (_label, filter, text) => {
    const view = { ...defaultView(dataset), filters: [filter] };
    await act(async () => root.render(<FilterBar view={view} columns={dataset.columns} onView={() => undefined} onFilter={() => undefined} />));
    const chip = container.querySelector(".mv-filter-chip") as HTMLButtonElement;
    expect(chip.textContent).toBe(`${text} ×`);
    expect(chip.title).toBe(text);
  });

  // A range wraps inside its chip rather than being cut short; a list of
  // values may run long and is cut, whole in its tooltip.
  it.each<[string, Filter, boolean]>([
    ["a date range", { kind: "date", column: "c_alta", start: "2023-02-05T13:43:48.750Z", end: null }, true],
    ["a numeric range", { kind: "numeric", column: "c_price", min: 1, max: 2 }, true],
    ["chosen values", { kind: "categorical", column: "c_city", selected: ["Lima"] }, false],
  ])("%s wraps: %s", async (_label, filter, wraps) => {
    const view = { ...defaultView(dataset), filters: [filter] };
    await act(async () => root.render(<FilterBar view={view} columns={dataset.columns} onView={() => undefined} onFilter={() => undefined} />));
    const chip = container.querySelector(".mv-filter-chip") as HTMLButtonElement;
    expect(chip.classList.contains("mv-filter-chip-range")).toBe(wraps);
  });
});
