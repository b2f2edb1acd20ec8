import { describe, expect, it } from "vitest";
import type { OpenProgress } from "../../api/types";
import { normaliseRemoteUrl, remoteFraction, remotePhaseText, remoteSizes } from "../remoteUrl";

const progress = (fields: Partial<OpenProgress>): OpenProgress => ({ requestId: "r", phase: "download", ...fields });

describe("remote URL", () => {
  it.each([
    ["https://example.com/data/sales.parquet", "https://example.com/data/sales.parquet"],
    ["  http://127.0.0.1:8080/a b.csv \n", "http://127.0.0.1:8080/a%20b.csv"],
    ["HTTPS://Example.COM", "https://example.com/"],
    ["ftp://example.com/file.csv", null],
    ["file:///etc/passwd", null],
    ["example.com/file.csv", null],
    ["not a url", null],
    ["", null],
  ])("%j reads as %j", (text, expected) => {
    expect(normaliseRemoteUrl(text)).toBe(expected);
  });
});

describe("remote progress", () => {
  it.each([
    [null, "Conectando…"],
    [progress({ phase: "selected" }), "Conectando…"],
    [progress({ phase: "download" }), "Descargando archivo…"],
    [progress({ phase: "inspect" }), "Comprobando origen…"],
    [progress({ phase: "import" }), "Importando datos…"],
    [progress({ phase: "prepare" }), "Preparando dataset…"],
    [progress({ phase: "restore" }), "Restaurando vista…"],
    [progress({ phase: "ready" }), "Abriendo pestaña…"],
    [progress({ phase: "toString" }), "Conectando…"],
  ])("%j reads %s", (payload, text) => {
    expect(remotePhaseText(payload)).toBe(text);
  });

  it.each([
    ["en-US", progress({ receivedBytes: 1572864, totalBytes: 10485760 }), "1.5 / 10 MB"],
    ["es-ES", progress({ receivedBytes: 1572864, totalBytes: 10485760 }), "1,5 / 10 MB"],
    ["en-US", progress({ receivedBytes: 1572864, totalBytes: null }), null],
    ["en-US", progress({ totalBytes: 10 }), null],
    ["en-US", null, null],
  ])("sizes in %s of %j", (locale, payload, expected) => {
    expect(remoteSizes(payload, locale)).toBe(expected);
  });

  it.each([
    [progress({ receivedBytes: 5, totalBytes: 10 }), { value: 5, max: 10 }],
    [progress({ receivedBytes: 5, totalBytes: 0 }), null],
    [progress({ receivedBytes: 5 }), null],
    [progress({ phase: "import" }), null],
  ])("bar of %j", (payload, expected) => {
    expect(remoteFraction(payload)).toEqual(expected);
  });
});
