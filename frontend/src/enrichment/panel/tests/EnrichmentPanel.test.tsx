import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Definition, Filter } from "../../../api/types";
import { claimOpen } from "../../../popover/singleOpen";
import { setPreferences } from "../../../preferences/preferences";
import { container, mountEachTest, root } from "../../../test/root";
import { EnrichmentPanel, type EnrichmentPanelProps } from "../../EnrichmentPanel";
import { forgetRunOptions } from "../runOptionsMemory";
import { cell, dataset, definition, fakeBackend, status, type FakeBackend } from "./fakeBackend";

beforeEach(() => {
  setPreferences({ language: "es", theme: "system" });
  forgetRunOptions();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
});
mountEachTest();

const flush = async () => {
  for (let index = 0; index < 5; index += 1) await act(async () => await Promise.resolve());
};

const advance = async (ms: number) => {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await flush();
};

type Props = Partial<Omit<EnrichmentPanelProps, "api">>;

const render = async (backend: FakeBackend, props: Props = {}) => {
  const onResultsChange = props.onResultsChange ?? vi.fn();
  const onDefinitionsChange = props.onDefinitionsChange ?? vi.fn();
  const draw = async (more: Props = {}) =>
    act(async () =>
      root.render(
        <EnrichmentPanel
          api={backend.api}
          dataset={dataset()}
          {...props}
          {...more}
          onResultsChange={onResultsChange}
          onDefinitionsChange={onDefinitionsChange}
        />,
      ),
    );
  await draw();
  await flush();
  return { onResultsChange, onDefinitionsChange, redraw: draw };
};

