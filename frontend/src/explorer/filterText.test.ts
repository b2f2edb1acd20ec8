import { describe, expect, it } from "vitest";
import { dateRangeText } from "./filterText";

describe("a date filter's range", () => {
  // Times of day, whose bounds stand on 1970-01-01: the time alone.
  it.each<[string, string | null, string | null, string]>([
    ["a bin of times", "1970-01-01T10:00:00.000Z", "1970-01-01T10:30:00.000Z", "10:00 – 10:30"],
    ["the whole day", "1970-01-01T00:00:00.000Z", "1970-01-01T23:59:59.999Z", "00:00 – 23:59"],
    ["one minute", "1970-01-01T10:00:05.000Z", "1970-01-01T10:00:45.500Z", "10:00:05 – 10:00:45"],
    ["one second", "1970-01-01T10:00:05.100Z", "1970-01-01T10:00:05.600Z", "10:00:05.100 – 10:00:05.600"],
    ["an open end", "1970-01-01T10:00:05.000Z", null, "10:00 – …"],
  ])("of times of day: %s", (_label, start, end, text) => {
    expect(dateRangeText(start, end, true)).toBe(text);
  });

  it.each<[string, string | null, string | null, string]>([
    ["whole days", "2023-02-05", "2023-02-07T23:59:59.999Z", "2023-02-05 – 2023-02-07"],
    ["whole days written at midnight", "2023-02-05T00:00:00.000Z", "2023-02-07T23:59:59.999999Z", "2023-02-05 – 2023-02-07"],
    // A bar of a timestamp histogram: the minute tells its ends apart.
    ["a bin of times", "2023-02-05T13:43:48.750Z", "2023-02-06T02:10:11.250Z", "2023-02-05 13:43 – 2023-02-06 02:10"],
    ["one whole day and one time", "2023-02-05", "2023-02-06T02:10:11.250Z", "2023-02-05 – 2023-02-06 02:10"],
    ["an end at midnight", "2014-01-30", "2014-03-02T00:00:00.000Z", "2014-01-30 – 2014-03-02 00:00"],
    // Within one minute, the seconds; within one second, the milliseconds.
    ["one minute", "2023-02-05T13:43:08.750Z", "2023-02-05T13:43:59.000Z", "2023-02-05 13:43:08 – 2023-02-05 13:43:59"],
    ["one second", "2023-02-05T13:43:48.25Z", "2023-02-05T13:43:48.750Z", "2023-02-05 13:43:48.250 – 2023-02-05 13:43:48.750"],
    // A minute that reads as a whole day's edge.
    ["a start just after midnight", "2023-02-05T00:00:30.000Z", "2023-02-06T12:00:00Z", "2023-02-05 00:00:30 – 2023-02-06 12:00"],
    ["an end just before midnight", "2023-02-05T06:00:00Z", "2023-02-07T23:59:59.000Z", "2023-02-05 06:00 – 2023-02-07 23:59:59"],
    ["an end at 23:59 sharp", "2023-02-05T06:00:00Z", "2023-02-07T23:59:00Z", "2023-02-05 06:00 – 2023-02-07 23:59:00"],
    ["a start at midnight with a fraction", "2023-02-05T00:00:00.5Z", null, "2023-02-05 00:00:00 – …"],
    // Open ends, offsets read in UTC, texts the backend would not read.
    ["no start", null, "2023-02-05T13:43:48.750Z", "… – 2023-02-05 13:43"],
    ["no bounds", null, null, "… – …"],
    ["an offset", "2014-01-30T01:00:00+02:00", null, "2014-01-29 23:00 – …"],
    ["a zero offset", "2014-01-30 16:22:05+00", "2014-01-30 16:22:05.5 +00:00", "2014-01-30 16:22:05.000 – 2014-01-30 16:22:05.500"],
    ["a text as written", "last week", "2014-01-30T16:22:00Z", "last week – 2014-01-30 16:22"],
  ])("%s", (_label, start, end, text) => {
    expect(dateRangeText(start, end)).toBe(text);
  });
});
