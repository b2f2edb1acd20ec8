import { act } from "react";
import { describe, expect, it } from "vitest";
import { setPreferences } from "../preferences/preferences";
import { container, mountEachTest, root } from "../test/root";
import type { TableSelection } from "./selection";
import { TableFooter } from "./TableFooter";

mountEachTest();

const cells = (count: number): TableSelection => ({
  cells: Array.from({ length: count }, (_, index) => ({ rowId: `ds:${index}`, columnId: "c" })),
  rowIds: [],
});
const rows = (count: number): TableSelection => ({ cells: [], rowIds: Array.from({ length: count }, (_, index) => `ds:${index}`) });

describe("selection summary", () => {
  it.each<["es" | "en", TableSelection, string]>([
    ["es", cells(1), "1 celda"],
    ["es", cells(2), "2 celdas"],
    ["es", rows(1), "1 fila"],
    ["es", rows(3), "3 filas"],
    ["en", cells(1), "1 cell"],
    ["en", cells(2), "2 cells"],
    ["en", rows(1), "1 row"],
    ["en", rows(1200), "1,200 rows"],
  ])("%s: counts the selection in singular or plural (%#)", async (language, selection, text) => {
    setPreferences({ language });
    await act(async () =>
      root.render(
        <TableFooter selection={selection} onCopy={() => undefined} onClear={() => undefined} page={null} offset={0} loading={false} onPrevious={() => undefined} onNext={() => undefined} />,
      ),
    );
    expect(container.querySelector(".mv-selection-summary strong")?.textContent).toBe(text);
  });
});
