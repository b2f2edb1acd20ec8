import { describe, expect, it } from "vitest";
import type { Definition } from "../../../api/types";
import {
  columnLabel,
  formatChoices,
  highestLevel,
  isEmptySqlRequest,
  isSqlRequest,
  parseChoices,
  parseLevels,
  previewRows,
  setInputColumns,
  setQuestionType,
  setWebSearch,
  switchProvider,
} from "../definitionEdits";

const base: Definition = {
  id: "e1",
  name: "Sector",
  provider: "gemini",
  model: "gemini-3.8-flash",
  prompt: "Clasifica",
  inputColumns: ["desc"],
  outputColumn: "e1_out",
  outputKind: "text",
  dependsOn: [],
  revision: 0,
  options: { webSearch: true, choices: { a: "" } },
};

describe("switchProvider", () => {
  it.each([
    ["text", "numeric", "tarq"],
    ["numeric", "numeric", "tarq"],
    ["categorical", "categorical", "choice"],
    ["boolean", "boolean", "tarq"],
  ] as const)("to Brisq, a %s definition becomes %s with type %s", (kind, outputKind, questionType) => {
    const switched = switchProvider({ ...base, outputKind: kind }, "brisq");
    expect(switched).toMatchObject({ provider: "brisq", model: "brisq-latest", outputKind });
    expect(switched.options).toEqual({ webSearch: false, questionType, threshold: 0.5, choices: { a: "" } });
  });

  it("to Gemini, clears the question type and keeps the other options", () => {
    const brisq = switchProvider(base, "brisq");
    const back = switchProvider({ ...brisq, model: "brisq-large" }, "gemini");
    expect(back).toMatchObject({ provider: "gemini", model: "gemini-3.8-flash", outputKind: "numeric" });
    expect(back.options).toEqual({ webSearch: false, questionType: null, threshold: 0.5, choices: { a: "" } });
  });
});

describe("Brisq options", () => {
  it.each([
    ["choice", "categorical"],
    ["score", "numeric"],
    ["tarq", "numeric"],
  ] as const)("decision type %s gives output kind %s", (questionType, outputKind) => {
    const changed = setQuestionType({ ...base, outputKind: "boolean" }, questionType);
    expect(changed.outputKind).toBe(outputKind);
    expect(changed.options?.questionType).toBe(questionType);
  });

  it.each([
    ["a label with a description, a label alone and an empty line", "Alta: más de 10\nBaja\n\n", { Alta: "más de 10", Baja: "" }],
    ["a colon inside the description", "Web: ver: https://x", { Web: "ver: https://x" }],
    ["a repeated label keeps the later line", "A: uno\nB\n A : dos ", { A: "dos", B: "" }],
    ["blank lines only", " \n\n", {}],
  ])("choices typed as %s", (_name, text, expected) => {
    expect(parseChoices(text)).toEqual(expected);
  });

  it("shows stored choices one per line, a colon only with a description", () => {
    expect(formatChoices({ Alta: "más de 10", Baja: "" })).toBe("Alta: más de 10\nBaja");
    expect(formatChoices(undefined)).toBe("");
  });

  it.each([
    ["three lines with an empty middle one", "baja\n\nalta", ["baja", "", "alta"], 2],
    ["one line", "única", ["única"], 0],
    ["nothing", "", [""], 0],
  ])("levels typed as %s", (_name, text, levels, highest) => {
    expect(parseLevels(text)).toEqual(levels);
    expect(highestLevel(parseLevels(text))).toBe(highest);
  });

  it("has 0 as the highest level without levels", () => {
    expect(highestLevel([])).toBe(0);
    expect(highestLevel(undefined)).toBe(0);
  });
});

describe("other edits", () => {
  it("web search also resets the model", () => {
    const changed = setWebSearch({ ...base, model: "gemini-other" }, false);
    expect(changed.model).toBe("gemini-3.8-flash");
    expect(changed.options?.webSearch).toBe(false);
  });

  it("input columns recompute the prerequisites from the saved definitions", () => {
    const saved: Definition[] = [
      { ...base, id: "p1", outputColumn: "p1_out" },
      { ...base, id: "p2", outputColumn: "p2_out" },
    ];
    const first = setInputColumns({ ...base, dependsOn: ["old"] }, ["desc", "p2_out"], saved);
    expect(first).toMatchObject({ inputColumns: ["desc", "p2_out"], dependsOn: ["p2"] });
    expect(setInputColumns(first, ["p1_out"], saved).dependsOn).toEqual(["p1"]);
  });
});

describe("requests and scope", () => {
  it.each([
    ["SQL: precio * 2", true, false],
    ["  sql:precio", true, false],
    ["Sql:", true, true],
    ["sql:   ", true, true],
    ["SQL precio", false, false],
    ["Clasifica", false, false],
  ])("%j is an SQL request: %s, empty: %s", (request, sql, empty) => {
    expect(isSqlRequest(request)).toBe(sql);
    expect(isEmptySqlRequest(request)).toBe(empty);
  });

  it("previews the first three distinct rows", () => {
    expect(previewRows(["a", "b", "a", "c", "d", "e"])).toEqual(["a", "b", "c"]);
    expect(previewRows([])).toEqual([]);
  });

  it("names a column by the dataset, then by a definition's result, then by its id", () => {
    const columns = [{ id: "c1", name: "Precio", dataType: "DOUBLE", kind: "numeric" as const }];
    expect(columnLabel("c1", columns, [base])).toBe("Precio");
    expect(columnLabel("e1_out", columns, [base])).toBe("Sector");
    expect(columnLabel("zz", columns, [base])).toBe("zz");
  });
});
