import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../test/fakeShell";
import { createThemeChain, handleWindowDragMouseDown, startsWindowDrag, windowThemeFor } from "./window";

describe("window theme", () => {
  it.each([
    ["system", null],
    ["light", "light"],
    ["dark", "dark"],
  ] as const)("%s asks the window for %s", (theme, expected) => {
    expect(windowThemeFor(theme)).toBe(expected);
  });

  it("applies changes in order and logs a failure without stopping", async () => {
    const seen: unknown[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const apply = createThemeChain(async (theme) => {
      await new Promise((resolve) => setTimeout(resolve, theme === "dark" ? 5 : 0));
      if (theme === "light") throw new Error("refused");
      seen.push(theme);
    });
    await Promise.all([apply("dark"), apply("light"), apply("system")]);
    expect(seen).toEqual(["dark", null]);
    expect(error).toHaveBeenCalledWith("Window appearance:", expect.any(Error));
  });
});

describe("window dragging", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  const header = () => {
    document.body.innerHTML = `
      <div class="mv-app-header" id="header">
        <div class="mv-brand" id="brand"><strong id="name">murvanto</strong></div>
        <button id="button"><span id="glyph">⚙</span></button>
        <input id="input" /><select id="select"></select><a id="link">x</a>
        <details><summary id="summary">s</summary></details>
      </div>
      <div id="outside"></div>`;
    return (id: string) => document.getElementById(id);
  };

  it.each([
    ["the header's empty space", "header", 0, true],
    ["text inside the brand", "name", 0, true],
    ["a button", "button", 0, false],
    ["the glyph inside a button", "glyph", 0, false],
    ["an input", "input", 0, false],
    ["a select", "select", 0, false],
    ["a link", "link", 0, false],
    ["a summary", "summary", 0, false],
    ["outside the header", "outside", 0, false],
    ["the header with the secondary button", "header", 2, false],
  ])("a press on %s drags: %s", (_name, id, button, expected) => {
    const find = header();
    expect(startsWindowDrag(find(id), button)).toBe(expected);
  });

  it("asks the window to start dragging only inside the application window", async () => {
    const find = header();
    const preventDefault = vi.fn();
    handleWindowDragMouseDown({ target: find("header"), button: 0, preventDefault });
    expect(preventDefault).not.toHaveBeenCalled(); // no window: nothing happens
    const shell = installFakeShell();
    shell.handle("shell:start_dragging", () => null);
    handleWindowDragMouseDown({ target: find("header"), button: 0, preventDefault });
    handleWindowDragMouseDown({ target: find("button"), button: 0, preventDefault });
    expect(preventDefault).toHaveBeenCalledTimes(1);
    expect(shell.commands()).toEqual(["shell:start_dragging"]);
    shell.remove();
  });
});
