import { beforeEach, describe, expect, it } from "vitest";
import { setPreferences } from "../preferences/preferences";
import { saysSourceChanged, shownMessage } from "./messages";

beforeEach(() => setPreferences({ language: "es" }));

describe("backend failures as the page shows them", () => {
  it.each([
    ["retryable: Gemini HTTP 429", "Gemini HTTP 429"],
    ["retryable:Brisq HTTP 503", "Brisq HTTP 503"],
    ["Gemini HTTP 400", "Gemini HTTP 400"],
    // Only a leading marker is the engine's; the word elsewhere is the message's own.
    ["La respuesta no es retryable: nada", "La respuesta no es retryable: nada"],
    [
      "Source changed; reopen the file to create a new dataset revision",
      "El archivo de origen cambió. Vuelve a abrirlo para crear una nueva revisión del dataset.",
    ],
  ])("%s", (text, shown) => {
    expect(shownMessage(text)).toBe(shown);
  });

  it("writes a changed source in English while the page is in English", () => {
    setPreferences({ language: "en" });
    const shown = shownMessage("Source changed; reopen the file to create a new dataset revision");
    expect(shown).toBe("The source file changed. Open it again to create a new dataset revision.");
    expect(saysSourceChanged(shown)).toBe(true);
  });

  it("tells a changed source apart in either form", () => {
    expect(saysSourceChanged("No se pudieron consultar las filas: Source changed; reopen the file to create a new dataset revision")).toBe(true);
    expect(saysSourceChanged(shownMessage("Source changed; reopen the file to create a new dataset revision"))).toBe(true);
    expect(saysSourceChanged("IO Error: disk gone")).toBe(false);
  });
});