const q = <T extends Element = HTMLElement>(selector: string) => container.querySelector<T>(selector);
const text = (selector: string) => q(selector)?.textContent ?? null;
const button = (label: string) => {
  const found = [...container.querySelectorAll("button")].find((element) => element.textContent === label);
  if (!found) throw new Error(`no button ${label}: ${[...container.querySelectorAll("button")].map((b) => b.textContent)}`);
  return found as HTMLButtonElement;
};
const click = async (element: HTMLElement) => {
  await act(async () => element.click());
  await flush();
};
const setValue = async (element: HTMLInputElement | HTMLSelectElement, value: string) => {
  await act(async () => {
    const prototype = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
  await flush();
};
const scopeSelect = () => q<HTMLSelectElement>(".enrichment-run select")!;
const numberFields = () => [...container.querySelectorAll<HTMLInputElement>('.enrichment-run input[type="number"]')];
const error = () => text(".enrichment-error[role=alert]");

const two = () => [definition("sector"), definition("web", { provider: "brisq", model: "brisq-latest" })];

describe("loading", () => {
  it("checks both keys, lists the definitions (all chosen) and shows the run the user expects", async () => {
    const backend = fakeBackend({
      definitions: two(),
      runs: [
        status("run-1", "paused", { succeeded: 1, pending: 2 }),
        status("run-2", "completed", { succeeded: 3 }),
        status("run-3", "running", { succeeded: 2, pending: 1 }),
        status("run-4", "queued"),
      ],
    });
    await render(backend);
    expect(backend.calls().slice(0, 4).sort()).toEqual(
      ["has_provider_key brisq", "has_provider_key gemini", "list_enrichments", "list_runs"].sort(),
    );
    expect(text(".enrichment-header")).toContain("Claves guardadas");
    expect(q(".enrichment-dot.ready")).not.toBeNull();
    const checks = [...container.querySelectorAll<HTMLInputElement>(".enrichment-definition input")];
    expect(checks.map((check) => check.checked)).toEqual([true, true]);
    expect(text(".enrichment-progress strong")).toBe("En curso");
    const saved = [...container.querySelectorAll(".enrichment-saved-runs option")].map((option) => option.textContent);
    // Told apart by number, never by the internal run id.
    expect(saved).toEqual(["Ejecución 1 · Pausada · 1 lista", "Ejecución 2 · Completada · 3 listas", "Ejecución 3 · En curso · 2 listas"]);
  });

  it.each([
    ["the newest active run", [status("run-1", "running"), status("run-2", "paused")], "run-2"],
    ["the newest started run when none is active", [status("run-1", "failed"), status("run-2", "completed"), status("run-3", "queued")], "run-2"],
    ["no run when only queued ones exist", [status("run-1", "queued")], null],
  ])("on load it shows %s", async (_case, runs, shown) => {
    const backend = fakeBackend({ definitions: two(), runs });
    await render(backend);
    const select = q<HTMLSelectElement>(".enrichment-saved-runs select");
    if (shown === null) expect(q(".enrichment-progress")).toBeNull();
    else expect(select?.value).toBe(shown);
  });

  it("shows Connect while a key is missing and opens the key form from the menu", async () => {
    const backend = fakeBackend({ keys: { brisq: false } });
    await render(backend);
    expect(text(".enrichment-provider-toggle")).toBe("Conectar ⌄");
    await click(q(".enrichment-provider-toggle")!);
    expect([...container.querySelectorAll(".enrichment-provider-list button")].map((b) => b.textContent)).toEqual([
      "Gemini✓",
      "BrisqConfigurar",
    ]);
    await click(container.querySelectorAll<HTMLButtonElement>(".enrichment-provider-list button")[1]);
    expect(text(".enrichment-key label span")).toBe("Tu clave de Brisq · Halvorin");
    await setValue(q<HTMLInputElement>(".enrichment-key input")!, "  secreta  ");
    await click(button("Guardar"));
    expect(backend.calls()).toContain("save_provider_key brisq secreta");
    expect(q(".enrichment-key")).toBeNull();
    expect(text(".enrichment-provider-toggle")).toBe("Claves guardadas ⌄");
  });

  it("closes the provider menu on Escape, on a press outside and when another menu opens", async () => {
    await render(fakeBackend({ keys: { brisq: false } }));
    let escapes = 0;
    const count = (event: KeyboardEvent) => void (event.key === "Escape" && !event.defaultPrevented && (escapes += 1));
    document.addEventListener("keydown", count);
    try {
      const toggle = q<HTMLButtonElement>(".enrichment-provider-toggle")!;
      await click(toggle);
      expect(q(".enrichment-provider-list")).not.toBeNull();
      await act(async () => q(".enrichment-provider-list button")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
      expect(q(".enrichment-provider-list")).not.toBeNull();
      await act(async () => toggle.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
      expect(q(".enrichment-provider-list")).toBeNull();
      expect(escapes).toBe(0);
      expect(document.activeElement).toBe(toggle);
      await click(toggle);
      await act(async () => document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })));
      expect(q(".enrichment-provider-list")).toBeNull();
      await click(toggle);
      await act(async () => claimOpen(() => undefined));
      expect(q(".enrichment-provider-list")).toBeNull();
    } finally {
      document.removeEventListener("keydown", count);
    }
  });
});

describe("planning", () => {
  const selection = { selectedRowIds: ["ds-1:1", "ds-1:2"] };

  it.each<[string, Props, (backend: FakeBackend) => Promise<void>, string]>([
    ["no chosen definition", selection, async () => {
      for (const check of container.querySelectorAll<HTMLInputElement>(".enrichment-definition input")) await click(check);
    }, "Selecciona al menos un enriquecimiento."],
    ["rows without selected rows", {}, async () => setValue(scopeSelect(), "rows"), "Selecciona filas en la tabla."],
    ["cells outside the chosen output columns", { selectedCells: [{ rowId: "ds-1:1", columnId: "empresa" }] }, async () => {
      await setValue(scopeSelect(), "cells");
    }, "Selecciona celdas de las columnas de enriquecimiento elegidas."],
    ["a maximum of 0", selection, async () => setValue(numberFields()[0], "0"), "Revisa los límites de llamadas y concurrencia."],
    ["a maximum of 2.5", selection, async () => setValue(numberFields()[0], "2.5"), "Revisa los límites de llamadas y concurrencia."],
    ["an empty maximum", selection, async () => setValue(numberFields()[0], ""), "Revisa los límites de llamadas y concurrencia."],
    ["a concurrency of 9", selection, async () => setValue(numberFields()[1], "9"), "Revisa los límites de llamadas y concurrencia."],
  ])("refuses %s without asking the backend", async (_case, props, prepare, message) => {
    const backend = fakeBackend({ definitions: two() });
    await render(backend, props);
    await prepare(backend);
    const plan = button("Calcular alcance");
    if (plan.disabled) {
      // With nothing chosen the button itself is off; the refusal stays the guard's.
      expect(message).toBe("Selecciona al menos un enriquecimiento.");
    } else {
      await click(plan);
      expect(error()).toBe(message);
    }
    expect(backend.plans).toEqual([]);
  });

  it.each<[string, Props, string, object]>([
    ["rows", selection, "rows", { kind: "rows", rowIds: ["ds-1:1", "ds-1:2"], enrichmentIds: ["sector", "web"] }],
    ["rows of selected cells", { selectedCells: [{ rowId: "ds-1:2", columnId: "out_sector" }, { rowId: "ds-1:2", columnId: "empresa" }] }, "rows", {
      kind: "rows",
      rowIds: ["ds-1:2"],
      enrichmentIds: ["sector", "web"],
    }],
    ["cells of output columns only", { selectedCells: [{ rowId: "ds-1:2", columnId: "out_sector" }, { rowId: "ds-1:3", columnId: "empresa" }] }, "cells", {
      kind: "cells",
      cells: [{ rowId: "ds-1:2", columnId: "out_sector" }],
    }],
    ["filtered rows", { filters: [{ kind: "text", column: "empresa", terms: ["a"], mode: "any", caseSensitive: false } as Filter] }, "filtered", {
      kind: "filtered",
      filters: [{ kind: "text", column: "empresa", terms: ["a"], mode: "any", caseSensitive: false }],
      enrichmentIds: ["sector", "web"],
    }],
    ["all rows", {}, "all", { kind: "all", enrichmentIds: ["sector", "web"] }],
  ])("sends the scope of %s with the budget", async (_case, props, kind, scope) => {
    const backend = fakeBackend({ definitions: two() });
    await render(backend, props);
    await setValue(scopeSelect(), kind);
    await setValue(numberFields()[1], "8");
    await click(button("Calcular alcance"));
    expect(backend.plans).toEqual([
      { datasetId: "ds-1", scope, mode: "pending", includePrerequisites: false, includeDependents: false, maxCalls: 100, concurrency: 8 },
    ]);
    expect(text(".enrichment-plan strong")).toBe("3 celdas · 3 llamadas previstas");
  });

  it("refuses to start over the budget, and a new maximum discards the plan", async () => {
    const backend = fakeBackend({ definitions: two() });
    backend.plan = () => ({ cellCount: 120, estimatedCalls: 120 });
    await render(backend, selection);
    await click(button("Calcular alcance"));
    expect(text(".enrichment-plan")).toContain("Aumenta el límite o reduce el alcance.");
    expect(button("Ejecutar enriquecimiento").disabled).toBe(true);
    await setValue(numberFields()[0], "200");
    expect(q(".enrichment-plan")).toBeNull();
    await click(button("Calcular alcance"));
    expect(button("Ejecutar enriquecimiento").disabled).toBe(false);
  });

  it.each([
    ["made before the new revision is discarded", "r1", false],
    ["made against the new revision (a prepared result column) stays", "r2", true],
  ])("a plan %s", async (_case, planRevision, kept) => {
    const backend = fakeBackend({ definitions: two() });
    backend.plan = () => ({ datasetRevision: planRevision });
    const { redraw } = await render(backend, selection);
    await click(button("Calcular alcance"));
    expect(q(".enrichment-plan")).not.toBeNull();
    await redraw({ dataset: dataset("r2") });
    expect(q(".enrichment-plan") !== null).toBe(kept);
  });

  it("a new selection discards the plan", async () => {
    const backend = fakeBackend({ definitions: two() });
    const { redraw } = await render(backend, selection);
    await click(button("Calcular alcance"));
    await redraw({ selectedRowIds: ["ds-1:3"] });
    expect(q(".enrichment-plan")).toBeNull();
  });

  it("lists eight missing inputs and counts the rest", async () => {
    const backend = fakeBackend({ definitions: two() });
    backend.plan = () => ({ missingInputs: Array.from({ length: 12 }, (_, index) => `Fila ${index + 1}: falta empresa`) });
    await render(backend, selection);
    await click(button("Calcular alcance"));
    expect(container.querySelectorAll(".enrichment-missing li")).toHaveLength(8);
    expect(text(".enrichment-missing p")).toBe("Y 4 más.");
  });

  it("cannot start without the key of a chosen definition's provider", async () => {
    const backend = fakeBackend({ definitions: two(), keys: { brisq: false } });
    await render(backend, selection);
    await click(button("Calcular alcance"));
    expect(button("Ejecutar enriquecimiento").disabled).toBe(true);
    expect(text(".enrichment-plan")).toContain("Configura tu clave para ejecutar.");
  });

  it("shows a backend refusal in the error line and keeps its state", async () => {
    const backend = fakeBackend({ definitions: two() });
    backend.api.planRun = vi.fn(async () => Promise.reject("La columna name no es un enriquecimiento"));
    await render(backend, selection);
    await click(button("Calcular alcance"));
    expect(error()).toBe("La columna name no es un enriquecimiento");
    expect(button("Calcular alcance").disabled).toBe(false);
  });
});

describe("the scope the panel starts with", () => {
  const filters = [{ kind: "text", column: "empresa", terms: ["a"], mode: "any", caseSensitive: false } as Filter];

  it.each<[string, Props, string]>([
    ["no selection", {}, "all"],
    ["filters and no selection", { filters }, "filtered"],
    ["selected rows", { selectedRowIds: ["ds-1:1"], filters }, "rows"],
    ["selected cells", { selectedCells: [{ rowId: "ds-1:2", columnId: "out_sector" }] }, "rows"],
  ])("over %s is one that can run", async (_case, props, kind) => {
    const backend = fakeBackend({ definitions: two() });
    await render(backend, props);
    expect(scopeSelect().value).toBe(kind);
    await click(button("Calcular alcance"));
    expect(error()).toBeNull();
    expect(backend.plans.map((plan) => plan.scope.kind)).toEqual([kind]);
  });

  it("follows the selection until the user chooses one", async () => {
    const backend = fakeBackend({ definitions: two() });
    const { redraw } = await render(backend);
    expect(scopeSelect().value).toBe("all");
    await redraw({ selectedRowIds: ["ds-1:1"] });
    expect(scopeSelect().value).toBe("rows");
    await redraw({ selectedRowIds: [] });
    expect(scopeSelect().value).toBe("all");
    await setValue(scopeSelect(), "rows");
    await setValue(scopeSelect(), "all");
    await redraw({ selectedRowIds: ["ds-1:2"] });
    expect(scopeSelect().value).toBe("all");
  });

  // The options are kept for the window's life only: a restart forgets them.
  it("after a restart is the default budget over a scope that can run", async () => {
    const backend = fakeBackend({ definitions: two() });
    await render(backend);
    await setValue(scopeSelect(), "filtered");
    await setValue(numberFields()[0], "40");
    await setValue(numberFields()[1], "3");
    await act(async () => root.render(<></>));
    forgetRunOptions();
    await render(backend);
    expect(scopeSelect().value).toBe("all");
    expect(numberFields().map((field) => field.value)).toEqual(["100", "2"]);
    await click(button("Calcular alcance"));
    expect(error()).toBeNull();
    expect(backend.plans.map((plan) => [plan.scope.kind, plan.maxCalls, plan.concurrency])).toEqual([["all", 100, 2]]);
  });
});

describe("a file opened again", () => {
  const filters = [{ kind: "text", column: "empresa", terms: ["a"], mode: "any", caseSensitive: false } as Filter];
  const reopened = { ...dataset("r2"), id: "ds-2" };

  // The first panel over the file, then the panel of the file opened again
  // (a new dataset, its selection emptied by the opening).
  it.each<[string, string, Props, Props, string]>([
    ["all rows", "all", {}, {}, "all"],
    ["the filtered rows", "filtered", { filters }, { filters }, "filtered"],
    ["the selected rows, none selected now", "rows", { selectedRowIds: ["ds-1:1"] }, {}, "all"],
    ["the selected rows, none selected now but filters", "rows", { selectedRowIds: ["ds-1:1"] }, { filters }, "filtered"],
    ["the selected cells, none selected now", "cells", { selectedCells: [{ rowId: "ds-1:1", columnId: "out_sector" }] }, {}, "all"],
    ["all rows, rows selected now", "all", { selectedRowIds: ["ds-1:1"] }, { selectedRowIds: ["ds-2:1"] }, "all"],
  ])("keeps a scope over %s that can run", async (_case, kind, before, after, expected) => {
    const backend = fakeBackend({ definitions: two() });
    await render(backend, before);
    await setValue(scopeSelect(), kind);
    await setValue(numberFields()[0], "250");
    await click(button("Regenerar"));
    await act(async () => root.render(<></>));
    await render(backend, { ...after, dataset: reopened });
    expect(scopeSelect().value).toBe(expected);
    expect(numberFields()[0].value).toBe("250");
    // A regenerate is never carried: it would ask again for paid answers.
    expect(q(".enrichment-mode [aria-pressed=true]")?.textContent).toBe("Completar pendientes");
    await click(button("Calcular alcance"));
    expect(error()).toBeNull();
    expect(backend.plans.map((plan) => [plan.datasetId, plan.scope.kind, plan.mode, plan.maxCalls])).toEqual([["ds-2", expected, "pending", 250]]);
  });
});

describe("running", () => {
  const startRun = async (backend: FakeBackend, props: Props = { selectedRowIds: ["ds-1:1"] }) => {
    const rendered = await render(backend, props);
    await click(button("Calcular alcance"));
    await click(button("Ejecutar enriquecimiento"));
    return rendered;
  };

  it("starts the plan, polls 700 ms after each change and 1200 ms after an unchanged answer", async () => {
    const backend = fakeBackend({ definitions: two() });
    backend.statuses = [
      status("run-1700000000000000001", "running", { pending: 3 }),
      status("run-1700000000000000001", "running", { succeeded: 1, pending: 2 }),
      status("run-1700000000000000001", "completed", { succeeded: 3 }),
    ];
    const { onResultsChange } = await startRun(backend);
    expect(backend.calls()).toContain("start_run run-1700000000000000001");
    expect(q(".enrichment-plan")).toBeNull();
    expect(text(".enrichment-progress span")).toBe("0 listas · 0 errores · 3 pendientes");
    expect(button("Calcular alcance").disabled).toBe(true);
    const polls = () => backend.calls().filter((call) => call.startsWith("get_run_status")).length;
    await advance(699);
    expect(polls()).toBe(0);
    await advance(1);
    expect(polls()).toBe(1);
    expect(onResultsChange).not.toHaveBeenCalled();
    await advance(1199);
    expect(polls()).toBe(1);
    await advance(1);
    expect(polls()).toBe(2);
    expect(onResultsChange).toHaveBeenCalledTimes(1);
    expect(text(".enrichment-progress span")).toBe("1 lista · 0 errores · 2 pendientes");
    // The count moved: the next read comes 700 ms later, not 1200.
    await advance(700);
    expect(polls()).toBe(3);
    expect(text(".enrichment-progress strong")).toBe("Completada");
    expect(onResultsChange).toHaveBeenCalledTimes(2);
    await advance(5000);
    expect(polls()).toBe(3);
    expect(q(".enrichment-progress button")).toBeNull();
  });

  it.each([
    ["queued", ["Cancelar"], false],
    ["running", ["Pausar", "Cancelar"], false],
    ["paused", ["Reanudar", "Cancelar"], true],
    ["completed", [], false],
  ] as const)("a %s run offers %j", async (state, buttons, note) => {
    const backend = fakeBackend({ definitions: two(), runs: [status("run-9", state, { succeeded: 0 })] });
    if (state === "queued") {
      // A queued run is never listed on load: it is shown after a start.
      backend.api.startRun = vi.fn(async () => status("run-9", "queued"));
      await startRun(backend);
    } else {
      await render(backend);
    }
    expect([...container.querySelectorAll(".enrichment-progress button")].map((b) => b.textContent)).toEqual(buttons);
    expect(Boolean(text(".enrichment-progress")?.includes("Las llamadas ya enviadas pueden terminar."))).toBe(note);
  });

  it.each([
    ["Pausar", "pause_run", "running", "paused"],
    ["Reanudar", "resume_run", "paused", "running"],
    ["Cancelar", "cancel_run", "running", "cancelled"],
  ] as const)("%s calls %s and reads the status", async (label, command, from, to) => {
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", from, { pending: 2 })] });
    backend.statuses = [status("run-5", to, { pending: 2 })];
    await render(backend);
    await click(button(label));
    expect(backend.calls().slice(-2)).toEqual([`${command} run-5`, "get_run_status run-5"]);
    expect(text(".enrichment-progress strong")).toBe({ paused: "Pausada", running: "En curso", cancelled: "Cancelada" }[to]);
  });

  const CHANGED = "Source changed; reopen the file to create a new dataset revision";
  it.each([
    ["the file changed under it", CHANGED, ["Volver a abrir el archivo", "Reanudar", "Cancelar"]],
    ["its sentence is the page's own", "El archivo de origen cambió. Vuelve a abrirlo para crear una nueva revisión del dataset.", ["Volver a abrir el archivo", "Reanudar", "Cancelar"]],
    ["it was paused by the user", null, ["Reanudar", "Cancelar"]],
    ["its data changed otherwise", "El origen cambió; cancela y revisa un plan nuevo", ["Reanudar", "Cancelar"]],
  ])("a run paused because %s offers %j", async (_case, reason, buttons) => {
    const onReopen = vi.fn();
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { pending: 2, error: reason })] });
    await render(backend, { onReopen });
    expect([...container.querySelectorAll(".enrichment-progress button")].map((b) => b.textContent)).toEqual(buttons);
    if (buttons.length < 3) return;
    await click(button("Volver a abrir el archivo"));
    expect(onReopen).toHaveBeenCalledTimes(1);
    expect(backend.calls().filter((call) => call.startsWith("resume_run"))).toEqual([]);
  });

  it.each([
    ["paused", "paused"],
    ["cancelled once paused", "cancelled"],
  ] as const)("a run %s because its file changed on disk does not send the host to read the dataset again", async (_case, state) => {
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "running", { pending: 2 })] });
    // The answer under way when the file changed is stored, and reaches no dataset.
    backend.statuses = [status("run-5", state, { succeeded: 1, pending: 1, error: CHANGED })];
    const { onResultsChange } = await render(backend, { onReopen: vi.fn() });
    await advance(700);
    expect(text(".enrichment-progress span")).toBe("1 lista · 0 errores · 1 pendiente");
    expect(onResultsChange).not.toHaveBeenCalled();
  });

  it("offers no reopening where the host cannot reopen the file", async () => {
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { pending: 2, error: CHANGED })] });
    await render(backend);
    expect([...container.querySelectorAll(".enrichment-progress button")].map((b) => b.textContent)).toEqual(["Reanudar", "Cancelar"]);
  });

  const REFUSAL =
    "El archivo cambió durante la ejecución; vuelve a abrirlo y reanúdala allí para pedir solo las celdas desactualizadas.";
  const REFUSAL_EN = "The file changed during the run; open it again and resume the run there to ask only for the outdated cells.";
  const runSentences = () => [...container.querySelectorAll(".enrichment-error")].map((line) => line.textContent);
  const progressButtons = () => [...container.querySelectorAll(".enrichment-progress button")].map((b) => b.textContent);

  it.each([
    ["es", "paused by the user", null],
    ["en", "paused by the user", null],
    ["es", "paused by the edit", CHANGED],
    ["en", "paused by the edit", CHANGED],
  ] as const)("in %s, a run %s whose resume is refused says so once, beside the run, and offers the reopening", async (language, _case, reason) => {
    setPreferences({ language });
    const onReopen = vi.fn();
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { pending: 2, error: reason })] });
    backend.api.resumeRun = vi.fn(async () => {
      throw REFUSAL;
    });
    await render(backend, { onReopen });
    await click(button(language === "es" ? "Reanudar" : "Resume"));
    expect(runSentences()).toEqual([language === "es" ? REFUSAL : REFUSAL_EN]);
    expect(q(".enrichment-progress .enrichment-error[role=alert]")).not.toBeNull();
    expect(text(".enrichment-progress strong")).toBe(language === "es" ? "Pausada" : "Paused");
    expect(progressButtons()).toEqual(
      language === "es" ? ["Volver a abrir el archivo", "Reanudar", "Cancelar"] : ["Open the file again", "Resume", "Cancel"],
    );
    await click(button(language === "es" ? "Volver a abrir el archivo" : "Open the file again"));
    expect(onReopen).toHaveBeenCalledTimes(1);
  });

  it("drops a refusal once the run moves on, so the run's new sentence stands alone", async () => {
    const carried = "El archivo cambió y se abrió de nuevo; reanuda para pedir solo las celdas desactualizadas";
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { pending: 2 })] });
    backend.api.resumeRun = vi.fn(async () => {
      throw REFUSAL;
    });
    await render(backend, { onReopen: vi.fn() });
    await click(button("Reanudar"));
    expect(runSentences()).toEqual([REFUSAL]);
    // The file was opened again: the run's own sentence replaces the refusal.
    backend.statuses = [status("run-5", "paused", { pending: 2, error: carried })];
    await advance(1200);
    expect(runSentences()).toEqual([carried]);
    expect(progressButtons()).toEqual(["Reanudar", "Cancelar"]);
  });

  it.each([
    ["es", "El archivo cambió y se abrió de nuevo; reanuda para pedir solo las celdas desactualizadas"],
    ["en", "El archivo cambió y se abrió de nuevo; reanuda para pedir solo las celdas desactualizadas"],
    ["es", "Resultado guardado; no se pudo actualizar la tabla. Reanuda para reintentar"],
    ["es", "El origen cambió; cancela y revisa un plan nuevo"],
  ] as const)("in %s, a run cancelled while paused with %j no longer asks for what it cannot do", async (language, reason) => {
    setPreferences({ language });
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { succeeded: 1, pending: 2, error: reason })] });
    await render(backend, { onReopen: vi.fn() });
    expect(runSentences()).toHaveLength(1);
    // Cancelling keeps the job's error as it was.
    backend.statuses = [status("run-5", "cancelled", { succeeded: 1, pending: 2, error: reason })];
    await click(button(language === "es" ? "Cancelar" : "Cancel"));
    expect(text(".enrichment-progress strong")).toBe(language === "es" ? "Cancelada" : "Cancelled");
    expect(progressButtons()).toEqual([]);
    expect(runSentences()).toEqual([]);
  });

  it("a refusal a new dataset revision answers is said no more", async () => {
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { pending: 2 })] });
    backend.api.resumeRun = vi.fn(async () => {
      throw "Solo se puede reanudar una ejecución pausada";
    });
    const { redraw } = await render(backend, { onReopen: vi.fn() });
    await click(button("Reanudar"));
    expect(runSentences()).toEqual(["Solo se puede reanudar una ejecución pausada"]);
    await redraw({ dataset: dataset("r2") });
    await flush();
    expect(runSentences()).toEqual([]);
  });

  // The answer the run applied just before the edit is read in after the
  // refusal: the dataset's new revision leaves the file as changed as it was.
  it("a refusal because the file changed stands through a new revision of the same dataset, not another dataset", async () => {
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { pending: 2 })] });
    backend.api.resumeRun = vi.fn(async () => {
      throw REFUSAL;
    });
    const { redraw } = await render(backend, { onReopen: vi.fn() });
    await click(button("Reanudar"));
    expect(runSentences()).toEqual([REFUSAL]);
    await redraw({ dataset: dataset("r2") });
    await flush();
    expect(runSentences()).toEqual([REFUSAL]);
    expect(progressButtons()).toEqual(["Volver a abrir el archivo", "Reanudar", "Cancelar"]);
    await redraw({ dataset: { ...dataset("r3"), id: "another-dataset" } });
    await flush();
    expect(runSentences()).toEqual([]);
  });

  it("shows any other refused control beside the run, without a reopening", async () => {
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { pending: 2 })] });
    backend.api.resumeRun = vi.fn(async () => {
      throw "Solo se puede reanudar una ejecución pausada";
    });
    await render(backend, { onReopen: vi.fn() });
    await click(button("Reanudar"));
    expect(runSentences()).toEqual(["Solo se puede reanudar una ejecución pausada"]);
    expect(q(".enrichment-progress .enrichment-error")?.textContent).toBe("Solo se puede reanudar una ejecución pausada");
    expect(progressButtons()).toEqual(["Reanudar", "Cancelar"]);
  });

  it("keeps polling silently through two failures and reports the third in a row", async () => {
    const backend = fakeBackend({ definitions: two(), runs: [status("run-5", "running", { pending: 2 })] });
    backend.statuses = [
      new Error("sin conexión"),
      new Error("sin conexión"),
      status("run-5", "running", { pending: 2 }),
      new Error("sin conexión"),
      new Error("sin conexión"),
      new Error("base ocupada"),
      new Error("base ocupada"),
    ];
    await render(backend);
    await advance(700);
    await advance(1200);
    expect(error()).toBeNull();
    await advance(1200); // a success resets the count
    await advance(1200);
    await advance(1200);
    expect(error()).toBeNull();
    await advance(1200);
    expect(error()).toBe("No se pudo actualizar el estado: base ocupada");
    await advance(1200);
    expect(backend.calls().filter((call) => call.startsWith("get_run_status"))).toHaveLength(7);
  });

  it("lists the run it follows as it stands now, not as it was when the panel loaded", async () => {
    const backend = fakeBackend({
      definitions: two(),
      runs: [status("run-1", "running", { succeeded: 34, pending: 235 }), status("run-2", "completed", { succeeded: 3 })],
    });
    backend.statuses = [status("run-1", "failed", { succeeded: 269, failed: 1 })];
    await render(backend);
    const saved = () => [...container.querySelectorAll(".enrichment-saved-runs option")].map((option) => option.textContent);
    expect(saved()).toEqual(["Ejecución 1 · En curso · 34 listas", "Ejecución 2 · Completada · 3 listas"]);
    await advance(700);
    expect(text(".enrichment-progress strong")).toBe("Terminada con errores");
    expect(saved()).toEqual(["Ejecución 1 · Terminada con errores · 269 listas", "Ejecución 2 · Completada · 3 listas"]);
  });

  it("draws an empty bar of maximum 1 for a run without cells", async () => {
    await render(fakeBackend({ definitions: two(), runs: [status("run-5", "completed")] }));
    const bar = q<HTMLProgressElement>(".enrichment-progress progress")!;
    expect([bar.max, bar.value]).toEqual([1, 0]);
  });

  it("choosing a saved run reads its status and disables the select while it is active", async () => {
    const backend = fakeBackend({
      definitions: two(),
      runs: [status("run-1", "paused", { succeeded: 1 }), status("run-2", "completed", { succeeded: 3 })],
    });
    await render(backend);
    const select = q<HTMLSelectElement>(".enrichment-saved-runs select")!;
    expect([select.value, select.disabled]).toEqual(["run-1", true]);
    await click(button("Cancelar"));
    backend.statuses = [status("run-2", "completed", { succeeded: 3 })];
    await setValue(q<HTMLSelectElement>(".enrichment-saved-runs select")!, "run-2");
    expect(backend.calls().at(-1)).toBe("get_run_status run-2");
    expect(text(".enrichment-progress span")).toBe("3 listas · 0 errores · 0 pendientes");
  });
});

