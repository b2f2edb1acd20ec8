import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiLike } from "../../api/api";
import type { Column, DatasetInfo } from "../../api/types";
import { setPreferences } from "../../preferences/preferences";
import { container, mountEachTest, root } from "../../test/root";
import { defaultView } from "../../view/normalize";
import { useAnalysisDialog, type AnalysisDialogController } from "../useAnalysisDialog";

const columns: Column[] = [{ id: "precio", name: "precio", dataType: "VARCHAR", kind: "text" }];
const datasetOf = (id: string, revision: string): DatasetInfo => ({
  id,
  name: `${id}.csv`,
  sourcePath: `/tmp/${id}.csv`,
  columns,
  rowCount: 1,
  revision,
  typeOverrides: {},
});

beforeEach(() => setPreferences({ language: "es", theme: "system" }));
mountEachTest();

let controller: AnalysisDialogController;

function Host({ api, dataset, opening = false }: { api: ApiLike; dataset: DatasetInfo | null; opening?: boolean }) {
  controller = useAnalysisDialog({
    api,
    dataset,
    view: dataset ? defaultView(dataset) : null,
    opening,
    onView: () => undefined,
    beforeCast: async () => undefined,
    onCast: () => undefined,
  });
  return <>{controller.dialog}</>;
}

const render = (props: Parameters<typeof Host>[0]) => act(async () => root.render(<Host {...props} />));
const title = () => container.querySelector("#mv-analysis-title")?.textContent ?? null;

describe("useAnalysisDialog", () => {
  it.each([
    ["another dataset", { dataset: datasetOf("ds_2", "r1") }],
    ["a new revision", { dataset: datasetOf("ds_1", "r2") }],
    ["an opening", { dataset: datasetOf("ds_1", "r1"), opening: true }],
    ["no dataset", { dataset: null }],
  ] as const)("%s closes the dialog", async (_name, change) => {
    const hasProviderKey = vi.fn(async () => true);
    await render({ api: { hasProviderKey }, dataset: datasetOf("ds_1", "r1") });
    expect(controller.dialog).toBeNull();
    await act(async () => controller.openFilter());
    expect(title()).toBe("Filtrar con lenguaje natural");
    await render({ api: { hasProviderKey }, ...change });
    expect(title()).toBeNull();
    expect(hasProviderKey).toHaveBeenCalledTimes(1);
  });

  it("each mode starts a fresh dialog, and answers that arrive after closing change nothing", async () => {
    let answer!: (value: boolean) => void;
    const hasProviderKey = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const analysisPreviewCast = vi.fn(async () => ({ datasetRevision: "r1", invalidCount: 0, nonNullCount: 1, physicalType: "DOUBLE" }));
    await render({ api: { hasProviderKey, analysisPreviewCast }, dataset: datasetOf("ds_1", "r1") });
    await act(async () => controller.openClassify());
    expect(title()).toBe("Clasificar variables con IA");
    await act(async () => controller.openCast(columns[0], "numeric"));
    expect(title()).toBe("Tipo de precio");
    expect(analysisPreviewCast).toHaveBeenCalledWith({ datasetId: "ds_1", column: "precio", kind: "numeric" });
    await act(async () => answer(true));
    expect(container.querySelector(".mv-analysis-keys")).toBeNull();
    const close = [...container.querySelectorAll("button")].find((button) => button.textContent === "Cancelar")!;
    await act(async () => close.click());
    expect(title()).toBeNull();
  });
});
