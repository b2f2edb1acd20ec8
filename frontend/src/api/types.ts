// The records that travel between the page and the backend, as JSON.
// Optional members (`?`) may be left out; `| null` members are written as null.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

// ---- datasets, pages and filters ------------------------------------------

export type VariableKind = "numeric" | "date" | "boolean" | "categorical" | "multivalued" | "text";
export type TextMode = "any" | "all";

export interface SortRule {
  id: string;
  desc: boolean;
}

export type Filter =
  | { kind: "numeric"; column: string; min?: number | null; max?: number | null }
  | { kind: "date"; column: string; start?: string | null; end?: string | null }
  | { kind: "categorical"; column: string; selected: string[] }
  | { kind: "multivalued"; column: string; selected: string[]; listEncoded?: boolean }
  | { kind: "text"; column: string; terms: string[]; mode: TextMode; caseSensitive: boolean };

export interface PageRequest {
  datasetId: string;
  columns: string[];
  filters: Filter[];
  sorting: SortRule[];
  offset: number;
  limit: number;
}

export interface Row {
  id: string;
  values: Record<string, JsonValue>;
}

export interface Page {
  rows: Row[];
  filteredCount: number | null;
  datasetRevision: string;
}

export interface SpssColumn {
  label: string | null;
  valueLabels: Record<string, string>;
  missingValues: string[];
  categorical: boolean;
}

export interface Column {
  id: string;
  name: string;
  dataType: string;
  kind: VariableKind;
  spss?: SpssColumn;
}

export interface DatasetInfo {
  id: string;
  name: string;
  sourcePath: string;
  sheet?: string;
  columns: Column[];
  rowCount: number | null;
  revision: string;
  typeOverrides: Record<string, VariableKind>;
  // What the opening had to do that the user should know (a project file kept aside).
  notice?: string;
}

export interface OpenProgress {
  requestId: string;
  phase: "selected" | "inspect" | "import" | "prepare" | "restore" | "ready" | "download" | string;
  sourceBytes?: number;
  receivedBytes?: number;
  totalBytes?: number | null;
}

export interface LastSource {
  path: string;
  sheet: string | null;
}

// ---- export, view and storage ---------------------------------------------

export type ExportFormat = "csv" | "parquet";

export interface ExportRequest {
  datasetId: string;
  path?: string;
  format: ExportFormat;
  filters: Filter[];
  sorting: SortRule[];
  columns: string[];
}

export interface ProjectSave {
  path: string;
  besideSource: boolean;
  warning?: string;
}

export interface DatasetStorage {
  sourceBytes: number;
  cacheBytes: number;
}

// ---- distributions and casts ----------------------------------------------

export type AnalysisSampling = { mode: "auto" } | { mode: "full" } | { mode: "rows"; rows: number };

export interface DistributionRequest {
  datasetId: string;
  columns: string[];
  filters: Filter[];
  sampling?: AnalysisSampling;
  statistics?: string[] | null;
}

export interface Bin {
  value?: JsonValue;
  left?: number | null;
  right?: number | null;
  background: number;
  foreground: number;
  rBackground: number | null;
  rForeground: number | null;
}

export interface ColumnStatistics {
  count: number;
  missing: number;
  distinct: number;
  min: string | null;
  p25: string | null;
  median: string | null;
  mean: string | null;
  p75: string | null;
  max: string | null;
}

export interface Distribution {
  column: string;
  kind: VariableKind;
  bins: Bin[];
  truncated: boolean;
  statistics?: ColumnStatistics;
}

export interface DistributionResult {
  variables: Distribution[];
  selectedCount: number;
  totalRows: number;
  analyzedRows: number;
  sampled: boolean;
  automaticRows: number;
  deferredReason?: string;
}

export interface CastRequest {
  datasetId: string;
  column: string;
  kind?: VariableKind | null;
  expectedRevision?: string | null;
}

