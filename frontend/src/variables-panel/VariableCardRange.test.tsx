import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Bin, Column, DatasetInfo, Distribution } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import { defaultView } from "../view/normalize";
import { VariablePanel } from "./VariablePanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  container = document.createElement("div");
  container.className = "mv-explorer";
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  setPreferences({ language: "es" });
});

const bin = (left: number, right: number, background: number): Bin => ({
  left,
  right,
  background,
  foreground: background,
  rBackground: null,
  rForeground: null,
});
const emptyValues: Bin = { value: null, background: 1, foreground: 1, rBackground: null, rForeground: null };

// The card of `total` (a query result's one row) under the given bins.
async function card(kind: "numeric" | "date", bins: Bin[], dataType = kind === "date" ? "DATE" : "DOUBLE") {
  const columns: Column[] = [{ id: "total", name: "total", dataType, kind }];
  const dataset = { id: "ds", columns } as DatasetInfo;
  const distribution: Distribution = { column: "total", kind, bins } as Distribution;
  // Never resolves: a card that draws a chart shows no sentence of its own.
  const loadCharts = () => new Promise<never>(() => undefined);
  await act(async () =>
    root.render(
      <VariablePanel
        columns={columns}
        view={defaultView(dataset)}
        onView={() => undefined}
        distributions={[distribution]}
        backgroundStatistics={{}}
        analyzedRows={1}
        selectedRows={1}
        totalRows={1}
        busy={false}
        expanded={false}
        analysisDeferred={false}
        onVisibleColumns={() => undefined}
        onFilter={() => undefined}
        loadCharts={loadCharts}
      />,
    ),
  );
  const section = container.querySelector(".mv-variable");
  return {
    chart: !!section?.querySelector(".mv-histogram"),
    text: section?.querySelector(".mv-variable-novalues")?.textContent ?? null,
  };
}

describe("a numeric card whose histogram would show nothing", () => {
  it.each<["es" | "en", string, "numeric" | "date", Bin[], string]>([
    ["es", "a sum of one row", "numeric", [bin(254985.5, 254986.5, 1)], "Todas las filas con valor tienen el mismo: 254.985,5"],
    ["en", "a sum of one row", "numeric", [bin(254985.5, 254986.5, 1)], "Every row with a value has the same one: 254,985.5"],
    ["en", "a sum too large to add 1 to", "numeric", [bin(2.5e20, 2.5e20, 1)], "Every row with a value has the same one: 250,000,000,000,000,000,000"],
    ["en", "one date", "date", [bin(Date.UTC(2024, 0, 15), Date.UTC(2024, 0, 15) + 1, 3)], "Every row with a value has the same one: Jan 15, 2024"],
    ["es", "a sum over no row", "numeric", [bin(0, 1, 0), emptyValues], "Ninguna fila analizada tiene un valor."],
    ["en", "a sum over no row", "numeric", [bin(0, 1, 0), emptyValues], "None of the analysed rows has a value."],
  ])("says why in %s: %s", async (language, _what, kind, bins, sentence) => {
    setPreferences({ language });
    const shown = await card(kind, bins);
    expect(shown).toEqual({ chart: false, text: sentence });
  });

  // A column of times of day: its one value is the time, as the table shows it.
  it.each<["es" | "en", string, string]>([
    ["es", "TIME", "Todas las filas con valor tienen el mismo: 10:30:00"],
    ["en", "TIME WITH TIME ZONE", "Every row with a value has the same one: 10:30:00"],
  ])("says the one time of day in %s (%s)", async (language, dataType, sentence) => {
    setPreferences({ language });
    const shown = await card("date", [bin(37_800_000, 37_800_001, 1)], dataType);
    expect(shown).toEqual({ chart: false, text: sentence });
  });

  it("draws a spread of values", async () => {
    const shown = await card("numeric", [bin(0, 5, 1), bin(5, 10, 2)]);
    expect(shown).toEqual({ chart: true, text: null });
  });
});
