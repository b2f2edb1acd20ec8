// Draws a built chart headless through Vega's own view.
import * as vega from "vega";

export interface Rendered {
  svg: string;
  items: (markName: string) => number;
  view: vega.View;
}

function countItems(node: unknown, name: string): number {
  const scene = node as { marktype?: string; name?: string; items?: unknown[] };
  let total = 0;
  if (scene.name === name && scene.items) total += scene.items.length;
  for (const item of scene.items ?? []) {
    const child = item as { items?: unknown[] };
    for (const inner of child.items ?? []) total += countItems(inner, name);
  }
  return total;
}

export async function render(spec: object): Promise<Rendered> {
  const view = new vega.View(vega.parse(spec as vega.Spec), { renderer: "none" });
  await view.runAsync();
  const svg = await view.toSVG();
  const root = (view.scenegraph() as unknown as { root: unknown }).root;
  return { svg, items: (name) => countItems(root, name), view };
}

// The texts of the labels of the axis of `scale`, in tick order.
export function axisLabels(view: vega.View, scale: string): string[] {
  type Node = { marktype?: string; role?: string; items?: Node[]; datum?: { scale?: string }; text?: unknown };
  const labels: string[] = [];
  const walk = (node: Node, inAxis: boolean) => {
    const axis = node.role === "axis" ? node.items?.[0]?.datum?.scale === scale : inAxis;
    if (axis && node.role === "axis-label") for (const item of node.items ?? []) labels.push(String(item.text));
    for (const item of node.items ?? []) walk(item, axis);
  };
  walk((view.scenegraph() as unknown as { root: Node }).root, false);
  return labels;
}
