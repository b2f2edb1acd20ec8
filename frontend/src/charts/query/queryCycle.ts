// The request cycle of the chart being edited: one `query_plot` per pause in
// editing, answers of superseded cycles dropped, and the pivot totals fetched
// beside the main answer.
import type { PlotQuery, PlotResult } from "../../api/types";
import { errorMessage } from "../../api/invoke";
import { pivotTotalsQueries } from "./buildQuery";

export const QUERY_DELAY_MS = 120;

export interface PlotTotals {
  rows: PlotResult;
  columns: PlotResult;
  grand: PlotResult;
}

export interface PlotQueryState {
  busy: boolean;
  error: string | null;
  result: PlotResult | null;
  totals: PlotTotals | null;
}

export interface PlotQueryApi {
  queryPlot?: (request: PlotQuery) => Promise<PlotResult>;
}

export interface PlotCycleInputs {
  query: PlotQuery | null;
  api: PlotQueryApi;
  revision: string;
  // The number of pivot row variables when the pivot totals are on, else null.
  totalsRows: number | null;
}

export const IDLE_STATE: PlotQueryState = { busy: false, error: null, result: null, totals: null };
export const MISSING_COMMAND = "El cálculo de gráficos necesita la aplicación de escritorio actualizada.";
export const REVISION_CHANGED = "El archivo cambió durante el cálculo. Vuelve a abrirlo.";

export class PlotQueryCycle {
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly onState: (state: PlotQueryState) => void,
    private readonly delayMs = QUERY_DELAY_MS,
  ) {}

  // Starts a new cycle; the one before it is cancelled and its answers dropped.
  start(inputs: PlotCycleInputs): void {
    const generation = this.supersede();
    this.onState(IDLE_STATE);
    const { query, api } = inputs;
    if (!query) return;
    const queryPlot = api.queryPlot;
    if (!queryPlot) {
      this.onState({ ...IDLE_STATE, error: MISSING_COMMAND });
      return;
    }
    this.onState({ ...IDLE_STATE, busy: true });
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(generation, queryPlot, inputs, query);
    }, this.delayMs);
  }

  dispose(): void {
    this.supersede();
  }

  private supersede(): number {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    return ++this.generation;
  }

  private async run(
    generation: number,
    queryPlot: (request: PlotQuery) => Promise<PlotResult>,
    inputs: PlotCycleInputs,
    query: PlotQuery,
  ): Promise<void> {
    let state: PlotQueryState;
    try {
      const result = await queryPlot(query);
      if (result.datasetRevision !== inputs.revision) throw new Error(REVISION_CHANGED);
      let totals: PlotTotals | null = null;
      if (inputs.totalsRows !== null) {
        const [rows, columns, grand] = await Promise.all(pivotTotalsQueries(query, inputs.totalsRows).map((q) => queryPlot(q)));
        totals = { rows, columns, grand };
      }
      state = { busy: false, error: null, result, totals };
    } catch (error) {
      state = { ...IDLE_STATE, error: errorMessage(error) };
    }
    if (generation === this.generation) this.onState(state);
  }
}
