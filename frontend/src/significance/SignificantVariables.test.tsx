import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Bin, Distribution } from "../api/types";
import { setPreferences } from "../preferences/preferences";
import type { SavedView } from "../view/types";
import { SignificantVariables } from "./SignificantVariables";


beforeEach(() => {
  setPreferences({ language: "es" });
});

mountEachTest();


const bin = (foreground: number, background: number): Bin => ({ value: "v", foreground, background, rForeground: null, rBackground: null });
const dist = (column: string, foreground: number): Distribution => ({
  column,
  kind: "categorical",
  truncated: false,
  bins: [bin(foreground, 500), bin(100 - foreground, 500)],
});

const view = {
  variablePanel: { metadata: { a: { role: "target", group: "Precio", name: "Importe" }, b: { group: "Precio" } } },
} as unknown as SavedView;

const columns = [
  { id: "a", name: "Importe" },
  { id: "b", name: "b" },
  { id: "c", name: "c" },
  { id: "d", name: "d" },
];

describe("SignificantVariables", () => {
  it.each<[string, number, number]>([
    ["without a proper selection", 1000, 1000],
    ["with no selected row", 0, 1000],
  ])("renders nothing %s", async (_name, selected, total) => {
    await act(async () =>
      root.render(
        <SignificantVariables columns={columns} ownNames={{}} distributions={[dist("a", 90)]} selectedRows={selected} totalRows={total} view={view} busy={false} onReveal={() => undefined} />,
      ),
    );
    expect(container.querySelector(".mv-significant")).toBeNull();
  });

  it("lists the best first with their difference, filters by token and reveals on click", async () => {
    const onReveal = vi.fn();
    await act(async () =>
      root.render(
        <SignificantVariables
          columns={columns}
          ownNames={{ a: "amount", b: "b", c: "c", d: "d" }}
          distributions={[dist("b", 70), dist("a", 90), dist("c", 50)]}
          selectedRows={100}
          totalRows={1000}
          view={view}
          busy={false}
          onReveal={onReveal}
        />,
      ),
    );
    const items = () => [...container.querySelectorAll<HTMLButtonElement>(".mv-significant-items button")];
    expect(items().map((b) => b.textContent)).toEqual(["Importe", "b"]);
    expect(items()[0].title).toBe("Importe (amount) · Diferencia: 40%");
    expect(container.querySelector(".mv-significant-note")?.textContent).toBe("Comparación de las variables cargadas.");
    const feature = [...container.querySelectorAll("label")].find((l) => l.textContent?.startsWith("Explicativa"))!;
    expect(feature.querySelector(".mv-significant-menu-count")?.textContent).toBe("1");
    await act(async () => feature.querySelector("input")!.click());
    expect(items().map((b) => b.textContent)).toEqual(["b"]);
    expect(container.querySelector(".mv-significant-show summary")?.textContent).toBe("Mostrar: Explicativa ⌄");
    await act(async () => items()[0].click());
    expect(onReveal).toHaveBeenCalledWith("b");
    await act(async () => container.querySelector<HTMLButtonElement>(".mv-significant-toggle")!.click());
    expect((container.querySelector("#mv-significant-content") as HTMLElement).hidden).toBe(true);
  });
});
