// The live preview of a reorder drag: the items stay in the document and are
// laid out again in the order a drop would give, under a ghost of the dragged
// item that follows the pointer. Nothing of the view changes until release.
import { t } from "../preferences/translate";

// The container's items are flex or grid items: while dragging, the CSS
// `order` property places them (the variable cards, with their group headers).

const SLIDE_MS = 170;
const SLIDE_EASING = "cubic-bezier(.2,.8,.2,1)";

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

interface Recorded {
  element: HTMLElement;
  // In the container's scrolled coordinates, so that scrolling keeps it valid.
  box: Box;
  order: string;
  display: string;
}

const boxOf = (element: Element): Box => {
  const rect = element.getBoundingClientRect();
  return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
};

// Squared distance from a point to a box, 0 inside it.
const distance = (box: Box, x: number, y: number): number => {
  const dx = Math.max(box.left - x, 0, x - box.right);
  const dy = Math.max(box.top - y, 0, y - box.bottom);
  return dx * dx + dy * dy;
};


export class ReorderPreview {
  private readonly items = new Map<string, Recorded>();
  private readonly headers = new Map<string, Recorded>();
  private readonly ghost: HTMLElement;
  private readonly caption: HTMLElement;
  private readonly reducedMotion: boolean;
  private readonly offsetX: number;
  private readonly offsetY: number;
  private slides: Animation[] = [];
  private target: string | null | undefined = undefined;
  private finished = false;

  constructor(
    private readonly container: HTMLElement,
    private readonly ids: readonly string[],
    private readonly source: string,
    private readonly sourceElement: HTMLElement,
    pointerX: number,
    pointerY: number,
  ) {
    const scroll = this.scrollOrigin();
    for (const element of container.querySelectorAll<HTMLElement>("[data-reorder-id]")) {
      const id = element.dataset.reorderId ?? "";
      if (!ids.includes(id) || this.items.has(id)) continue;
      this.items.set(id, this.record(element, scroll));
    }
    for (const element of container.querySelectorAll<HTMLElement>("[data-reorder-group-header]")) {
      this.headers.set(element.dataset.reorderGroupHeader ?? "", this.record(element, scroll));
    }
    this.reducedMotion = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

    const sourceBox = boxOf(sourceElement);
    this.offsetX = pointerX - sourceBox.left;
    this.offsetY = pointerY - sourceBox.top;
    this.ghost = this.makeGhost(sourceBox);
    this.caption = document.createElement("div");
    this.caption.className = "mv-reorder-caption";
    this.ghost.append(this.caption);
    container.append(this.ghost);
    container.classList.add("is-reordering");
    sourceElement.classList.add("is-reorder-placeholder");
    this.move(pointerX, pointerY);
  }

  // The item nearest to the pointer, or none when the pointer is outside the container.
  nearest(x: number, y: number): string | null {
    const box = this.container.getBoundingClientRect();
    if (x < box.left || x > box.right || y < box.top || y > box.bottom) return null;
    const scroll = this.scrollOrigin();
    const px = x - scroll.x;
    const py = y - scroll.y;
    let best: string | null = null;
    let bestDistance = Infinity;
    for (const [id, item] of this.items) {
      const d = distance(item.box, px, py);
      if (d < bestDistance) {
        best = id;
        bestDistance = d;
      }
    }
    return best;
  }

  // The ghost keeps its offset to the pointer.
  move(x: number, y: number): void {
    this.ghost.style.transform = `translate(${x - this.offsetX}px, ${y - this.offsetY}px)`;
  }

  // Lays the items out for a drop on this target (the original order without one).
  setTarget(target: string | null): void {
    if (target === this.target) return;
    this.target = target;
    const index = target ? this.ids.indexOf(target) : this.ids.indexOf(this.source);
    const position = index + 1;
    this.caption.textContent = target
      ? t("Posición {position} de {count} · Esc cancela", { position, count: this.ids.length })
      : t("Fuera del panel · Esc cancela");
    this.sourceElement.setAttribute("data-reorder-label", target ? t("Soltar aquí · {position}", { position }) : t("Posición original"));

    const sequence = this.ids.filter((id) => id !== this.source);
    sequence.splice(index, 0, this.source);
    const drawn = sequence.filter((id) => this.items.has(id));
    this.slide(() => this.order(drawn, target));
  }

  // Ends the preview once: the layout goes back to the document's own and the
  // ghost goes away; after a drop the item slides from the ghost to its place.
  finish(dropped: boolean): void {
    if (this.finished) return;
    this.finished = true;
    this.cancelSlides();
    const ghostBox = boxOf(this.ghost);
    for (const recorded of [...this.items.values(), ...this.headers.values()]) {
      recorded.element.style.order = recorded.order;
      recorded.element.style.display = recorded.display;
    }
    this.sourceElement.classList.remove("is-reorder-placeholder");
    this.sourceElement.removeAttribute("data-reorder-label");
    this.container.classList.remove("is-reordering");
    this.ghost.remove();
    if (!dropped || this.reducedMotion) return;
    const element = this.sourceElement;
    const container = this.container;
    requestAnimationFrame(() => {
      if (!element.isConnected || container.classList.contains("is-reordering") || typeof element.animate !== "function") return;
      const now = boxOf(element);
      element.animate(
        [{ transform: `translate(${ghostBox.left - now.left}px, ${ghostBox.top - now.top}px)` }, { transform: "none" }],
        { duration: SLIDE_MS, easing: SLIDE_EASING },
      );
    });
  }

