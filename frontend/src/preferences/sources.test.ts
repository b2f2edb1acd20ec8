/// <reference types="node" />
// Every text that can reach the page in English mode has an English form:
// the Spanish sentences the backend's C++ sources can send (read from the
// sources themselves, so a new sentence without its line in the backend table
// fails here) and the Spanish texts the page's own code hands to `t`.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeEach, describe, expect, it } from "vitest";
import { backendSentences, chartDictionary, generalDictionary, prefixPairs } from "./dictionaries";
import { setPreferences } from "./preferences";
import { backendEnglish } from "./backendText";
import { t } from "./translate";

const here = dirname(fileURLToPath(import.meta.url));
const frontendSources = join(here, "..");
const repository = join(here, "..", "..", "..");

function* filesUnder(folder: string, wanted: RegExp, skipped: RegExp): Generator<string> {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (skipped.test(relative(repository, path))) continue;
    if (statSync(path).isDirectory()) yield* filesUnder(path, wanted, skipped);
    else if (wanted.test(name)) yield path;
  }
}

// The string literals of a C++ file, adjacent ones joined as the compiler
// joins them; comments, characters and raw strings (SQL) are left out.
function cppLiterals(text: string): string[] {
  const out: string[] = [];
  const token = /\/\/[^\n]*|\/\*[\s\S]*?\*\/|R"([^(]*)\([\s\S]*?\)\1"|"((?:[^"\\\n]|\\.)*)"|'(?:[^'\\\n]|\\.)*'/g;
  let joinable = false;
  let end = -1;
  for (const match of text.matchAll(token)) {
    const between = text.slice(end, match.index);
    end = match.index! + match[0].length;
    if (match[2] === undefined) {
      if (!match[0].startsWith("/")) joinable = false;
      continue;
    }
    const value = match[2].replace(/\\(.)/g, (_, escaped: string) => (escaped === "n" ? "\n" : escaped));
    if (joinable && /^\s*$/.test(between)) out[out.length - 1] += value;
    else out.push(value);
    joinable = true;
  }
  return out;
}

const SPANISH_LETTERS = /[áéíóúñ¿¡]/i;
const SPANISH_WORDS = /\b(de|la|el|los|las|una|se|del|para|con|que|sin|hay|por|su|al|y|o|tu|esta|este|ese|esa|no)\b/i;
const ENGLISH_WORDS = /\b(the|returned|has|is|there|cannot|with|item|such|holds|names|its|are|file|only|found|require)\b/;
const looksSpanish = (text: string) =>
  /[a-z]{2}/i.test(text) && (SPANISH_LETTERS.test(text) || (SPANISH_WORDS.test(text) && !ENGLISH_WORDS.test(text)));

// Spanish literals of the backend that never reach the page as they stand:
// the instructions and labels sent to the AI providers, formats and names.
const NOT_SHOWN: readonly RegExp[] = [
  /^Clasifica /,
  /^Elige el grupo temático/,
  /^ a partir de su nombre y tipo\./,
  /^Traduce la petición del usuario/,
  /^\. Petición: $/,
  /^\nBusca en Google\./,
  /^\n\nDatos de entrada/,
  /^(Resultado o variable que se quiere entender|Palanca o acción controlable|Atributo explicativo o contexto|ID, clave, procedencia o campo técnico)$/,
  /^(Identificación: IDs, claves, códigos y procedencia|Personas y demografía|Ubicación y geografía|Fechas y tiempo|Economía, precios y valoración|Producto, objeto o entidad estudiada|Comportamiento, uso y actividad|Resultados, efectos y métricas objetivo|Contexto y condiciones)$/,
  // Start-up failures go to the terminal, before any page exists.
  /^No se pudo iniciar Murvanto: /,
  // Not sentences: a time format, a header value, element names.
  /^%Y%m%dT%H%M%SZ$/,
  /^no-cache$/,
  /^murvanto-drop-y$/,
];

const backendKeys = Object.keys(backendSentences);
// The literal parts of a key, around its placeholders.
const keyParts = (key: string) =>
  key
    .split(/\{[A-Za-z0-9_]+\}/)
    .map((part) => part.replace(/^[\s.,:;()"]+|[\s.,:;()"]+$/g, ""))
    .filter(Boolean);
const allParts = backendKeys.flatMap(keyParts);

function backendLiterals(): Array<{ file: string; text: string }> {
  const found: Array<{ file: string; text: string }> = [];
  for (const folder of ["app", "data", "enrichment", "common", "shell"]) {
    for (const file of filesUnder(join(repository, folder), /\.(cpp|hpp)$/, /(^|\/)(tests|testing|bench|tools)(\/|$)/)) {
      for (const text of cppLiterals(readFileSync(file, "utf8"))) found.push({ file: relative(repository, file), text });
    }
  }
  return found;
}

