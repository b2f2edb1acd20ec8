import { afterEach, describe, expect, it } from "vitest";

import { invoke } from "./bridge";

type Posted = (message: string) => Promise<unknown>;

function answerWith(post: Posted): void {
  (window as unknown as { webkit?: unknown }).webkit = { messageHandlers: { ipc: { postMessage: post } } };
}

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("invoke", () => {
  it("reads the window's JSON text, keeping the members in the order written", async () => {
    answerWith(async () => '{"zeta":1,"alpha":{"kind":"numeric","column":"c"},"mid":null}');
    const value = await invoke<Record<string, { kind: string }>>("get_dataset", {});
    expect(Object.keys(value)).toEqual(["zeta", "alpha", "mid"]);
    expect(Object.keys(value.alpha)).toEqual(["kind", "column"]);
  });

  it("answers texts, numbers and null as themselves", async () => {
    for (const [text, expected] of [
      ['"/tmp/a.csv"', "/tmp/a.csv"],
      ["3", 3],
      ["null", null],
      ["false", false],
    ] as const) {
      answerWith(async () => text);
      expect(await invoke("export_dataset", {})).toEqual(expected);
    }
  });

  it("rejects with the window's sentence", async () => {
    answerWith(async () => {
      throw new Error("Proveedor no compatible");
    });
    await expect(invoke("has_provider_key", { provider: "x" })).rejects.toBe("Proveedor no compatible");
  });
});
