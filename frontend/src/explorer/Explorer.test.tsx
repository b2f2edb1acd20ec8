import { act } from "react";
import { container, mountEachTest, root } from "../test/root";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../api/api";
import { setPreferences } from "../preferences/preferences";
import { Explorer } from "./Explorer";


beforeEach(() => {
  setPreferences({ language: "es" });
});

mountEachTest();


const render = (api: ApiLike, onOpenSettings?: () => void) =>
  act(async () => root.render(<Explorer api={api} onOpenSettings={onOpenSettings} />));

describe("Explorer frame", () => {
  it("shows the settings button only when it can open them, and the drop hint only with file drops", async () => {
    await render({});
    expect(container.querySelector(".mv-settings-button")).toBeNull();
    expect(container.querySelector(".mv-drop-hint")).toBeNull();
    const open = vi.fn();
    await render({ onFileDrop: async () => () => undefined }, open);
    const button = container.querySelector(".mv-settings-button") as HTMLButtonElement;
    expect(button.getAttribute("aria-label")).toBe("Ajustes");
    expect(button.title).toBe("Ajustes (Ctrl+,)");
    await act(async () => button.click());
    expect(open).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".mv-drop-hint")?.textContent).toBe("También puedes arrastrar aquí un archivo");
  });

  it("disables the open button while opening and shows a failure in the error banner", async () => {
    let fail!: (reason: unknown) => void;
    const openDataset = vi.fn(() => new Promise<null>((_resolve, reject) => (fail = reject)));
    await render({ openDataset, selectDatasetPath: async () => "/data/prices.csv" });
    const button = container.querySelector(".mv-primary") as HTMLButtonElement;
    await act(async () => button.click());
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("Preparando tabla…");
    await act(async () => fail("Abre primero el archivo de datos"));
    expect(button.disabled).toBe(false);
    expect(button.textContent).toBe("Abrir archivo");
    const banner = container.querySelector(".mv-banner.mv-error");
    expect(banner?.getAttribute("role")).toBe("alert");
    expect(banner?.textContent).toContain("Abre primero el archivo de datos");
    await act(async () => setPreferences({ language: "en" }));
    expect(banner?.textContent).toContain("Open the data file first");
    await act(async () => (container.querySelector('[aria-label="Dismiss error"]') as HTMLButtonElement).click());
    expect(container.querySelector(".mv-banner")).toBeNull();
  });
});
