// @vitest-environment node
import { describe, expect, it } from "vitest";
import * as vega from "vega";
import { bandLabels, bandUnit, expressionString, formatBound, labelChain, nextDouble } from "../builder/format";

const HOSTILE = [`it's "quoted" \\ back`, "${alert(1)}", "' + (datum.x = 1) + '", "\u2028\u2029\n\t", "</script>"];

describe("expressionString", () => {
  it.each(HOSTILE)("keeps %j a plain literal", (text) => {
    const parsed = vega.parseExpression(expressionString(text)) as { type: string; value: unknown };
    expect(parsed).toMatchObject({ type: "Literal", value: text });
  });

  it.each(HOSTILE)("makes %j a label chain that answers the text", (text) => {
    const chain = labelChain([{ category: text, label: text }]);
    const parsed = vega.parseExpression(chain) as { type: string };
    expect(parsed.type).toBe("ConditionalExpression");
  });
});

describe("nextDouble", () => {
  it.each<[number, 1 | -1, number]>([
    [0, 1, Number.MIN_VALUE],
    [0, -1, -Number.MIN_VALUE],
    [1, 1, 1 + Number.EPSILON],
    [1, -1, 1 - Number.EPSILON / 2],
    [-1, -1, -1 - Number.EPSILON],
    [-1, 1, -1 + Number.EPSILON / 2],
  ])("after %d towards %d is %d", (value, direction, expected) => {
    expect(nextDouble(value, direction)).toBe(expected);
  });
});

describe("band labels", () => {
  it("keeps the narrowest band's width", () => {
    expect(bandUnit([[0, 50_000], [1_150_000, 1_200_000]])).toEqual({ width: 50_000 });
    expect(bandUnit([[0, 0.25]])).toEqual({ width: 0.25 });
    expect(bandUnit([])).toEqual({ width: 0 });
  });

  it.each<[string, number, string, string]>([
    ["auto", 1_200_000, "1.2M", "1,2M"],
    ["~s", 1_234_567, "1.23M", "1,23M"],
    [",.2f", 1234.5, "1,234.50", "1.234,50"],
    [".1f", 1234.5, "1234.5", "1234,5"],
    [".1%", 0.125, "12.5%", "12,5\u00a0%"],
    [".2e", 1234, "1.23E3", "1,23E3"],
    ["#x", 12, "12", "12"],
  ])("writes %s bounds", (format, value, english, spanish) => {
    const unit = { width: 50_000 };
    expect(formatBound(value, format, unit, "en-US")).toBe(english);
    expect(formatBound(value, format, unit, "es-ES")).toBe(spanish);
  });

  it("labels ranges, starts and ends", () => {
    const bands = [{ category: "a", start: 0, end: 50_000 }];
    expect(bandLabels(bands, "auto", "range", "en-US")[0]!.label).toBe("0–50k");
    expect(bandLabels(bands, "auto", "start", "en-US")[0]!.label).toBe("0");
    expect(bandLabels(bands, "auto", "end", "en-US")[0]!.label).toBe("50k");
  });

  // Bins of 326.85 from 1.05: the first one once read "0k–0.3k".
  const amounts = Array.from({ length: 32 }, (_, index) => ({
    category: String(index),
    start: 1.05 + 326.85 * index,
    end: 1.05 + 326.85 * (index + 1),
  }));

  it.each(["auto", "~s"])("never writes a bound that is not zero as zero (%s)", (format) => {
    for (const locale of ["en-US", "es-ES"] as const) {
      for (const bands of [amounts, [{ category: "a", start: 0.004, end: 0.0045 }], [{ category: "b", start: -2e-15, end: 1e-15 }]]) {
        const unit = bandUnit(bands.map(({ start, end }) => [start, end]));
        for (const { start, end } of bands) {
          for (const bound of [start, end]) {
            const text = formatBound(bound, format, unit, locale);
            expect(/^-?0([.,]0*)?[kMGT]?$/.test(text), `${bound} reads ${text}`).toBe(false);
          }
        }
      }
    }
    expect(bandLabels(amounts, format, "range", "en-US")[0]!.label).toBe(format === "auto" ? "1–328" : "1.05–328");
  });

  it.each(["auto", "~s"])("tells every band's bounds apart (%s)", (format) => {
    const cases = [
      amounts,
      Array.from({ length: 24 }, (_, index) => ({ category: String(index), start: 1_000_000 + 0.5 * index, end: 1_000_000 + 0.5 * (index + 1) })),
      Array.from({ length: 24 }, (_, index) => ({ category: String(index), start: 990 + index, end: 991 + index })),
    ];
    for (const bands of cases) {
      for (const binLabel of ["start", "end"] as const) {
        const labels = bandLabels(bands, format, binLabel, "es-ES").map(({ label }) => label);
        expect(new Set(labels).size, labels.join(" ")).toBe(bands.length);
      }
    }
  });

  it("moves a bound that rounds to a thousand of its unit into the next", () => {
    expect(formatBound(999_999.7, "auto", { width: 100_000 }, "en-US")).toBe("1M");
  });
});
