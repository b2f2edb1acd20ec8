import { afterEach, describe, expect, it, vi } from "vitest";

import { answerAddress, invoke } from "./bridge";

type Posted = (message: string) => Promise<unknown>;

function answerWith(post: Posted): void {
  (window as unknown as { webkit?: unknown }).webkit = { messageHandlers: { ipc: { postMessage: post } } };
}

// The window's way: the result's JSON text is kept under the call's answer
// name, the call settles without a value, the page fetches the text.
function keepAnswers(texts: (cmd: string) => string): { fetched: string[]; posted: Record<string, unknown>[] } {
  const kept = new Map<string, string>();
  const fetched: string[] = [];
  const posted: Record<string, unknown>[] = [];
  answerWith(async (message) => {
    const parsed = JSON.parse(message) as { cmd: string; answer: string };
    posted.push(parsed);
    kept.set(answerAddress(parsed.answer), texts(parsed.cmd));
    return undefined;
  });
  vi.stubGlobal("fetch", async (address: string) => {
    fetched.push(address);
    const text = kept.get(address);
    kept.delete(address);
    if (text === undefined) throw new TypeError("Load failed");
    return new Response(text, { status: 200 });
  });
  return { fetched, posted };
}

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
  vi.unstubAllGlobals();
});

describe("invoke", () => {
  it("fetches the answer's JSON text from the window, keeping the members in the order written", async () => {
    const { fetched, posted } = keepAnswers(() => '{"zeta":1,"alpha":{"kind":"numeric","column":"c"},"mid":null}');
    const value = await invoke<Record<string, { kind: string }>>("get_dataset", { datasetId: "d" });
    expect(Object.keys(value)).toEqual(["zeta", "alpha", "mid"]);
    expect(Object.keys(value.alpha)).toEqual(["kind", "column"]);
    expect(posted).toHaveLength(1);
    expect(posted[0].cmd).toBe("get_dataset");
    expect(posted[0].args).toEqual({ datasetId: "d" });
    expect(fetched).toEqual([answerAddress(posted[0].answer as string)]);
  });

  it("answers texts, numbers and null as themselves", async () => {
    for (const [text, expected] of [
      ['"/tmp/a.csv"', "/tmp/a.csv"],
      ["3", 3],
      ["null", null],
      ["false", false],
    ] as const) {
      keepAnswers(() => text);
      expect(await invoke("export_dataset", {})).toEqual(expected);
    }
  });

  it("gives every call an answer name of its own, of the form the window takes", async () => {
    const { posted } = keepAnswers(() => "null");
    await Promise.all([invoke("a"), invoke("b"), invoke("c")]);
    const names = posted.map((message) => message.answer as string);
    expect(new Set(names).size).toBe(3);
    for (const name of names) expect(name).toMatch(/^[A-Za-z0-9_.-]{1,100}$/);
  });

  it("rejects with the window's sentence", async () => {
    answerWith(async () => {
      throw new Error("Proveedor no compatible");
    });
    await expect(invoke("has_provider_key", { provider: "x" })).rejects.toBe("Proveedor no compatible");
  });

  it("rejects when the answer cannot be fetched", async () => {
    keepAnswers(() => "1");
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Load failed");
    });
    await expect(invoke("query_page", {})).rejects.toBe("the answer of query_page could not be read");
    vi.stubGlobal("fetch", async () => new Response("", { status: 404 }));
    await expect(invoke("query_page", {})).rejects.toBe("the answer of query_page could not be read");
  });
});
