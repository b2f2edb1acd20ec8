// @vitest-environment node
import { timeFormatLocale } from "vega";
import { describe, expect, it } from "vitest";
import { ENGLISH_TIME_LOCALE, SPANISH_TIME_LOCALE, type ChartLocale } from "../locale";
import { utcFormatText } from "../timeText";

// A small seeded generator, so that a failure names instants that come back.
function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let mixed = state;
    mixed = Math.imul(mixed ^ (mixed >>> 15), mixed | 1);
    mixed ^= mixed + Math.imul(mixed ^ (mixed >>> 7), mixed | 61);
    return ((mixed ^ (mixed >>> 14)) >>> 0) / 4294967296;
  };
}

const FORMATS = [
  "%b %Y",
  "%d/%m/%y",
  "%d/%m %H:%M",
  "%Y",
  "%A, %e de %B de %Y",
  "%a %-d %b, %I:%M:%S.%L %p",
  "%x",
  "%X",
  "%c",
  "%j · %u · %w · %q",
  "%_m/%-m/%0e · 100%%",
  "Q%q %Y",
];

describe("dates written as the chart's axes write them", () => {
  it.each<[ChartLocale, typeof SPANISH_TIME_LOCALE]>([
    ["es-ES", SPANISH_TIME_LOCALE],
    ["en-US", ENGLISH_TIME_LOCALE],
  ])("match the charting library's own UTC formats in %s over generated instants", (locale, definition) => {
    const vegaLocale = timeFormatLocale(definition as never) as unknown as { utcFormat: (format: string) => (date: Date) => string };
    const random = seeded(53);
    // From 1901 to 2100, with any hour, minute, second and millisecond.
    const low = Date.UTC(1901, 0, 1);
    const high = Date.UTC(2100, 11, 31, 23, 59, 59, 999);
    const instants = [low, high, Date.UTC(2020, 1, 29), Date.UTC(2021, 0, 3, 12), Date.UTC(2021, 0, 3, 0)];
    for (let index = 0; index < 400; index += 1) instants.push(Math.floor(low + random() * (high - low)));
    for (const format of FORMATS) {
      const theirs = vegaLocale.utcFormat(format);
      for (const instant of instants) expect([format, instant, utcFormatText(instant, format, locale)]).toEqual([format, instant, theirs(new Date(instant))]);
    }
  });
});
