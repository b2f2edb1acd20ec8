import { describe, expect, it } from "vitest";
import type { Column, DatasetInfo } from "../../api/types";
import type { DatasetTab } from "../../tabs/types";
import {
  aliasOf,
  queryFailureText,
  chosenTables,
  geminiModelIds,
  joinTemplate,
  preparationKey,
  quoteIdentifier,
  tabAliases,
  toggleChosen,
  toSources,
} from "../sources";

const tab = (key: string): DatasetTab => ({ key, path: `/data/${key}.csv`, name: `${key}.csv` });
const tabs = ["A", "B", "C"].map(tab);

const dataset = (id: string, columnIds: string[]): DatasetInfo => ({
  id,
  name: id,
  sourcePath: `/data/${id}.csv`,
  columns: columnIds.map((columnId): Column => ({ id: columnId, name: columnId, dataType: "VARCHAR", kind: "text" })),
  rowCount: 1,
  revision: "r",
  typeOverrides: {},
});

describe("aliases and choice", () => {
  it("names the tabs by their place in the tab list", () => {
    expect([0, 1, 9].map(aliasOf)).toEqual(["t1", "t2", "t10"]);
    expect([...tabAliases(tabs)]).toEqual([
      ["A", "t1"],
      ["B", "t2"],
      ["C", "t3"],
    ]);
  });

  it.each<[string, string[]]>([
    ["all chosen", ["A", "B", "C"]],
    ["an earlier tab unticked", ["B", "C"]],
    ["ticked in another order", ["C", "B"]],
    ["only the last", ["C"]],
  ])("keeps each tab's own alias whatever is chosen (%s)", (_name, chosen) => {
    const aliases = tabAliases(tabs);
    for (const { tab: table, alias } of chosenTables(tabs, chosen, aliases)) expect(alias).toBe(aliases.get(table.key));
    expect(chosenTables(tabs, chosen, aliases).map(({ tab: table }) => table.key)).toEqual(
      tabs.map(({ key }) => key).filter((key) => chosen.includes(key)),
    );
  });

  it("keeps the aliases it gave and numbers a tab that appears later after the last one", () => {
    const first = tabAliases(tabs);
    const later = tabAliases([tab("D"), tabs[0], tabs[2]], first);
    expect([...later]).toEqual([
      ["A", "t1"],
      ["B", "t2"],
      ["C", "t3"],
      ["D", "t4"],
    ]);
  });

  it.each([
    [["A", "B", "C"], "B", ["A", "C"]],
    [["A", "C"], "B", ["A", "C", "B"]],
    [[], "A", ["A"]],
  ])("toggling %j with %s gives %j", (chosen, key, expected) => {
    expect(toggleChosen(chosen, key)).toEqual(expected);
  });

  it("unticking and ticking a tab again keeps its alias and its place in the sources", () => {
    const chosen = toggleChosen(toggleChosen(["B", "C"], "B"), "B");
    const opened = new Map([
      ["B", dataset("ds_b", [])],
      ["C", dataset("ds_c", [])],
    ]);
    expect(toSources(chosenTables(tabs, chosen), opened)).toEqual([
      { datasetId: "ds_b", alias: "t2" },
      { datasetId: "ds_c", alias: "t3" },
    ]);
  });
});

describe("query failures", () => {
  it.each([
    [
      'Referenced column "nope" not found in FROM clause!\nCandidate bindings: "name"\n\nLINE 4: WHERE nope = 1\n              ^',
      'Referenced column "nope" not found in FROM clause!\nCandidate bindings: "name"',
    ],
    [
      'Table with name t2 does not exist!\nDid you mean "t1"?\n\nLINE 3: FROM t2\n             ^\nTable with name t2 does not exist!\nDid you mean "t1"?\n\nLINE 3: FROM t2\n             ^',
      'Table with name t2 does not exist!\nDid you mean "t1"?',
    ],
    ["Solo se admiten consultas SELECT o WITH.", "Solo se admiten consultas SELECT o WITH."],
  ])("shows the message without the quoted statement (%#)", (text, shown) => {
    expect(queryFailureText(text)).toBe(shown);
  });
});

describe("join template", () => {
  const opened = (entries: Array<[string, string[]]>) =>
    new Map(entries.map(([key, columns]) => [key, dataset(`ds_${key}`, columns)]));

  it.each<[string, string[], Array<[string, string[]]>, string]>([
    ["no table", [], [], ""],
    ["one table", ["A"], [], "SELECT * FROM t1\nLIMIT 1000"],
    [
      "two tables whose columns are not known yet",
      ["A", "B"],
      [],
      'SELECT a.*, b.*\nFROM t1 AS a\nLEFT JOIN t2 AS b ON a."id" = b."id"',
    ],
    [
      "the first column of the first table that the second also has",
      ["A", "C"],
      [
        ["A", ["name", "customer", "city"]],
        ["C", ["city", "customer"]],
      ],
      'SELECT a.*, b.*\nFROM t1 AS a\nLEFT JOIN t3 AS b ON a."customer" = b."customer"',
    ],
    [
      "no shared column: each table's first",
      ["B", "C"],
      [
        ["B", ["order", "total"]],
        ["C", ["client"]],
      ],
      'SELECT a.*, b.*\nFROM t2 AS a\nLEFT JOIN t3 AS b ON a."order" = b."client"',
    ],
    [
      "only the first table known",
      ["A", "B"],
      [["A", ["k"]]],
      'SELECT a.*, b.*\nFROM t1 AS a\nLEFT JOIN t2 AS b ON a."k" = b."id"',
    ],
    [
      "a quote inside a column id is doubled",
      ["A", "B"],
      [
        ["A", ['say "hi"']],
        ["B", ['say "hi"']],
      ],
      'SELECT a.*, b.*\nFROM t1 AS a\nLEFT JOIN t2 AS b ON a."say ""hi""" = b."say ""hi"""',
    ],
    [
      "only the first two chosen tables count",
      ["A", "B", "C"],
      [
        ["A", ["x"]],
        ["B", ["x"]],
        ["C", ["x"]],
      ],
      'SELECT a.*, b.*\nFROM t1 AS a\nLEFT JOIN t2 AS b ON a."x" = b."x"',
    ],
  ])("%s", (_name, chosen, known, expected) => {
    expect(joinTemplate(chosenTables(tabs, chosen), opened(known))).toBe(expected);
  });

  it("quotes identifiers the SQL way", () => {
    expect(quoteIdentifier('a"b')).toBe('"a""b"');
  });
});

describe("model list and preparation key", () => {
  it.each([
    [["gemini-2.5-flash", "brisq-large", "gemini-2.5-flash", "gemini-pro"], ["gemini-2.5-flash", "gemini-pro"]],
    [["brisq-large", "models/gemini"], []],
    [[], []],
  ])("Gemini models of %j", (ids, expected) => {
    expect(geminiModelIds(ids.map((id) => ({ id, provider: "gemini" as const })))).toEqual(expected);
  });

  it("changes with the question, the model and the chosen tables", () => {
    const base = preparationKey("q", "m", ["A"]);
    expect(preparationKey("q", "m", ["A"])).toBe(base);
    expect(preparationKey("q ", "m", ["A"])).not.toBe(base);
    expect(preparationKey("q", "n", ["A"])).not.toBe(base);
    expect(preparationKey("q", "m", ["A", "B"])).not.toBe(base);
  });
});