export interface CastPreview {
  datasetRevision: string;
  invalidCount: number;
  nonNullCount: number;
  physicalType: string;
}

export interface CastResult {
  dataset: DatasetInfo;
  save: ProjectSave;
}

// ---- plots ------------------------------------------------------------------

export type PlotMode = "aggregate" | "points";
export type Binning = "exact" | "width" | "quantile" | "date";
export type Interval = "hour" | "day" | "week" | "month" | "quarter" | "year";
export type DateComponent = "year" | "quarter" | "month" | "dayofweek" | "hour";
export type Statistic =
  | "count"
  | "valid"
  | "distinct"
  | "sum"
  | "mean"
  | "median"
  | "min"
  | "max"
  | "stddev"
  | "q1"
  | "q3"
  | "percentile"
  | "countWhere"
  | "percentWhere";
export type PlotSort = "natural" | "value" | "count";
export type PlotFormat = "svg" | "png" | "csv";
export type PlotEncoding = "utf8" | "base64";

export interface Dimension {
  column: string;
  binning: Binning;
  bins?: number | null;
  interval?: Interval | null;
  component?: DateComponent | null;
}

export interface Measure {
  column?: string | null;
  stat: Statistic;
  percentile?: number | null;
  value?: string | null;
}

export interface PlotQuery {
  datasetId: string;
  filters: Filter[];
  mode: PlotMode;
  dimensions: Dimension[];
  measures: Measure[];
  pointColumns?: string[];
  limit: number;
  includeMissing?: boolean;
  sort?: PlotSort;
  descending?: boolean;
  groupDimensions?: number[] | null;
}

export interface PlotResult {
  rows: Record<string, JsonValue>[];
  matchedRows: number;
  totalRows: number;
  plottedRows: number;
  truncated: boolean;
  datasetRevision: string;
  selectionMethod: "allGroups" | "orderedGroups" | "allPoints" | "firstRows" | string;
  statistics?: { correlation: number | null; slope: number | null; intercept: number | null; rSquared: number | null };
}

export interface ExportPlotRequest {
  name: string;
  path?: string;
  format: PlotFormat;
  encoding: PlotEncoding;
  content: string;
}

// ---- derived columns and proposals ---------------------------------------

export interface DerivedDefinition {
  id: string;
  name: string;
  expression: string;
}

export type ColumnProposal =
  | { kind: "formula"; formula: DerivedDefinition; explanation: string }
  | { kind: "enrichment"; definition: Definition; explanation: string };

export interface ColumnSuggestRequest {
  datasetId: string;
  message: string;
  previous?: ColumnProposal | null;
}

export interface DerivedPreviewRequest {
  datasetId: string;
  formula: DerivedDefinition;
  rowIds?: string[] | null;
  filters?: Filter[];
}

export interface DerivedPreviewRow {
  rowId: string;
  inputs: Record<string, JsonValue>;
  value: JsonValue;
}

export interface DerivedPreview {
  datasetRevision: string;
  fingerprint: string;
  column: Column;
  inputColumns: string[];
  rows: DerivedPreviewRow[];
  totalRows: number;
}

export interface CreateDerivedRequest {
  datasetId: string;
  formula: DerivedDefinition;
  expectedRevision: string;
  expectedFingerprint: string;
}

export interface DerivedColumnResult {
  dataset: DatasetInfo;
  column: Column;
  save: ProjectSave;
}

// ---- workspace queries and analyses --------------------------------------

export interface QuerySource {
  datasetId: string;
  alias: string;
}

export interface SuggestQueryRequest {
  message: string;
  model: string;
  sources: QuerySource[];
  previousSql?: string | null;
  language: string;
}

export interface QuerySuggestion {
  name: string;
  sql: string;
  explanation: string;
}

export interface QueryRequest {
  name: string;
  sql: string;
  sources: QuerySource[];
}

export type VariableRole = "target" | "actionable" | "feature" | "identifier";