describe("selected cells", () => {
  it("reads at most fifty keys of result columns and opens a cell's history", async () => {
    const backend = fakeBackend({ definitions: two() });
    backend.stored.set(JSON.stringify({ rowId: "ds-1:0", enrichmentId: "sector" }), cell("ds-1:0", "sector", { attempts: 2 }));
    backend.histories.set(JSON.stringify({ rowId: "ds-1:0", enrichmentId: "sector" }), [
      cell("ds-1:0", "sector", { value: null, state: "failed", error: "Cuota agotada" }),
      cell("ds-1:0", "sector", { value: { sector: "Banca" }, definitionRevision: 2 }),
    ]);
    const selectedCells = Array.from({ length: 60 }, (_, index) => ({ rowId: `ds-1:${index}`, columnId: "out_sector" }));
    await render(backend, { selectedCells });
    expect(backend.calls()).toContain("get_cells 50");
    expect(text(".enrichment-cell-row strong")).toBe("Columna sector");
    expect(q(".enrichment-cell-state")?.getAttribute("data-cell-state")).toBe("succeeded");
    expect(text(".enrichment-cell-state")).toBe("Completada · intento 2");
    // The row as the table counts it from 1, not the backend's row id.
    expect(text(".enrichment-cell-head span")).toBe("Fila 1");
    await click(button("Historial"));
    const versions = [...container.querySelectorAll(".enrichment-history li")];
    expect(versions.map((version) => version.firstElementChild?.textContent)).toEqual(["Versión 1 · Error", "Versión 2 · Completada"]);
    expect(versions[0].textContent).toContain("Sin respuesta guardada");
    expect(versions[0].textContent).toContain("Cuota agotada");
    expect(versions[1].querySelector("pre")?.textContent).toBe('{\n  "sector": "Banca"\n}');
  });

  it("reads nothing for a column that is no result and clears the open history", async () => {
    const backend = fakeBackend({ definitions: two() });
    backend.stored.set(JSON.stringify({ rowId: "ds-1:1", enrichmentId: "sector" }), cell("ds-1:1", "sector"));
    const { redraw } = await render(backend, { selectedCells: [{ rowId: "ds-1:1", columnId: "out_sector" }] });
    await click(button("Historial"));
    expect(text(".enrichment-history-empty")).toBe("Aún no hay respuestas guardadas.");
    const reads = backend.calls().filter((call) => call.startsWith("get_cells")).length;
    await redraw({ selectedCells: [{ rowId: "ds-1:1", columnId: "empresa" }] });
    await flush();
    expect(backend.calls().filter((call) => call.startsWith("get_cells"))).toHaveLength(reads);
    expect(q(".enrichment-cell-status")).toBeNull();
  });

  it("shows a cell value from the provider as text", async () => {
    const backend = fakeBackend({ definitions: two() });
    const html = '<img src=x onerror="window.hacked=1">';
    backend.stored.set(JSON.stringify({ rowId: "ds-1:1", enrichmentId: "sector" }), cell("ds-1:1", "sector", { state: "failed", error: html }));
    await render(backend, { selectedCells: [{ rowId: "ds-1:1", columnId: "out_sector" }] });
    expect(text(".enrichment-cell-row .enrichment-error")).toBe(html);
    expect(q(".enrichment-cell-row img")).toBeNull();
  });

  it("shows a provider failure without the engine's retry marker", async () => {
    const backend = fakeBackend({ definitions: two() });
    backend.stored.set(
      JSON.stringify({ rowId: "ds-1:1", enrichmentId: "sector" }),
      cell("ds-1:1", "sector", { state: "pending", error: "retryable: Gemini HTTP 429" }),
    );
    await render(backend, { selectedCells: [{ rowId: "ds-1:1", columnId: "out_sector" }] });
    expect(text(".enrichment-cell-row .enrichment-error")).toBe("Gemini HTTP 429");
    expect(text(".enrichment-cell-head span")).toBe("Fila 2");
  });

  it.each([
    ["La fila ya no está en el archivo editado", "The row is no longer in the edited file"],
    [
      "El archivo cambió y se abrió de nuevo; reanuda para pedir solo las celdas desactualizadas",
      "The file changed and was opened again; resume to ask only for the outdated cells",
    ],
    ["Falta la columna de entrada en el archivo editado: empresa", "The input column is missing from the edited file: empresa"],
  ])("shows the engine's sentence %j in English while the page is in English", async (spanish, english) => {
    setPreferences({ language: "en" });
    const backend = fakeBackend({ definitions: two() });
    backend.stored.set(JSON.stringify({ rowId: "ds-1:1", enrichmentId: "sector" }), cell("ds-1:1", "sector", { state: "stale", error: spanish }));
    await render(backend, { selectedCells: [{ rowId: "ds-1:1", columnId: "out_sector" }] });
    expect(text(".enrichment-cell-row .enrichment-error")).toBe(english);
  });
});

