import { describe, expect, it } from "vitest";
import { formatBytes, formatMegabytes } from "./formatBytes";

describe("formatBytes", () => {
  it.each([
    [0, "es-ES", "0 B"],
    [1023, "en-US", "1023 B"],
    [1024, "en-US", "1 KB"],
    [1536, "es-ES", "1,5 KB"],
    [1536, "en-US", "1.5 KB"],
    [1024 * 1024 - 1, "en-US", "1,024 KB"],
    [1024 * 1024, "en-US", "1 MB"],
    [5.25 * 1024 ** 3, "en-US", "5.3 GB"],
    [3 * 1024 ** 4, "en-US", "3,072 GB"],
  ])("%d bytes in %s read %s", (bytes, locale, expected) => {
    expect(formatBytes(bytes, locale)).toBe(expected);
  });

  it("gives a tab's cache always in megabytes", () => {
    expect(formatMegabytes(512 * 1024, "es-ES")).toBe("0,5 MB");
    expect(formatMegabytes(3 * 1024 ** 3, "en-US")).toBe("3,072 MB");
  });
});