export interface AnalysisRequest {
  datasetId: string;
  columns: string[];
  model: string;
  prompt?: string | null;
}

export interface Assignment {
  column: string;
  role: VariableRole;
  group: string;
}

export interface Classification {
  datasetRevision: string;
  assignments: Assignment[];
  explanation: string;
}

export interface FilterProposal {
  datasetRevision: string;
  filters: Filter[];
  explanation: string;
}

export interface ModelEntry {
  id: string;
  provider: ProviderId;
}

// ---- enrichment runs -------------------------------------------------------

export type ProviderId = "gemini" | "brisq";
export type RunMode = "pending" | "regenerate";
export type JobState = "queued" | "running" | "paused" | "completed" | "cancelled" | "failed";
export type CellState = "pending" | "running" | "succeeded" | "failed" | "stale" | "blocked" | "cancelled";

export interface ScopeCell {
  rowId: string;
  columnId: string;
}

export type Scope =
  | { kind: "cells"; cells: ScopeCell[] }
  | { kind: "rows"; rowIds: string[]; enrichmentIds: string[] }
  | { kind: "filtered"; filters: Filter[]; enrichmentIds: string[] }
  | { kind: "all"; enrichmentIds: string[] };

export interface RunRequest {
  datasetId: string;
  scope: Scope;
  mode: RunMode;
  includePrerequisites: boolean;
  includeDependents: boolean;
  concurrency?: number | null;
  maxCalls?: number | null;
}

export interface CellKey {
  rowId: string;
  enrichmentId: string;
}

export interface RunPlan {
  id: string;
  datasetRevision: string;
  cellCount: number;
  estimatedCalls: number;
  missingInputs: string[];
  cells: CellKey[];
  mode: RunMode;
  concurrency: number;
  maxCalls: number;
  definitionRevisions: Record<string, number>;
}

export interface RunStatus {
  id: string;
  state: JobState;
  succeeded: number;
  failed: number;
  pending: number;
  error: string | null;
}

// ---- enrichment records and previews -------------------------------------

export interface EnrichmentOptions {
  webSearch?: boolean;
  questionType?: "choice" | "score" | "tarq" | null;
  choices?: Record<string, string>;
  levels?: string[];
  threshold?: number | null;
}

export interface Definition {
  id: string;
  name: string;
  provider: ProviderId;
  model: string;
  prompt: string;
  inputColumns: string[];
  outputColumn: string;
  outputKind: VariableKind;
  dependsOn: string[];
  revision: number;
  options?: EnrichmentOptions;
}

export interface WebSource {
  title: string;
  url: string;
}

export interface ProviderOutput {
  value: JsonValue;
  provider: string;
  model: string;
  confidence: number | null;
  probability: number | null;
  sources: WebSource[];
  searchSuggestions: string | null;
}

export interface Cell {
  key: CellKey;
  state: CellState;
  generation: number;
  definitionRevision: number;
  fingerprint: string;
  inputSnapshot: Record<string, JsonValue>;
  value: JsonValue;
  error: string | null;
  attempts: number;
  applied: boolean;
  evidence: ProviderOutput | null;
}

export interface EnrichmentPreviewRequest {
  datasetId: string;
  definition: Definition;
  rowIds?: string[] | null;
  filters?: Filter[];
}

export interface EnrichmentPreviewRow {
  rowId: string;
  inputs: Record<string, JsonValue>;
  value: JsonValue;
  error: string | null;
  evidence: ProviderOutput | null;
}

export interface EnrichmentPreview {
  definitionFingerprint: string;
  datasetRevision: string;
  calls: number;
  rows: EnrichmentPreviewRow[];
}

export interface EnrichmentSuggestRequest {
  datasetId: string;
  message: string;
  previous?: Definition | null;
}

export interface EnrichmentSuggestion {
  definition: Definition;
  explanation: string;
}
