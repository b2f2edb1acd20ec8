// The charts view of the explorer: the gallery, or the editor of one chart
// with its toolbar, axis bar, settings, drawing, saving and export.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ApiLike } from "../../api/api";
import { errorMessage } from "../../api/invoke";
import type { DatasetInfo, Filter, JsonValue, PlotFormat } from "../../api/types";
import { Popover } from "../../popover/Popover";
import { usePreferences } from "../../preferences/usePreferences";
import { PlotFrame, type PlotFrameHandle } from "../frame/PlotFrame";
import { PlotResizeBox } from "../frame/PlotResizeBox";
import { svgThumbnail } from "../frame/image";
import { fitKind, repairStatistic, type PlotColumn, type PlotConfig } from "../model/config";
import { isPointKind, PLOT_KINDS, plotFamily, type PlotKind } from "../model/kinds";
import { validatePlotConfig } from "../model/validate";
import { PivotTable } from "../pivot/PivotTable";
import { buildPlotQuery } from "../query/buildQuery";
import { IDLE_STATE, PlotQueryCycle, type PlotQueryState } from "../query/queryCycle";
import { PlotAxisBar } from "../settings/PlotAxisBar";
import { PlotSettings } from "../settings/PlotSettings";
import { valueText } from "../shaping/values";
import type { loadVega } from "../vega";
import { plotCsv } from "./exportCsv";
import { deliverPlot, NOT_READY } from "./exportPlot";
import { FamilyIcon } from "./FamilyIcon";
import { brushFilters, pickFilters } from "./linkFilters";
import { PlotGallery } from "./PlotGallery";
import * as plots from "./plotsState";
import { ResultInfo } from "./ResultInfo";

export interface PlotWorkspaceProps {
  api: ApiLike;
  // With the display names of the variable metadata.
  dataset: DatasetInfo;
  filters: Filter[];
  value: JsonValue | undefined;
  onChange: (state: plots.PlotsState) => void;
  onFilter: (column: string, filter: Filter) => void;
  revision: number;
  loadCharts?: typeof loadVega;
}

const EXPORT_LABELS: Record<PlotFormat, string> = { csv: "Datos CSV", svg: "Imagen SVG", png: "Imagen PNG" };

interface SaveForm {
  name: string;
  copy: boolean;
}

