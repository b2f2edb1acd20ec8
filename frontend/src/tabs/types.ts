// The tab layer's records and what it hands the explorer: the shown dataset,
// its saved view and the opening flow.
import type { DatasetInfo, DatasetStorage, OpenProgress, ProjectSave } from "../api/types";
import type { SavedViewHandle } from "../view/types";

export interface DatasetTab {
  // tabKey(path, sheet): unique within the list.
  key: string;
  path: string;
  sheet?: string;
  name: string;
  // The last successful opening of this tab (memory only).
  dataset?: DatasetInfo;
}

// The progress record as shown: the backend's events merged, `name` set here.
export interface OpenProgressView {
  phase: OpenProgress["phase"];
  name: string;
  sourceBytes?: number;
  receivedBytes?: number;
  totalBytes?: number | null;
}

export interface SessionMessage {
  text: string;
  // Present when the failure can be retried.
  retry?: () => void;
}

// The shown dataset with everything the explorer needs of the tab layer.
export interface ActiveDataset extends SavedViewHandle {
  // The dataset as the backend knows it (column names unrenamed); null in the empty state.
  dataset: DatasetInfo | null;
  // The same dataset whose columns carry the view's display names, for views.
  displayDataset: DatasetInfo | null;
  // Key of the shown dataset's tab, or null.
  activeKey: string | null;
  // Grows at every opening and every replacement of the dataset: the explorer
  // drops its page, distributions and selection and fetches again.
  reloadToken: number;
  // Grows at every successful opening only, the shown tab reopened included:
  // the explorer then also forgets the selection, the variable being edited
  // and a pending request to locate a variable.
  openedToken: number;
  // An opening is under way (tabs and the add button are disabled).
  opening: boolean;
  progress: OpenProgressView | null;
  tabs: DatasetTab[];
  storageByTab: Record<string, DatasetStorage>;
  // The error banner (with its retry) and the notice of the opening flow and the
  // auto-save; the explorer may put its own failures in the same banner.
  error: SessionMessage | null;
  notice: string | null;
  setError: (error: SessionMessage | null) => void;
  setNotice: (notice: string | null) => void;
  // Opens a path and sheet (no path: the file picker). Answers true when the
  // dataset became the shown one.
  openSource: (path?: string | null, sheet?: string | null, dialogPath?: string | null, ready?: DatasetInfo) => Promise<boolean>;
  // A dataset made elsewhere (remote file, query dialog): shown without opening it again.
  onResult: (dataset: DatasetInfo) => Promise<void>;
  closeTab: (tab: DatasetTab) => Promise<void>;
  // After the data changed (enrichment results, new columns): reload the
  // dataset description and normalise the current view against it.
  refreshDataset: () => Promise<void>;
  // After a column type change: the returned dataset, the view without filters
  // on that column and back on the first page.
  applyTypeChange: (column: string, dataset: DatasetInfo, save: ProjectSave) => void;
}