describe("a definition saved from the composer", () => {
  const saveFromComposer = async () => {
    const area = q<HTMLTextAreaElement>("#ec-request")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set?.call(area, "Sector de cada empresa");
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click(q(".ec-submit")!);
    await click(q(".ec-preview-button")!);
    await click(q(".ec-use-button")!);
  };

  it.each<[string, Props, object]>([
    ["with no selection and no filters is planned over all rows", {}, { kind: "all", enrichmentIds: ["nuevo"] }],
    [
      "with two selected cells in one row is planned over that row",
      { selectedCells: [{ rowId: "ds-1:2", columnId: "empresa" }, { rowId: "ds-1:2", columnId: "web" }] },
      { kind: "rows", rowIds: ["ds-1:2"], enrichmentIds: ["nuevo"] },
    ],
    [
      "with filters is planned over the filtered rows",
      { filters: [{ kind: "categorical", column: "web", selected: ["sí"] }] },
      { kind: "filtered", filters: [{ kind: "categorical", column: "web", selected: ["sí"] }], enrichmentIds: ["nuevo"] },
    ],
  ])("%s, for that one definition", async (_case, props, scope) => {
    const backend = fakeBackend({ definitions: two() });
    const { onDefinitionsChange } = await render(backend, props);
    await setValue(numberFields()[1], "4");
    await click(button("Regenerar"));
    await saveFromComposer();
    expect(backend.calls()).toContain("save_enrichment nuevo");
    expect(onDefinitionsChange).toHaveBeenCalledWith(backend.definitions);
    expect(backend.plans).toEqual([
      { datasetId: "ds-1", scope, mode: "pending", includePrerequisites: false, includeDependents: false, maxCalls: 100, concurrency: 4 },
    ]);
    const checks = [...container.querySelectorAll<HTMLInputElement>(".enrichment-definition input")];
    expect(checks.map((check) => check.checked)).toEqual([false, false, true]);
    expect(scopeSelect().value).toBe((scope as { kind: string }).kind);
    expect(q(".enrichment-mode [aria-pressed=true]")?.textContent).toBe("Completar pendientes");
    expect(text(".enrichment-plan strong")).toBe("3 celdas · 3 llamadas previstas");
    expect(button("Ejecutar enriquecimiento").disabled).toBe(false);
  });
});