export function PlotWorkspace({ api, dataset, filters, value, onChange, onFilter, revision, loadCharts }: PlotWorkspaceProps) {
  const { t, resolvedTheme } = usePreferences();
  const theme: plots.AppTheme = resolvedTheme === "dark" ? "dark" : "light";
  // The chart being edited is shown in the application's theme at once, also
  // when the theme changed while the charts were not shown, and the view
  // takes that change below.
  const stored = plots.readPlots(value);
  const state = plots.followAppTheme(stored, theme);
  const stateRef = useRef(state);
  stateRef.current = state;
  const columns = useMemo<PlotColumn[]>(() => dataset.columns.map(({ id, name, kind }) => ({ id, name, kind })), [dataset.columns]);
  const draft = state.draft;
  const [query, setQuery] = useState<PlotQueryState>(IDLE_STATE);
  const [chartError, setChartError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);
  const [settingsShown, setSettingsShown] = useState(true);
  const [exporting, setExporting] = useState(false);
  const [saveForm, setSaveForm] = useState<SaveForm | null>(null);
  const [deleted, setDeleted] = useState<plots.SavedPlot | null>(null);
  const frame = useRef<PlotFrameHandle>(null);
  const saveButton = useRef<HTMLButtonElement>(null);

  const change = (next: plots.PlotsState) => onChange(next);
  const followed = state !== stored;
  useEffect(() => {
    if (followed) onChange(stateRef.current);
  }, [followed, theme, onChange]);
  const changeDraft = (config: PlotConfig) => {
    const previous = stateRef.current.draft;
    const fitted = previous && previous.kind !== config.kind ? fitKind(config, columns) : config;
    const repaired = previous && (previous.kind !== config.kind || previous.y !== config.y || previous.stat !== config.stat) ? repairStatistic(fitted) : fitted;
    change({ ...stateRef.current, draft: repaired });
    setChartError(null);
  };

  const validation = draft ? validatePlotConfig(draft, columns) : null;
  const plotQuery = draft && validation === null ? buildPlotQuery(draft, { id: dataset.id, columns }, filters) : null;
  const totalsRows = draft?.kind === "table" && draft.showTotals ? draft.tableRows.length : null;
  const queryKey = JSON.stringify([plotQuery, totalsRows]);

  const cycle = useMemo(() => new PlotQueryCycle(setQuery), []);
  useEffect(() => () => cycle.dispose(), [cycle]);
  // Until the cycle for the current inputs has started, the last result
  // belongs to other inputs: it is not drawn again in between.
  const runKey = JSON.stringify([queryKey, dataset.revision, revision, retry]);
  const startedKey = useRef<string | null>(null);
  useEffect(() => {
    startedKey.current = runKey;
    cycle.start({ query: plotQuery, api, revision: dataset.revision, totalsRows });
    // The key stands for the query; a new revision or a retry starts again.
  }, [cycle, runKey, api]);
  const busy = query.busy || (plotQuery !== null && startedKey.current !== runKey);

  const shownError = chartError ?? query.error;
  const onFrameError = useCallback((message: string) => setChartError(message), []);

  // ---- links to the table ----------------------------------------------
  const onPick = (row: Record<string, unknown>) => {
    const current = stateRef.current.draft;
    if (!current) return;
    const picked = pickFilters(current, columns, row);
    for (const { column, filter } of picked.filters) onFilter(column, filter);
    if (picked.notice) setNotice(picked.notice);
  };
  const onBrush = (box: [number, number, number, number]) => {
    const current = stateRef.current.draft;
    if (!current) return;
    for (const { column, filter } of brushFilters(current, box)) onFilter(column, filter);
  };

  // ---- saving --------------------------------------------------------------
  const thumbnail = async (): Promise<string | undefined> => {
    try {
      if (!frame.current) return undefined;
      return await svgThumbnail(await frame.current.svg());
    } catch {
      return undefined;
    }
  };
  const kindLabel = (kind: PlotKind) => t(PLOT_KINDS.find((entry) => entry.kind === kind)?.label ?? kind);
  const onSaveButton = async () => {
    if (!draft) return;
    if (plots.activePlot(state)) {
      const image = await thumbnail();
      change(plots.updateActive(stateRef.current, new Date().toISOString(), image));
      return;
    }
    setSaveForm({ name: (draft.title || kindLabel(draft.kind)).slice(0, plots.MAX_PLOT_NAME), copy: false });
  };
  const submitSave = async () => {
    if (!saveForm || saveForm.name.trim() === "") return;
    const image = await thumbnail();
    change(plots.saveNew(stateRef.current, saveForm.name, crypto.randomUUID(), new Date().toISOString(), image));
    setSaveForm(null);
  };

  // ---- export -------------------------------------------------------------
  const result = query.result;
  const runExport = async (format: PlotFormat) => {
    if (!draft) return;
    setExporting(true);
    setChartError(null);
    try {
      let content: string;
      if (format === "csv") {
        if (!result) throw new Error(NOT_READY);
        content = plotCsv(draft, result, columns, dataset.id);
      } else {
        if (!frame.current || !result || result.rows.length === 0) throw new Error(NOT_READY);
        content = format === "svg" ? await frame.current.svg() : await frame.current.png();
      }
      setNotice(await deliverPlot(api, plots.exportName(state, t("Gráfico")), format, content));
    } catch (reason) {
      setChartError(errorMessage(reason));
    } finally {
      setExporting(false);
    }
  };

  const categories = useMemo(() => {
    if (!result || !draft) return [];
    const field = isPointKind(draft.kind) ? "d2" : "d1";
    const seen = new Set<string>();
    for (const row of result.rows) {
      const entry = row[field];
      if (entry !== null && entry !== undefined && entry !== "") seen.add(valueText(entry));
    }
    return [...seen];
  }, [result, draft?.kind]);

  // ---- layout --------------------------------------------------------------
  const exportDisabled = busy || !result || exporting;
  const canvas = () => {
    if (!draft) return null;
    if (validation !== null) {
      return (
        <div className="mv-plot-empty">
          <FamilyIcon family={plotFamily(draft.kind)} />
          <h3>{t("Configura las variables")}</h3>
          <p>{t(validation)}</p>
        </div>
      );
    }
    if (busy) {
      return (
        <div className="mv-plot-empty" role="status">
          <span className="mv-plot-spinner" aria-hidden="true" />
          {t("Calculando el gráfico…")}
        </div>
      );
    }
    if (!result) return null;
    if (result.rows.length === 0) {
      return (
        <div className="mv-plot-empty">
          <h3>{t("No hay datos para estos filtros")}</h3>
          <p>{t("Ajusta los filtros o incluye los grupos vacíos.")}</p>
        </div>
      );
    }
    return (
      <>
        {draft.kind === "table" ? (
          <PivotTable config={draft} result={result} columns={columns} totals={query.totals} onPick={onPick} />
        ) : (
          <PlotResizeBox
            width={draft.width}
            height={draft.height}
            onResize={(width, height) => changeDraft({ ...stateRef.current.draft!, width, height })}
          >
            <PlotFrame
              config={draft}
              result={result}
              columns={columns}
              onPick={onPick}
              onBrush={onBrush}
              onError={onFrameError}
              handle={frame}
              loadCharts={loadCharts}
            />
          </PlotResizeBox>
        )}
        <ResultInfo config={draft} result={result} />
      </>
    );
  };

  const saveText = plots.saveLabel(state);
  return (
    <section className="mv-plots" aria-label={t("Gráficos")}>
      <div className="mv-plots-toolbar">
        <div className="mv-plots-title">
          <strong>{t("Gráficos")}</strong>
          {draft && (
            <>
              <span aria-hidden="true">/</span>
              <select aria-label={t("Tipo de gráfico")} value={draft.kind} onChange={(event) => changeDraft({ ...draft, kind: event.target.value as PlotKind })}>
                {PLOT_KINDS.map((entry) => (
                  <option key={entry.kind} value={entry.kind}>
                    {t(entry.label)}
                  </option>
                ))}
              </select>
            </>
          )}
        </div>
        {draft && (
          <div className="mv-plots-actions">
            <button type="button" onClick={() => change(plots.showGallery(state))}>
              {t("Galería")}
            </button>
            <button type="button" className="mv-plot-save" ref={saveButton} onClick={() => void onSaveButton()}>
              {t(saveText)}
            </button>
            {plots.activePlot(state) && (
              <button type="button" onClick={() => setSaveForm({ name: (draft.title || kindLabel(draft.kind)).slice(0, plots.MAX_PLOT_NAME), copy: true })}>
                {t("Guardar copia")}
              </button>
            )}
            <Popover className="mv-plot-export" summary={t("Exportar")}>
              {(close) => (
                <div>
                  {(draft.kind === "table" ? (["csv"] as const) : (["csv", "svg", "png"] as const)).map((format) => (
                    <button
                      key={format}
                      type="button"
                      data-format={format}
                      disabled={exportDisabled}
                      onClick={() => {
                        close();
                        void runExport(format);
                      }}
                    >
                      {t(EXPORT_LABELS[format])}
                    </button>
                  ))}
                </div>
              )}
            </Popover>
            <button type="button" aria-pressed={settingsShown} onClick={() => setSettingsShown((shown) => !shown)}>
              {t("Ajustes")}
            </button>
          </div>
        )}
      </div>
      {draft && draft.kind !== "table" && <PlotAxisBar config={draft} columns={columns} onChange={changeDraft} />}
      {notice && (
        <div className="mv-plot-message" role="status">
          <span>{t(notice)}</span>
          {deleted && notice === "Gráfico eliminado. " && (
            <button
              type="button"
              onClick={() => {
                change(plots.restoreSaved(stateRef.current, deleted));
                setDeleted(null);
                setNotice(null);
              }}
            >
              {t("Deshacer")}
            </button>
          )}
          <button type="button" aria-label={t("Cerrar aviso de gráficos")} onClick={() => setNotice(null)}>
            ×
          </button>
        </div>
      )}
      {shownError && (
        <div className="mv-plot-message mv-plot-error" role="alert">
          <span>{t(shownError)}</span>
          <button
            type="button"
            onClick={() => {
              setChartError(null);
              setRetry((count) => count + 1);
            }}
          >
            {t("Reintentar")}
          </button>
        </div>
      )}
      {saveForm && (
        <form
          className="mv-plot-save-form"
          onKeyDown={(event) => {
            // Escape gives up the name, as "Cancelar" does, and stays in the charts view.
            if (event.key !== "Escape") return;
            event.preventDefault();
            event.stopPropagation();
            setSaveForm(null);
            saveButton.current?.focus();
          }}
          onSubmit={(event) => {
            event.preventDefault();
            void submitSave();
          }}
        >
          <label>
            <span>{t("Nombre del gráfico")}</span>
            <input
              autoFocus
              type="text"
              maxLength={plots.MAX_PLOT_NAME}
              value={saveForm.name}
              onChange={(event) => setSaveForm({ ...saveForm, name: event.target.value })}
            />
          </label>
          <button type="submit">{t("Guardar")}</button>
          <button type="button" onClick={() => setSaveForm(null)}>
            {t("Cancelar")}
          </button>
        </form>
      )}
      {draft ? (
        <div className={settingsShown ? "mv-plot-editor" : "mv-plot-editor mv-plot-editor-wide"}>
          <div className="mv-plot-canvas-region">{canvas()}</div>
          {settingsShown && <PlotSettings config={draft} columns={columns} categories={categories} onChange={changeDraft} />}
        </div>
      ) : (
        <PlotGallery
          state={state}
          columns={columns}
          onStage={(position, id) => change(plots.setStaged(state, position, id))}
          onUnstage={(id) => change(plots.unstage(state, id))}
          onStart={(kind) => {
            change(plots.startKind(state, kind, columns, theme));
            setChartError(null);
          }}
          onOpen={(id) => change(plots.openSaved(state, id))}
          onRename={(id, name) => change(plots.renameSaved(state, id, name))}
          onDuplicate={(id) => change(plots.duplicateSaved(state, id, crypto.randomUUID(), t(" · copia")))}
          onDelete={(id) => {
            const { state: next, deleted: plot } = plots.deleteSaved(state, id);
            change(next);
            setDeleted(plot);
            setNotice("Gráfico eliminado. ");
          }}
        />
      )}
    </section>
  );
}
