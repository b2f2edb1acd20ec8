import { act } from "react";
import { describe, expect, it } from "vitest";
import { setPreferences } from "../../preferences/preferences";
import { container, mountEachTest, root } from "../../test/root";
import { defaultPlotConfig } from "../model/config";
import { ResultInfo } from "../workspace/ResultInfo";
import { answer, COLUMNS } from "./fixtures";

mountEachTest();

describe("ResultInfo", () => {
  it.each([
    ["es", "bar", 1, "1 grupo"],
    ["es", "bar", 2, "2 grupos"],
    ["en", "bar", 1, "1 group"],
    ["en", "bar", 3, "3 groups"],
    ["es", "scatter", 1, "1 punto"],
    ["en", "scatter", 1, "1 point"],
    ["en", "scatter", 2, "2 points"],
  ] as const)("counts groups and points in %s for a %s chart of %i", async (language, kind, count, expected) => {
    setPreferences({ language });
    const rows = Array.from({ length: count }, (_, index) => ({ d0: `C${index}`, m0: "1" }));
    await act(async () => root.render(<ResultInfo config={defaultPlotConfig(kind, COLUMNS)} result={answer(rows)} />));
    const line = container.querySelector(".mv-plot-result-info")!.textContent!;
    expect(line).toContain(` · ${expected}`);
    expect(line).not.toMatch(new RegExp(`${expected}s`));
  });
});