describe("editor", () => {
  it("adds the definition whose result becomes an input to dependsOn and locks it", async () => {
    const backend = fakeBackend({ definitions: two() });
    const { onDefinitionsChange } = await render(backend);
    await click(container.querySelectorAll<HTMLButtonElement>(".enrichment-definition button")[1]);
    expect(text(".enrichment-editor h3")).toBe("Editar columna");
    const inputBox = () =>
      [...container.querySelectorAll<HTMLLabelElement>(".enrichment-editor .mv-variable-checklist-row")].find(
        (row) => row.textContent === "Columna sector",
      )!.querySelector("input")!;
    const dependency = () => container.querySelector<HTMLInputElement>(".enrichment-checklist input")!;
    expect([dependency().checked, dependency().disabled]).toEqual([false, false]);
    await click(inputBox());
    expect([dependency().checked, dependency().disabled]).toEqual([true, true]);
    await click(inputBox());
    expect([dependency().checked, dependency().disabled]).toEqual([true, false]);
    await click(button("Guardar columna"));
    const saved = backend.definitions.find((d: Definition) => d.id === "web")!;
    expect(saved.dependsOn).toEqual(["sector"]);
    expect(saved.inputColumns).toEqual(["empresa"]);
    expect(q(".enrichment-editor")).toBeNull();
    expect(onDefinitionsChange).toHaveBeenCalledWith(backend.definitions);
  });

  it("refuses a blank model and deletes a definition", async () => {
    const backend = fakeBackend({ definitions: two() });
    await render(backend);
    await click(container.querySelectorAll<HTMLButtonElement>(".enrichment-definition button")[0]);
    await setValue(container.querySelector<HTMLInputElement>(".enrichment-two input")!, "  ");
    await click(button("Guardar columna"));
    expect(error()).toBe("Completa nombre, modelo y prompt.");
    await click(button("Eliminar"));
    expect(backend.calls()).toContain("delete_enrichment sector");
    expect([...container.querySelectorAll(".enrichment-definition strong")].map((e) => e.textContent)).toEqual(["Columna web"]);
  });
});

describe("in English", () => {
  it("translates the run block and the progress", async () => {
    setPreferences({ language: "en" });
    await render(fakeBackend({ definitions: two(), runs: [status("run-5", "paused", { succeeded: 1, pending: 2 })] }), {
      selectedRowIds: ["ds-1:1"],
    });
    expect(text(".enrichment-run h3")).toBe("Apply to more rows");
    expect(scopeSelect().options[0].textContent).toBe("Selected rows (1)");
    expect(text(".enrichment-progress span")).toBe("1 ready · 0 errors · 2 pending");
    expect(text(".enrichment-progress strong")).toBe("Paused");
  });
});
