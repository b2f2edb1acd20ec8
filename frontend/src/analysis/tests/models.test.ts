import { describe, expect, it } from "vitest";
import type { Column, ModelEntry } from "../../api/types";
import { DEFAULT_MODELS, defaultModel, initialScope, mergeModelRefresh, modeProviders, providerOfModel } from "../models";

const columns = (count: number): Column[] =>
  Array.from({ length: count }, (_, index) => ({ id: `c${index}`, name: `C${index}`, dataType: "VARCHAR", kind: "text" }));

describe("mode defaults", () => {
  it.each([
    ["classify", ["brisq", "gemini"], "brisq-latest"],
    ["filter", ["gemini"], "gemini-3.8-flash"],
    ["cast", [], "gemini-3.8-flash"],
  ] as const)("%s asks %j and starts on %s", (kind, providers, model) => {
    expect(modeProviders(kind)).toEqual(providers);
    expect(defaultModel(kind)).toBe(model);
  });

  it.each([
    ["brisq-latest", "brisq"],
    ["brisq-large", "brisq"],
    ["gemini-3.8-flash", "gemini"],
    ["brisqlatest", "gemini"],
    ["", "gemini"],
  ] as const)("the model %j belongs to %s", (model, provider) => {
    expect(providerOfModel(model)).toBe(provider);
  });

  it("lists Brisq first, then the Gemini Flash models", () => {
    expect(DEFAULT_MODELS.map((entry) => entry.id)).toEqual([
      "brisq-latest",
      "gemini-3.8-flash",
      "gemini-3.7-flash",
      "gemini-3.6-flash",
      "gemini-3.5-flash",
      "gemini-3.5-flash-lite",
      "gemini-3.1-flash-lite",
      "gemini-3-flash-preview",
    ]);
  });

  it.each([
    [300, 128],
    [128, 128],
    [5, 5],
    [0, 0],
  ])("a dataset of %i columns starts with a scope of %i", (count, expected) => {
    const scope = initialScope(columns(count));
    expect(scope).toHaveLength(expected);
    expect(scope.slice(0, 2)).toEqual(columns(count).slice(0, 2).map((column) => column.id));
  });
});

describe("mergeModelRefresh", () => {
  const gemini = (id: string): ModelEntry => ({ id, provider: "gemini" });
  const brisq = (id: string): ModelEntry => ({ id, provider: "brisq" });

  it("changes nothing when no list came back", () => {
    expect(mergeModelRefresh(DEFAULT_MODELS, "gemini-3.8-flash", { asked: ["gemini"], answers: [null] }, "es-ES")).toBeNull();
    expect(mergeModelRefresh(DEFAULT_MODELS, "gemini-3.8-flash", { asked: ["gemini"], answers: [[]] }, "es-ES")).toBeNull();
  });

  it("keeps the lists of providers not asked and sorts Brisq first, ids descending", () => {
    const outcome = mergeModelRefresh(
      DEFAULT_MODELS,
      "brisq-latest",
      { asked: ["gemini"], answers: [[gemini("gemini-2.5-flash-lite"), gemini("gemini-2.5-flash"), gemini("gemini-9-flash")]] },
      "es-ES",
    );
    expect(outcome?.models.map((entry) => entry.id)).toEqual(["brisq-latest", "gemini-9-flash", "gemini-2.5-flash-lite", "gemini-2.5-flash"]);
    expect(outcome?.model).toBe("brisq-latest");
    expect(outcome?.clearResults).toBe(false);
  });

  it.each([
    ["the chosen Gemini model is missing: the first Gemini answer", "gemini-3.8-flash", [[brisq("brisq-large")], [gemini("gemini-2.5-flash")]], "gemini-2.5-flash", true],
    ["the chosen model is still listed", "gemini-2.5-flash", [[brisq("brisq-large")], [gemini("gemini-2.5-flash")]], "gemini-2.5-flash", false],
    ["the chosen provider failed: the first fetched entry", "gemini-3.8-flash", [[brisq("brisq-large")], null], "brisq-large", true],
    ["a Brisq model missing from Brisq's list", "brisq-latest", [[brisq("brisq-large"), brisq("brisq-small")], null], "brisq-large", true],
  ] as const)("%s", (_name, model, answers, expected, cleared) => {
    const outcome = mergeModelRefresh(DEFAULT_MODELS, model, { asked: ["brisq", "gemini"], answers: answers as never }, "es-ES");
    expect(outcome?.model).toBe(expected);
    expect(outcome?.clearResults).toBe(cleared);
  });

  it("a failed provider keeps none of its old entries but the others' lists apply", () => {
    const outcome = mergeModelRefresh(DEFAULT_MODELS, "brisq-latest", { asked: ["brisq", "gemini"], answers: [null, [gemini("gemini-x")]] }, "es-ES");
    expect(outcome?.models).toEqual([gemini("gemini-x")]);
    expect(outcome?.model).toBe("gemini-x");
  });
});
