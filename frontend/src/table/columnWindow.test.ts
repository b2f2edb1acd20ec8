import { describe, expect, it } from "vitest";
import { computeColumnWindow } from "./columnWindow";

const columns = (count: number) => Array.from({ length: count }, (_, index) => ({ id: `c${index}` }));

describe("computeColumnWindow", () => {
  it.each([
    // name, count, widths, scroll, visible, expected
    ["1,000 columns scrolled far right", 1000, {}, 18000, 1200, { start: 98, end: 109, before: 17640, after: 160380, total: 180048 }],
    ["at the start", 50, {}, 0, 1200, { start: 0, end: 9, before: 0, after: 41 * 180, total: 9048 }],
    ["scroll beyond the end is clamped", 10, {}, 99999, 1200, { start: 1, end: 10, before: 180, after: 0, total: 1848 }],
    ["negative scroll counts as 0", 3, {}, -50, 1200, { start: 0, end: 3, before: 0, after: 0, total: 588 }],
    ["everything fits", 2, {}, 0, 5000, { start: 0, end: 2, before: 0, after: 0, total: 408 }],
    ["no columns", 0, {}, 0, 1200, { start: 0, end: 0, before: 0, after: 0, total: 48 }],
    ["stored widths count", 8, { c0: 800, c1: 800 }, 1700, 300, { start: 0, end: 7, before: 0, after: 180, total: 2728 }],
    ["zero visible width still shows one column", 20, {}, 360, 0, { start: 0, end: 5, before: 0, after: 15 * 180, total: 3648 }],
  ])("%s", (_name, count, widths, scroll, visible, expected) => {
    expect(computeColumnWindow(columns(count), widths, scroll, visible)).toEqual(expected);
  });

  it("keeps the spacer widths exact so the scroll width never changes", () => {
    const widths = Object.fromEntries(columns(300).map((column, index) => [column.id, 90 + (index % 7) * 37]));
    const sum = Object.values(widths).reduce((a, b) => a + b, 0);
    for (const scroll of [0, 1234, 5000, 20000, sum]) {
      const window = computeColumnWindow(columns(300), widths, scroll, 1100);
      let inside = 0;
      for (let index = window.start; index < window.end; index += 1) inside += widths[`c${index}`];
      expect(window.before + inside + window.after).toBe(sum);
      expect(window.total).toBe(sum + 48);
    }
  });
});