describe("the backend's Spanish sentences", () => {
  const literals = backendLiterals();
  const spanish = literals.filter(({ text }) => looksSpanish(text) && !NOT_SHOWN.some((pattern) => pattern.test(text)));

  it("are read from the sources", () => {
    // A guard against a reader that finds nothing and so checks nothing.
    expect(spanish.length).toBeGreaterThan(250);
  });

  it("each have a line in the backend table", () => {
    // A literal is a whole sentence, or a run of them, or a piece of one.
    const covered = (piece: string) => {
      const trimmed = piece.trim();
      const bare = trimmed.replace(/^[\s.,:;()"]+|[\s.,:;()"]+$/g, "");
      return (
        backendEnglish(trimmed) !== null ||
        Object.prototype.hasOwnProperty.call(backendSentences, trimmed) ||
        bare === "" ||
        allParts.some((part) => part.includes(bare))
      );
    };
    const missing = spanish
      .filter(({ text }) => !covered(text) && !text.split(/(?<=\.) /).every(covered))
      .map(({ file, text }) => `${file}: ${JSON.stringify(text)}`);
    expect(missing).toEqual([]);
  });

  it("are each still sent by the backend", () => {
    const haystack = literals.map(({ text }) => text).join("\u0000");
    const stale = backendKeys.filter((key) => !keyParts(key).every((part) => haystack.includes(part)));
    expect(stale).toEqual([]);
  });

  it("keep their placeholders in English and appear in no other table", () => {
    const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]).sort();
    for (const [key, english] of Object.entries(backendSentences)) {
      expect(english.trim(), key).not.toBe("");
      expect(placeholders(english), key).toEqual(placeholders(key));
      expect(key in generalDictionary || key in chartDictionary, key).toBe(false);
    }
  });
});

// The sentences an opening's notice is made of (what the readers did to the
// values, what the opening carried over) are written in the sources whole,
// with `{count}` and `{name}` where the values go: each such form of the
// readers' and the opening's code is a key of the backend table as it stands,
// and a notice the backend fills in from it reads in English.
describe("the opening's notice sentences", () => {
  const NOTICE_FOLDERS = ["data/sources", "data/store", "app/service"];
  const forms = () => {
    const found: Array<{ file: string; text: string }> = [];
    for (const folder of NOTICE_FOLDERS) {
      for (const file of filesUnder(join(repository, folder), /\.(cpp|hpp)$/, /(^|\/)(tests|testing)(\/|$)/)) {
        for (const text of cppLiterals(readFileSync(file, "utf8"))) {
          // A sentence (not a lone placeholder or a pattern's repeat count).
          if (/\{[A-Za-z_][A-Za-z0-9_]*\}/.test(text) && / /.test(text)) found.push({ file: relative(repository, file), text });
        }
      }
    }
    return found;
  };
  // What the backend puts in a placeholder, as it writes it.
  const fill = (form: string, count: number) =>
    form.replace(/\{count\}/g, String(count)).replace(/\{name\}/g, "date.posix");

  it("are found in the readers' sources", () => {
    const texts = forms().map(({ text }) => text);
    // A guard against a reader that finds nothing and so checks nothing: the
    // SPSS reader's three pairs and the Parquet reader's pair at least.
    expect(texts.filter((text) => text.includes("SPSS")).length).toBeGreaterThanOrEqual(6);
    expect(texts.some((text) => text.includes("{count} valores de la columna {name}"))).toBe(true);
  });

  it("are each a key of the backend table, and read in English once filled in", () => {
    const missing = forms()
      .filter(({ text }) => !Object.prototype.hasOwnProperty.call(backendSentences, text))
      .map(({ file, text }) => `${file}: ${JSON.stringify(text)}`);
    expect(missing).toEqual([]);
    setPreferences({ language: "en" });
    for (const { text } of forms()) {
      const english = backendSentences[text]!;
      for (const count of text.includes("{count} valor ") ? [1] : [3, 1234]) {
        expect(t(fill(text, count)), text).toBe(fill(english, count));
      }
    }
    // A notice of several of them reads sentence by sentence.
    const [first, second] = forms().map(({ text }) => text);
    expect(t(`${fill(first!, 1)} ${fill(second!, 3)}`)).toBe(`${fill(backendSentences[first!]!, 1)} ${fill(backendSentences[second!]!, 3)}`);
  });
});

// Words written alike in both languages.
const SAME_IN_ENGLISH = ["No"];

describe("the page's own Spanish texts", () => {
  beforeEach(() => setPreferences({ language: "en" }));

  // Texts handed to `t` as literals, and the labels, titles and placeholders
  // of the chart settings' controls, which translate what they are given.
  function pageTexts(): Array<{ file: string; text: string }> {
    const found: Array<{ file: string; text: string }> = [];
    for (const file of filesUnder(frontendSources, /\.tsx?$/, /(\.test\.tsx?$|\/test\/|\/tests\/)/)) {
      const source = readFileSync(file, "utf8");
      const name = relative(frontendSources, file);
      for (const match of source.matchAll(/\bt\(\s*"((?:[^"\\\n]|\\.)*)"/g)) found.push({ file: name, text: JSON.parse(`"${match[1]}"`) });
      if (name.startsWith("charts/settings/")) {
        for (const match of source.matchAll(/\b(?:label|title|placeholder)="([^"]*)"/g)) found.push({ file: name, text: match[1]! });
      }
    }
    return found;
  }

  it("each have an English form", () => {
    const texts = pageTexts();
    expect(texts.length).toBeGreaterThan(300);
    const untranslated = texts
      .filter(({ text }) => looksSpanish(text) && !SAME_IN_ENGLISH.includes(text) && t(text) === text)
      .map(({ file, text }) => `${file}: ${JSON.stringify(text)}`);
    expect([...new Set(untranslated)]).toEqual([]);
  });

  it("read every prefix's tail that is a backend sentence in English", () => {
    for (const [spanish, english] of prefixPairs) {
      expect(t(`${spanish}Abre primero el archivo de datos`)).toBe(`${english}Open the data file first`);
    }
  });
});
