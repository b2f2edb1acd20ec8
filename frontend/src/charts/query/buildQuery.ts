// A valid chart configuration as one `query_plot` request; the backend runs it
// over every filtered row and the front-end only shapes what comes back.
import type { Binning, Dimension, Filter, Measure, PlotQuery, Statistic } from "../../api/types";
import { columnById, type PlotColumn, type PlotConfig } from "../model/config";
import { isBubbleKind, isCountStatistic, isPointKind, isSegmentKind } from "../model/kinds";

export const POINT_LIMIT = 10_000;
export const GROUP_LIMIT = 5_000;
const BOX_STATISTICS: readonly Statistic[] = ["q1", "median", "q3", "min", "max", "mean", "stddev"];

export interface PlotDataset {
  id: string;
  columns: readonly PlotColumn[];
}

type Axis = "x" | "y" | "color";

function measureOf(config: PlotConfig, column: string): Measure {
  return {
    ...(column !== "" ? { column } : {}),
    stat: column !== "" && !isCountStatistic(config.stat) ? (config.stat as Statistic) : "count",
    percentile: config.percentile / 100,
    value: config.statisticValue,
  };
}

function dimensionOf(config: PlotConfig, columns: readonly PlotColumn[], id: string, axis: Axis): Dimension {
  const kind = columnById(columns, id)?.kind;
  const axisBinning: Binning = { x: config.xBinning, y: config.yBinning, color: config.colorBinning }[axis];
  let binning: Binning = "exact";
  if (kind === "date") binning = "date";
  else if (kind === "numeric") binning = axisBinning === "date" ? "width" : axisBinning;
  const dimension: Dimension = {
    column: id,
    binning,
    bins: { x: config.bins, y: config.binsY, color: config.binsColor }[axis],
    interval: { x: config.interval, y: config.intervalY, color: config.intervalColor }[axis],
  };
  if (axis === "x" && config.dateComponent !== "") dimension.component = config.dateComponent;
  return dimension;
}

export function buildPlotQuery(config: PlotConfig, dataset: PlotDataset, filters: readonly Filter[]): PlotQuery {
  const points = isPointKind(config.kind);
  const query: PlotQuery = {
    datasetId: dataset.id,
    filters: [...filters],
    mode: points ? "points" : "aggregate",
    dimensions: [],
    measures: [],
    limit: points ? POINT_LIMIT : GROUP_LIMIT,
    includeMissing: config.includeMissing,
    sort: config.sort,
    descending: config.descending,
  };
  const columns = dataset.columns;
  if (points) {
    query.pointColumns = [config.x, config.y, config.color, isBubbleKind(config.kind) ? config.size : "", ...config.tooltipColumns];
    return query;
  }
  if (config.kind === "table") {
    query.dimensions = [...config.tableRows, ...config.tableColumns].map((id) => dimensionOf(config, columns, id, "x"));
    query.measures = config.tableValues.length > 0 ? config.tableValues.map((id) => measureOf(config, id)) : [measureOf(config, "")];
  } else {
    if (config.x !== "") query.dimensions.push(dimensionOf(config, columns, config.x, "x"));
    if (config.kind === "heatmap" && config.y !== "") query.dimensions.push(dimensionOf(config, columns, config.y, "y"));
    else if (isSegmentKind(config.kind) && config.color !== "")
      query.dimensions.push(dimensionOf(config, columns, config.color, "color"));
    if (config.kind === "box") query.measures = BOX_STATISTICS.map((stat) => ({ column: config.y, stat }));
    else if (config.kind === "multipleLine") query.measures = config.multipleY.map((id) => measureOf(config, id));
    else query.measures = [measureOf(config, config.kind === "heatmap" ? config.cell : config.y)];
  }
  // The last measure of every aggregate row is its row count.
  query.measures.push({ stat: "count" });
  return query;
}

// The pivot table's row totals, column totals and grand total: the main
// request grouped by the row dimensions, the column dimensions, and nothing.
export function pivotTotalsQueries(query: PlotQuery, rowCount: number): [PlotQuery, PlotQuery, PlotQuery] {
  const all = query.dimensions.map((_, index) => index);
  return [
    { ...query, groupDimensions: all.slice(0, rowCount) },
    { ...query, groupDimensions: all.slice(rowCount) },
    { ...query, groupDimensions: [] },
  ];
}
