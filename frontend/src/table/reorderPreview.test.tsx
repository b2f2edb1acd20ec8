import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { setPreferences } from "../preferences/preferences";
import { mockLayout } from "../test/layout";
import { container, mountEachTest, root } from "../test/root";
import { useReorderController } from "./reorder";

beforeEach(() => setPreferences({ language: "es" }));

mountEachTest();

// Four cards stacked 100 px apart in a list 400 px high; with groups, "a"
// alone belongs to "Precio" and the others to "Marca", each under its header.
const IDS = ["a", "b", "c", "d"];
const GROUP: Record<string, string> = { a: "Precio", b: "Marca", c: "Marca", d: "Marca" };

let moves: Array<[string, string]>;

function List({ grouped }: { grouped: boolean }) {
  const reorder = useReorderController(IDS, (source, target) => moves.push([source, target]), { preview: true });
  return (
    <div ref={reorder.root} className="list">
      {IDS.map((id, index) => (
        <div key={id}>
          {grouped && GROUP[id] !== GROUP[IDS[index - 1]] && (
            <button type="button" data-reorder-group-header={GROUP[id]} aria-expanded="true">
              {GROUP[id]}
            </button>
          )}
          <section data-reorder-id={id} data-variable-group={grouped ? GROUP[id] : undefined} className={reorder.className(id)}>
            <span className="grip" {...reorder.handle(id)}>
              ⠿
            </span>
            <span id={`name-${id}`}>{id}</span>
          </section>
        </div>
      ))}
    </div>
  );
}

async function render(grouped = false) {
  moves = [];
  mockLayout((element) => {
    if (element.classList.contains("list")) return { left: 0, top: 0, width: 300, height: 400 };
    const id = element.getAttribute("data-reorder-id");
    return id ? { left: 0, top: IDS.indexOf(id) * 100, width: 300, height: 90 } : null;
  });
  await act(async () => root.render(<List grouped={grouped} />));
}

const card = (id: string) => container.querySelector<HTMLElement>(`[data-reorder-id="${id}"]`)!;
const header = (name: string) => container.querySelector<HTMLElement>(`[data-reorder-group-header="${name}"]`)!;
const pointer = (type: string, x: number, y: number) =>
  act(async () => void window.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, pointerId: 1 })));
const caption = () => container.querySelector(".mv-reorder-caption")?.textContent;
const orders = () => IDS.map((id) => card(id).style.order);

// Drags card "a" by its grip from (10, 10) to the point given.
async function dragA(x: number, y: number) {
  card("a")
    .querySelector(".grip")!
    .dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, cancelable: true, button: 0, clientX: 10, clientY: 10, pointerId: 1 }));
  await pointer("pointermove", x, y);
}

describe("reorder preview", () => {
  it.each([
    ["onto the third card", 150, 250, "Posición 3 de 4 · Esc cancela", "Soltar aquí · 3", ["3", "1", "2", "4"]],
    ["between cards, nearest to the second", 150, 195, "Posición 2 de 4 · Esc cancela", "Soltar aquí · 2", ["2", "1", "3", "4"]],
    ["onto its own place", 150, 40, "Posición 1 de 4 · Esc cancela", "Soltar aquí · 1", ["1", "2", "3", "4"]],
    ["outside the panel", 500, 250, "Fuera del panel · Esc cancela", "Posición original", ["1", "2", "3", "4"]],
  ])("dragged %s: caption, placeholder label and live order", async (_where, x, y, text, label, order) => {
    await render();
    await dragA(x, y);
    expect(caption()).toBe(text);
    expect(card("a").getAttribute("data-reorder-label")).toBe(label);
    expect(orders()).toEqual(order);
    expect(container.querySelector(".list")!.classList.contains("is-reordering")).toBe(true);
    // Nothing is moved until release, and the preview leaves no mark on the cards' classes.
    expect(moves).toEqual([]);
    expect(IDS.map((id) => card(id).className)).toEqual(["is-reorder-placeholder", "", "", ""]);
  });

  it("the ghost is an inert, unnamed copy of the card that follows the pointer", async () => {
    await render();
    await dragA(150, 250);
    const ghost = container.querySelector<HTMLElement>(".mv-reorder-ghost")!;
    expect(ghost.getAttribute("aria-hidden")).toBe("true");
    expect(ghost.inert).toBe(true);
    expect(ghost.hasAttribute("data-reorder-id")).toBe(false);
    expect(ghost.querySelector("[id]")).toBeNull();
    expect(ghost.textContent).toContain("a");
    // Pressed 10 px into the card: the ghost keeps that offset.
    expect(ghost.style.transform).toBe("translate(140px, 240px)");
    await pointer("pointermove", 160, 300);
    expect(ghost.style.transform).toBe("translate(150px, 290px)");
  });

  it.each([
    ["released on a card moves it there", "pointerup", [["a", "c"]]],
    ["Escape cancels", "Escape", []],
    ["a cancelled pointer cancels", "pointercancel", []],
  ])("%s, and the layout goes back to the document's own", async (_name, end, expected) => {
    await render();
    await dragA(150, 250);
    if (end === "Escape") await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true })));
    else await pointer(end, 150, 250);
    expect(moves).toEqual(expected);
    expect(orders()).toEqual(["", "", "", ""]);
    expect(container.querySelector(".mv-reorder-ghost")).toBeNull();
    expect(card("a").hasAttribute("data-reorder-label")).toBe(false);
    expect(container.querySelector(".list")!.classList.contains("is-reordering")).toBe(false);
  });

  it("speaks English in English", async () => {
    setPreferences({ language: "en" });
    await render();
    await dragA(150, 250);
    expect([caption(), card("a").getAttribute("data-reorder-label")]).toEqual(["Position 3 of 4 · Esc to cancel", "Drop here · 3"]);
    await pointer("pointermove", 500, 250);
    expect([caption(), card("a").getAttribute("data-reorder-label")]).toEqual(["Outside the panel · Esc to cancel", "Original position"]);
  });

  it("with groups, the dragged card joins the target's group and an emptied group's header is hidden", async () => {
    await render(true);
    // "a" onto "c": it lands in Marca at c's position; Precio is left empty.
    await dragA(150, 250);
    expect(header("Precio").style.display).toBe("none");
    expect([header("Marca").style.order, ...["b", "c", "a", "d"].map((id) => card(id).style.order)]).toEqual(["1", "2", "3", "4", "5"]);
    // Out of the panel "a" is back in its own group, under its header.
    await pointer("pointermove", 500, 250);
    expect(header("Precio").style.display).toBe("");
    expect([header("Precio").style.order, card("a").style.order, header("Marca").style.order]).toEqual(["1", "2", "3"]);
    await pointer("pointerup", 500, 250);
    expect([header("Precio").style.order, header("Marca").style.order, moves]).toEqual(["", "", []]);
  });
});