  private scrollOrigin(): { x: number; y: number } {
    const box = this.container.getBoundingClientRect();
    return { x: box.left - this.container.scrollLeft, y: box.top - this.container.scrollTop };
  }

  private record(element: HTMLElement, scroll: { x: number; y: number }): Recorded {
    const box = boxOf(element);
    return {
      element,
      box: { left: box.left - scroll.x, top: box.top - scroll.y, right: box.right - scroll.x, bottom: box.bottom - scroll.y },
      order: element.style.order,
      display: element.style.display,
    };
  }

  private makeGhost(box: Box): HTMLElement {
    const ghost = this.sourceElement.cloneNode(true) as HTMLElement;
    ghost.removeAttribute("data-reorder-id");
    for (const element of [ghost, ...ghost.querySelectorAll<HTMLElement>("[id]")]) element.removeAttribute("id");
    ghost.setAttribute("aria-hidden", "true");
    ghost.inert = true;
    ghost.classList.remove("is-dragging", "is-drop-target");
    ghost.classList.add("mv-reorder-ghost");
    Object.assign(ghost.style, {
      position: "fixed",
      left: "0px",
      top: "0px",
      width: `${box.right - box.left}px`,
      height: `${box.bottom - box.top}px`,
      margin: "0",
      order: "",
    });
    // A deep copy has empty canvases: the charts are copied pixel by pixel.
    const from = this.sourceElement.querySelectorAll("canvas");
    ghost.querySelectorAll("canvas").forEach((canvas, index) => {
      try {
        canvas.getContext("2d")?.drawImage(from[index], 0, 0);
      } catch {
        // A canvas that cannot be read leaves the ghost's copy blank.
      }
    });
    return ghost;
  }

  // Orders header first, then its items, group by group in the order the
  // groups are first met; the dragged item joins the target's group.
  private order(drawn: string[], target: string | null): void {
    if (this.headers.size === 0) {
      drawn.forEach((id, index) => (this.items.get(id)!.element.style.order = String(index + 1)));
      return;
    }
    const groupOf = (id: string): string => {
      if (id === this.source && target) return this.items.get(target)?.element.dataset.variableGroup ?? "";
      return this.items.get(id)?.element.dataset.variableGroup ?? "";
    };
    const groups = new Map<string, string[]>();
    for (const id of drawn) {
      const group = groupOf(id);
      groups.set(group, [...(groups.get(group) ?? []), id]);
    }
    // Collapsed groups hold no drawn item: they keep their place after the
    // group that came before them in the document.
    const headerNames = [...this.headers.keys()];
    const sequence: string[] = [];
    for (const group of groups.keys()) {
      sequence.push(group);
      let next = headerNames.indexOf(group) + 1;
      while (next > 0 && next < headerNames.length && this.collapsedEmpty(headerNames[next], groups)) {
        if (!sequence.includes(headerNames[next])) sequence.push(headerNames[next]);
        next += 1;
      }
    }
    for (const name of headerNames) if (this.collapsedEmpty(name, groups) && !sequence.includes(name)) sequence.unshift(name);
    let place = 1;
    for (const name of sequence) {
      const header = this.headers.get(name);
      if (header) {
        header.element.style.display = header.display;
        header.element.style.order = String(place++);
      }
      for (const id of groups.get(name) ?? []) this.items.get(id)!.element.style.order = String(place++);
    }
    for (const [name, header] of this.headers) {
      if (!groups.has(name) && !this.collapsedEmpty(name, groups)) header.element.style.display = "none";
    }
  }

  private collapsedEmpty(name: string, groups: Map<string, string[]>): boolean {
    return !groups.has(name) && this.headers.get(name)?.element.getAttribute("aria-expanded") === "false";
  }


  // Every element that moved by half a pixel or more slides from its old place.
  private slide(change: () => void): void {
    this.cancelSlides();
    const elements = [...this.items.values()].map((item) => item.element);
    const before = new Map(elements.map((element) => [element, boxOf(element)]));
    change();
    if (this.reducedMotion) return;
    for (const [element, old] of before) {
      if (typeof element.animate !== "function") continue;
      const now = boxOf(element);
      const dx = old.left - now.left;
      const dy = old.top - now.top;
      if (Math.hypot(dx, dy) < 0.5) continue;
      const end = element.style.transform || "none";
      const start = `translate(${dx}px, ${dy}px)${end === "none" ? "" : ` ${end}`}`;
      this.slides.push(element.animate([{ transform: start }, { transform: end }], { duration: SLIDE_MS, easing: SLIDE_EASING }));
    }
  }

  private cancelSlides(): void {
    for (const animation of this.slides) animation.cancel();
    this.slides = [];
  }
}
