// A count written into a sentence takes the singular for one, in both
// languages: each view that writes one, shown with one and with two.
import { act, type ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { Column, JobState, RunPlan } from "../api/types";
import { CastReview } from "../analysis/CastReview";
import { ScopeControl } from "../analysis/RequestControls";
import { defaultPlotConfig } from "../charts/model/config";
import { answer, COLUMNS } from "../charts/tests/fixtures";
import { ResultInfo } from "../charts/workspace/ResultInfo";
import { PreviewSample } from "../enrichment/composer/PreviewSample";
import { RunProgress, SavedRuns } from "../enrichment/panel/RunProgress";
import { RunSetup } from "../enrichment/panel/RunSetup";
import { container, mountEachTest, root } from "../test/root";
import { VariableChecklist } from "../variables/VariableChecklist";
import { setPreferences, type Language } from "./preferences";
import { plural } from "./translate";

mountEachTest();
afterEach(() => setPreferences({ language: "es" }));

describe("plural", () => {
  it.each<[Language, number, string]>([
    ["es", 1, "una"],
    ["es", 0, "otras"],
    ["es", 2, "otras"],
    ["es", 1.5, "otras"],
    ["es", 1_000_000, "otras"],
    ["en", 1, "una"],
    ["en", 0, "otras"],
    ["en", 21, "otras"],
  ])("in %s takes for %d the %s", (language, count, expected) => {
    setPreferences({ language });
    expect(plural(count, "una", "otras")).toBe(expected);
  });
});

const columns = (count: number): Column[] =>
  Array.from({ length: count }, (_, index) => ({ id: `c${index}`, name: `c${index}`, dataType: "VARCHAR", kind: "text" }));
const run = (succeeded: number, failed: number, pending: number) => ({
  id: "run-0000-0001",
  state: "paused" as JobState,
  succeeded,
  failed,
  pending,
  error: null,
});
const plan = (cells: number, calls: number): RunPlan => ({
  id: "p",
  datasetRevision: "r",
  cellCount: cells,
  estimatedCalls: calls,
  missingInputs: [],
  cells: [],
  mode: "pending",
  concurrency: 1,
  maxCalls: calls,
  definitionRevisions: {},
});
const previewRows = (count: number) =>
  Array.from({ length: count }, (_, index) => ({ rowId: `ds:${index}`, inputs: {}, value: "x", error: null, evidence: null }));
const noop = () => undefined;

interface View {
  name: string;
  at: string;
  render: (count: number) => ReactElement;
  texts: Record<Language, [string, string]>;
}

const VIEWS: View[] = [
  {
    name: "the rows a chart used",
    at: ".mv-plot-result-info",
    render: (count) => <ResultInfo config={defaultPlotConfig("bar", COLUMNS)} result={answer([], { plottedRows: count, matchedRows: count })} />,
    texts: {
      es: ["1 de 1 fila filtrada utilizada · 0 grupos", "2 de 2 filas filtradas utilizadas · 0 grupos"],
      en: ["1 of 1 filtered row used · 0 groups", "2 of 2 filtered rows used · 0 groups"],
    },
  },
  {
    name: "a variable list's count",
    at: ".mv-variable-checklist-count",
    render: (count) => <VariableChecklist columns={columns(count)} value={columns(count).map((column) => column.id)} onChange={noop} label="L" />,
    texts: { es: ["1 seleccionada · 1 resultado", "2 seleccionadas · 2 resultados"], en: ["1 selected · 1 result", "2 selected · 2 results"] },
  },
  {
    name: "a run's progress",
    at: ".enrichment-progress span",
    render: (count) => <RunProgress run={run(count, count, count)} notice={null} onPause={noop} onResume={noop} onCancel={noop} />,
    texts: { es: ["1 lista · 1 error · 1 pendiente", "2 listas · 2 errores · 2 pendientes"], en: ["1 ready · 1 error · 1 pending", "2 ready · 2 errors · 2 pending"] },
  },
  {
    name: "a saved run",
    at: "option:last-child",
    render: (count) => <SavedRuns runs={[run(count, 0, 0)]} shown={null} disabled={false} onChoose={noop} />,
    texts: { es: ["Ejecución 1 · Pausada · 1 lista", "Ejecución 1 · Pausada · 2 listas"], en: ["Run 1 · Paused · 1 ready", "Run 1 · Paused · 2 ready"] },
  },
  {
    name: "a run's plan",
    at: ".enrichment-plan",
    render: (count) => (
      <RunSetup
        options={{ scopeKind: "rows", mode: "pending", includePrerequisites: false, includeDependents: false, maxCalls: String(count), concurrency: "1" }}
        onOptions={noop}
        rowCount={count}
        cellCount={count}
        plan={plan(count, count)}
        busy={false}
        active={false}
        noneChosen={false}
        runnable
        onPlan={noop}
        onStart={noop}
      />
    ),
    texts: {
      es: ["1 celda · 1 llamada previstaSelección congelada por fila. Máximo autorizado: 1 llamada.Ejecutar enriquecimiento", "2 celdas · 2 llamadas previstasSelección congelada por fila. Máximo autorizado: 2 llamadas.Ejecutar enriquecimiento"],
      en: ["1 cell · 1 estimated callSelection fixed by row. Authorized maximum: 1 call.Run enrichment", "2 cells · 2 estimated callsSelection fixed by row. Authorized maximum: 2 calls.Run enrichment"],
    },
  },
  {
    name: "the analysis scope",
    at: ".mv-analysis-scope summary",
    render: (count) => <ScopeControl columns={columns(count)} scope={columns(count).map((column) => column.id)} onScope={noop} />,
    texts: { es: ["1 de 1 variable · elegir alcance", "2 de 2 variables · elegir alcance"], en: ["1 of 1 variable · choose scope", "2 of 2 variables · choose scope"] },
  },
  {
    name: "a type change's review",
    at: ".mv-cast-count",
    render: (count) => <CastReview target="numeric" preview={{ datasetRevision: "r", invalidCount: count, nonNullCount: count, physicalType: "DOUBLE" }} busy={false} />,
    texts: {
      es: ["1de 1 valor no vacío pasará a vacío", "2de 2 valores no vacíos pasarán a vacío"],
      en: ["1of 1 non-empty value will become empty", "2of 2 non-empty values will become empty"],
    },
  },
  {
    name: "a preview's results",
    at: ".ec-sample-count",
    render: (count) => <PreviewSample preview={{ definitionFingerprint: "f", datasetRevision: "r", calls: count, rows: previewRows(count) }} columns={[]} definitions={[]} />,
    texts: { es: ["1/1 lista", "2/2 listas"], en: ["1/1 ready", "2/2 ready"] },
  },
];

describe("counts in sentences", () => {
  const cases = VIEWS.flatMap((view) =>
    (["es", "en"] as const).flatMap((language) => [1, 2].map((count) => [view.name, language, count, view] as const)),
  );
  it.each(cases)("%s in %s with %d", async (_name, language, count, view) => {
    setPreferences({ language });
    await act(async () => root.render(view.render(count)));
    const shown = container.querySelector(view.at)?.textContent?.replace(/\s+/g, " ").trim();
    expect(shown).toBe(view.texts[language][count - 1]);
  });
});
