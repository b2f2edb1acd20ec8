import type { ApiLike } from "../api/api";
import type { DatasetInfo, Filter } from "../api/types";

export interface EnrichmentPanelProps {
  api: ApiLike;
  dataset: DatasetInfo;
  selectedRowIds: string[];
  selectedCells: { rowId: string; columnId: string }[];
  filters: Filter[];
  onDefinitionsChange: () => void;
  onResultsChange: () => void;
}

// The enrichment columns of the shown dataset. The panel's views come later;
// the root already hands it a fresh `api` copy after every key change.
export function EnrichmentPanel(_props: EnrichmentPanelProps) {
  return null;
}
