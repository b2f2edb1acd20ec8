import { describe, expect, it } from "vitest";
import { chartDictionary, dictionary, generalDictionary, prefixPairs } from "./dictionaries";
import { fillPlaceholders, translate } from "./translate";

describe("translate", () => {
  const cases: Array<[string, "es" | "en", string, Record<string, unknown> | undefined, string]> = [
    ["Spanish leaves the text alone", "es", "Claro", undefined, "Claro"],
    ["English uses the dictionary", "en", "Claro", undefined, "Light"],
    ["surrounding spaces stay", "en", "  Claro ", undefined, "  Light "],
    ["unknown text stays Spanish", "en", "Texto que nadie tradujo", undefined, "Texto que nadie tradujo"],
    [
      "a prefix keeps the backend's tail untranslated",
      "en",
      "No se pudo copiar: Abre primero el archivo de datos",
      undefined,
      "Could not copy: Abre primero el archivo de datos",
    ],
    ["the first matching prefix wins", "en", "Exportado: /tmp/x.csv", undefined, "Exported: /tmp/x.csv"],
    ["a prefix must begin the text", "en", "  Exportado: x", undefined, "  Exportado: x"],
    ["placeholders fill in Spanish", "es", "Fila {position} de {count}", { position: 2, count: 5 }, "Fila 2 de 5"],
    ["a missing parameter leaves its placeholder", "es", "Fila {position} de {count}", { position: 2 }, "Fila 2 de {count}"],
    ["no parameters means no substitution", "es", "Fila {position}", undefined, "Fila {position}"],
    ["backend sentences read in English", "en", "Abre primero el archivo de datos", undefined, "Open the data file first"],
    ["an empty text stays empty", "en", "", undefined, ""],
  ];
  it.each(cases)("%s", (_name, language, text, params, expected) => {
    expect(translate(language, text, params)).toBe(expected);
  });

  it("fills only own properties", () => {
    const params = Object.create({ inherited: "x" }) as Record<string, unknown>;
    params.own = 1;
    expect(fillPlaceholders("{own} {inherited} {toString}", params)).toBe("1 {inherited} {toString}");
  });
});

describe("dictionaries", () => {
  const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

  it("never hold a key in both tables", () => {
    const shared = Object.keys(chartDictionary).filter((key) => key in generalDictionary);
    expect(shared).toEqual([]);
    expect(Object.keys(dictionary).length).toBe(
      Object.keys(generalDictionary).length + Object.keys(chartDictionary).length,
    );
  });

  it("give every key a trimmed English text with the same placeholders", () => {
    for (const [spanish, english] of Object.entries(dictionary)) {
      expect(spanish, spanish).toBe(spanish.trim());
      expect(english.trim(), spanish).not.toBe("");
      expect(placeholders(english), spanish).toEqual(placeholders(spanish));
    }
  });

  it("keep prefixes that end in a separator and are not shadowed", () => {
    prefixPairs.forEach(([spanish, english], index) => {
      expect(spanish.endsWith(": ")).toBe(true);
      expect(english.endsWith(": ")).toBe(true);
      for (const [earlier] of prefixPairs.slice(0, index)) expect(spanish.startsWith(earlier)).toBe(false);
    });
  });
});
