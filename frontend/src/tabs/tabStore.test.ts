import { describe, expect, it } from "vitest";
import {
  initialDialogPath,
  isLocalSource,
  lastPathComponent,
  mergeTabs,
  parseStoredActive,
  parseStoredTabs,
  serializeTabs,
  tabKey,
} from "./tabStore";
import type { DatasetTab } from "./types";

describe("tab keys and paths", () => {
  it("writes the key as the JSON pair of path and sheet", () => {
    expect(tabKey("/d/a.csv")).toBe('["/d/a.csv",null]');
    expect(tabKey("/d/b.xlsx", "Hoja 1")).toBe('["/d/b.xlsx","Hoja 1"]');
    expect(lastPathComponent("C:\\x\\y.csv")).toBe("y.csv");
    expect(lastPathComponent("/x/y/z.parquet")).toBe("z.parquet");
  });

  it.each([
    ["/home/u/data.csv", true],
    ["https://example.org/x.parquet", false],
    ["HTTP://example.org/x.parquet", false],
    ["httpx://example.org", true],
    ["/home/u/.local/share/app/remote-sources/source-ab12/x.parquet", false],
    ["C:\\Users\\u\\Remote-Sources\\Source-1\\x.csv", false],
    ["/home/u/remote-sources/mine/x.csv", true],
    ["/home/u/remote-sources-old/source-1/x.csv", true],
  ])("%s is local: %s", (path, local) => {
    expect(isLocalSource(path)).toBe(local);
  });
});

describe("stored tab list", () => {
  const valid = (index: number) => ({ key: "ignored", path: `/d/${index}.csv`, name: `${index}.csv` });

  it.each<[string, string | null, number]>([
    ["missing key", null, 0],
    ["corrupt text", "[{", 0],
    ["not an array", '{"path":"/a"}', 0],
    ["250 valid entries", JSON.stringify(Array.from({ length: 250 }, (_, index) => valid(index))), 200],
    [
      "bad entries dropped",
      JSON.stringify([valid(1), { path: "/x", name: 3 }, { path: "/y", name: "y", sheet: null }, "text", null, { path: "/z", name: "z", sheet: "S" }]),
      2,
    ],
  ])("%s", (_label, text, count) => {
    expect(parseStoredTabs(text)).toHaveLength(count);
  });

  it("rebuilds keys, keeps sheets and writes every tab back without datasets", () => {
    const tabs = parseStoredTabs(JSON.stringify([{ key: "x", path: "/b.xlsx", sheet: "S", name: "b.xlsx" }, valid(1), valid(1)]));
    expect(tabs).toEqual([
      { key: tabKey("/b.xlsx", "S"), path: "/b.xlsx", sheet: "S", name: "b.xlsx" },
      { key: tabKey("/d/1.csv"), path: "/d/1.csv", name: "1.csv" },
    ]);
    const many: DatasetTab[] = Array.from({ length: 250 }, (_, index) => ({ key: tabKey(`/${index}`), path: `/${index}`, name: "n" }));
    expect(JSON.parse(serializeTabs(many))).toHaveLength(250);
    expect(serializeTabs([{ ...tabs[1], dataset: {} as never }])).toBe(
      JSON.stringify([{ key: tabKey("/d/1.csv"), path: "/d/1.csv", name: "1.csv" }]),
    );
  });
});

describe("stored active record", () => {
  it.each([
    [null, { state: "none" }],
    ["null", { state: "closed" }],
    ['{"path":"/a.csv"}', { state: "record", record: { path: "/a.csv" } }],
    ['{"path":"/a.xlsx","sheet":"S"}', { state: "record", record: { path: "/a.xlsx", sheet: "S" } }],
    ['{"path":"/a.xlsx","sheet":null}', { state: "none" }],
    ['{"path":3}', { state: "none" }],
    ["[1]", { state: "none" }],
    ["{", { state: "none" }],
  ])("%s reads as %j", (text, expected) => {
    expect(parseStoredActive(text)).toEqual(expected);
  });
});

describe("merging tabs", () => {
  const dataset = { id: "d" } as never;
  it("appends new keys, updates present ones in place and keeps a known dataset", () => {
    const a: DatasetTab = { key: "a", path: "/a", name: "a", dataset };
    const b: DatasetTab = { key: "b", path: "/b", name: "b" };
    const merged = mergeTabs([a, b], [{ key: "c", path: "/c", name: "c" }, { key: "a", path: "/a", name: "renamed" }]);
    expect(merged.map((tab) => [tab.key, tab.name])).toEqual([
      ["a", "renamed"],
      ["b", "b"],
      ["c", "c"],
    ]);
    expect(merged[0].dataset).toBe(dataset);
  });
});

describe("dialog default path", () => {
  const remote = "/s/remote-sources/source-1/x.parquet";
  const tabs: DatasetTab[] = [
    { key: "1", path: "/local/first.csv", name: "first" },
    { key: "2", path: remote, name: "x" },
  ];
  it.each<[string, string | null, ReturnType<typeof parseStoredActive>, DatasetTab[], string | null]>([
    ["the last opened file", "/l/last.csv", { state: "record", record: { path: "/l/active.csv" } }, tabs, "/l/last.csv"],
    ["the active record when the last file is remote", remote, { state: "record", record: { path: "/l/active.csv" } }, tabs, "/l/active.csv"],
    ["the last local tab", null, { state: "closed" }, tabs, "/local/first.csv"],
    ["nothing", remote, { state: "record", record: { path: "https://x/y.csv" } }, [tabs[1]], null],
  ])("falls back to %s", (_label, last, active, list, expected) => {
    expect(initialDialogPath(last, active, list)).toBe(expected);
  });
});
