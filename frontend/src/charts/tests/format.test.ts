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
  it("chooses the unit and precision from the bounds", () => {
    expect(bandUnit([[0, 50_000], [1_150_000, 1_200_000]])).toEqual({ divisor: 1e6, letter: "M", precision: 2 });
    expect(bandUnit([[0, 0.25]])).toEqual({ divisor: 1, letter: "", precision: 1 });
    expect(bandUnit([])).toEqual({ divisor: 1, letter: "", precision: 0 });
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
    const unit = { divisor: 1e6, letter: "M", precision: 2 };
    expect(formatBound(value, format, unit, "en-US")).toBe(english);
    expect(formatBound(value, format, unit, "es-ES")).toBe(spanish);
  });

  it("labels ranges, starts and ends", () => {
    const bands = [{ category: "a", start: 0, end: 50_000 }];
    expect(bandLabels(bands, "auto", "range", "en-US")[0]!.label).toBe("0k–50k");
    expect(bandLabels(bands, "auto", "start", "en-US")[0]!.label).toBe("0k");
    expect(bandLabels(bands, "auto", "end", "en-US")[0]!.label).toBe("50k");
  });
});
