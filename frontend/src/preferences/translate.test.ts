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
      "a prefix's tail that is a backend sentence reads in English",
      "en",
      "No se pudo copiar: Abre primero el archivo de datos",
      undefined,
      "Could not copy: Open the data file first",
    ],
    ["a prefix keeps a tail that is a value", "en", "No se pudo copiar: IO Error: disco lleno", undefined, "Could not copy: IO Error: disco lleno"],
    [
      "a backend sentence with a value",
      "en",
      "La función +* no está disponible para columnas calculadas.",
      undefined,
      "The function +* is not available for calculated columns.",
    ],
    [
      "a backend sentence after a prefix, with its value",
      "en",
      "No se pudieron consultar las filas: La fórmula utiliza una columna desconocida: precio",
      undefined,
      "Could not query rows: The formula uses an unknown column: precio",
    ],
    [
      "a notice of several backend sentences, each with its values",
      "en",
      "El archivo de datos cambió desde que se guardó su proyecto ventas.csv.murvanto; el proyecto anterior se conserva como ventas.csv.murvanto.bak. Se recuperaron la vista, los tipos de columna, 2 columnas de resultados y 1 columna calculada. Del conjunto anterior se copiaron 1 enriquecimiento y 10 celdas con su historial: 4 siguen respondidas, 6 quedaron desactualizadas y 0 quedaron bloqueadas porque su fila o una columna de entrada ya no existe. El próximo plan vuelve a pedir solo las celdas desactualizadas. Una ejecución quedó en pausa; reanúdala para seguir con las celdas copiadas.",
      undefined,
      "The data file changed since its project ventas.csv.murvanto was saved; the earlier project is kept as ventas.csv.murvanto.bak. Restored the view, the column types, 2 result columns and 1 calculated column. 1 enrichment and 10 cells with their history were copied from the earlier data set: 4 still answered, 6 outdated and 0 blocked because their row or an input column no longer exists. The next plan asks again only for the outdated cells. A run was paused; resume it to go on with the copied cells.",
    ],
    [
      "a notice naming formulas over gone columns and formulas past the limit apart",
      "en",
      "Se recuperaron 128 columnas calculadas. Se quitaron las columnas calculadas que usan columnas que ya no existen: F3. Este archivo ya tiene 128 columnas calculadas; se quitaron las que superan el límite: F129, F130, F131.",
      undefined,
      "Restored 128 calculated columns. Calculated columns that use columns that no longer exist were removed: F3. This file already has 128 calculated columns; those over the limit were removed: F129, F130, F131.",
    ],
    [
      "a kept-aside project named with its folders",
      "en",
      "No se pudo usar el archivo de proyecto /home/ana/datos/ventas.csv.murvanto (it names another dataset); se conserva como /home/ana/datos/ventas.csv.murvanto.1.bak y el archivo se abrió con los ajustes predeterminados.",
      undefined,
      "Could not use the project file /home/ana/datos/ventas.csv.murvanto (it names another dataset); it is kept as /home/ana/datos/ventas.csv.murvanto.1.bak and the file was opened with the default settings.",
    ],
    [
      "the notice of values an SPSS reader left empty",
      "en",
      "1 valor de la variable SPSS date.posix está fuera de los años 1 a 9999 y se dejó vacío. 2 valores de la variable SPSS t están guardados como NaN (no son números) y se dejaron vacíos.",
      undefined,
      "1 value of the SPSS variable date.posix lies outside the years 1 to 9999 and was left empty. 2 values of the SPSS variable t are stored as not a number (NaN) and were left empty.",
    ],
    ["one thing recovered takes the singular", "en", "Se recuperó la vista.", undefined, "Restored the view."],
    ["the default name of a typed formula", "en", "Columna calculada 2", undefined, "Calculated column 2"],
    ["a run of sentences with one unknown stays Spanish", "en", "Abre primero el archivo de datos. Algo que nadie dijo.", undefined, "Abre primero el archivo de datos. Algo que nadie dijo."],
    ["the first matching prefix wins", "en", "Exportado: /tmp/x.csv", undefined, "Exported: /tmp/x.csv"],
    ["a prefix must begin the text", "en", "  Exportado: x", undefined, "  Exportado: x"],
    ["placeholders fill in Spanish", "es", "Fila {position} de {count}", { position: 2, count: 5 }, "Fila 2 de 5"],
    ["a missing parameter leaves its placeholder", "es", "Fila {position} de {count}", { position: 2 }, "Fila 2 de {count}"],
    ["no parameters means no substitution", "es", "Fila {position}", undefined, "Fila {position}"],
    ["backend sentences read in English", "en", "Abre primero el archivo de datos", undefined, "Open the data file first"],
    [
      "the refusal of a file that is not UTF-8",
      "en",
      "El archivo no es texto UTF-8; guárdalo como UTF-8 y vuelve a abrirlo",
      undefined,
      "The file is not UTF-8 text; save it as UTF-8 and open it again",
    ],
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
