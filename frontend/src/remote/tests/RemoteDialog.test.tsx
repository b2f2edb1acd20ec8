import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike, ProgressCallback } from "../../api/api";
import type { DatasetInfo, OpenProgress } from "../../api/types";
import { setPreferences } from "../../preferences/preferences";
import { deferred } from "../../test/deferred";
import { container, mountEachTest, root } from "../../test/root";
import { RemoteDialog } from "../RemoteDialog";

beforeEach(() => setPreferences({ language: "es", theme: "system" }));
mountEachTest();

const remote: DatasetInfo = {
  id: "ds_remote",
  name: "sales.parquet",
  sourcePath: "http://127.0.0.1:8000/sales.parquet",
  columns: [],
  rowCount: 10,
  revision: "r",
  typeOverrides: {},
};

// An import held open until the test answers it, with the progress it reports.
function heldImport() {
  const answer = deferred<DatasetInfo | null>();
  let report: ProgressCallback | undefined;
  const importDatasetUrl = vi.fn((_url: string, onProgress?: ProgressCallback) => {
    report = onProgress;
    return answer.promise as Promise<DatasetInfo>;
  });
  const progress = async (payload: Partial<OpenProgress>) => {
    await act(async () => report?.({ requestId: "r", phase: "download", ...payload }));
  };
  return { importDatasetUrl, answer, progress };
}

const render = async (api: ApiLike, onResult = vi.fn(async () => undefined), onClose = vi.fn()) => {
  await act(async () => root.render(<RemoteDialog api={api} onResult={onResult} onClose={onClose} />));
  return { onResult, onClose };
};

const q = <T extends Element = HTMLElement>(selector: string) => container.querySelector(selector) as T | null;
const text = (selector: string) => q(selector)?.textContent ?? null;
const field = () => q<HTMLInputElement>(".mv-remote-url")!;
const runButton = () => q<HTMLButtonElement>(".mv-remote-run")!;

const type = async (value: string) => {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set?.call(field(), value);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const submit = async () => {
  await act(async () => {
    q("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
  });
};

describe("RemoteDialog", () => {
  it("opens with the URL field focused and the load button off while it is blank", async () => {
    await render({ importDatasetUrl: vi.fn() });
    expect(document.activeElement).toBe(field());
    expect(text("h2")).toBe("Cargar dataset desde URL");
    expect(runButton().disabled).toBe(true);
    await type("   ");
    expect(runButton().disabled).toBe(true);
  });

  it.each(["ftp://example.com/sales.csv", "esto no es una URL", "example.com/sales.csv"])(
    "refuses %j without calling the backend and keeps the text",
    async (typed) => {
      const importDatasetUrl = vi.fn();
      await render({ importDatasetUrl });
      await type(typed);
      await submit();
      expect(text(".mv-remote-error")).toBe("Introduce una URL HTTP o HTTPS válida.");
      expect(importDatasetUrl).not.toHaveBeenCalled();
      expect(field().value).toBe(typed);
    },
  );

  it("sends the normalised URL, shows each phase with the sizes, then hands the dataset over and closes", async () => {
    const held = heldImport();
    const { onResult, onClose } = await render({ importDatasetUrl: held.importDatasetUrl });
    await type("  HTTP://127.0.0.1:8000/sales.parquet  ");
    await submit();
    expect(held.importDatasetUrl.mock.calls[0][0]).toBe("http://127.0.0.1:8000/sales.parquet");
    expect(text(".mv-remote-progress strong")).toBe("Conectando…");
    expect(q<HTMLProgressElement>(".mv-remote-progress progress")!.hasAttribute("value")).toBe(false);
    expect(field().disabled).toBe(true);
    expect(runButton().disabled).toBe(true);
    expect(q<HTMLButtonElement>(".mv-remote-close")!.disabled).toBe(true);

    await held.progress({ phase: "download", receivedBytes: 1572864, totalBytes: 10485760 });
    expect(text(".mv-remote-progress strong")).toBe("Descargando archivo…");
    expect(text(".mv-remote-sizes")).toBe("1,5 / 10 MB");
    const bar = q<HTMLProgressElement>(".mv-remote-progress progress")!;
    expect([bar.getAttribute("value"), bar.getAttribute("max")]).toEqual(["1572864", "10485760"]);

    await held.progress({ phase: "download", receivedBytes: 2048, totalBytes: null });
    expect(q(".mv-remote-sizes")).toBeNull();
    expect(q<HTMLProgressElement>(".mv-remote-progress progress")!.hasAttribute("value")).toBe(false);

    await held.progress({ phase: "prepare" });
    expect(text(".mv-remote-progress strong")).toBe("Preparando dataset…");
    await act(async () => q("dialog")!.dispatchEvent(new Event("cancel", { cancelable: true })));
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => held.answer.resolve(remote));
    expect(onResult).toHaveBeenCalledWith(remote);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each<[string, (held: ReturnType<typeof heldImport>) => void, string]>([
    ["a backend failure", (held) => held.answer.reject("HTTP 404 al descargar el archivo"), "HTTP 404 al descargar el archivo"],
    ["an empty answer", (held) => held.answer.resolve(null), "No se pudo abrir el dataset remoto."],
  ])("shows %s and keeps the URL for another try", async (_name, finish, message) => {
    const held = heldImport();
    const { onResult, onClose } = await render({ importDatasetUrl: held.importDatasetUrl });
    await type("https://example.com/sales.parquet");
    await submit();
    await act(async () => finish(held));
    expect(text(".mv-remote-error")).toBe(message);
    expect(q(".mv-remote-progress")).toBeNull();
    expect(field().value).toBe("https://example.com/sales.parquet");
    expect(field().disabled).toBe(false);
    expect(onResult).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("stays open when the explorer cannot show the new dataset, in English too", async () => {
    setPreferences({ language: "en" });
    const held = heldImport();
    const onResult = vi.fn(async () => {
      throw "No se pudo activar el dataset importado.";
    });
    const { onClose } = await render({ importDatasetUrl: held.importDatasetUrl }, onResult);
    expect(runButton().textContent).toBe("Load dataset");
    await type("https://example.com/sales.parquet");
    await submit();
    await held.progress({ phase: "download", receivedBytes: 1572864, totalBytes: 10485760 });
    expect(text(".mv-remote-sizes")).toBe("1.5 / 10 MB");
    expect(text(".mv-remote-progress strong")).toBe("Downloading file…");
    await act(async () => held.answer.resolve(remote));
    expect(text(".mv-remote-error")).toBe("Could not activate the imported dataset.");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("closes through Cancel and Escape when nothing runs", async () => {
    const { onClose } = await render({ importDatasetUrl: vi.fn() });
    await act(async () => (q(".mv-remote-footer button") as HTMLButtonElement).click());
    await act(async () => q("dialog")!.dispatchEvent(new Event("cancel", { cancelable: true })));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
