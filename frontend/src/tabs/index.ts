export { useActiveDataset } from "./context";
export { DatasetSessionProvider, useDatasetSession } from "./DatasetSession";
export { DatasetTabs } from "./DatasetTabs";
export { OpenProgressPanel } from "./OpenProgressPanel";
export { isLocalSource, tabKey } from "./tabStore";
export type { ActiveDataset, DatasetTab, OpenProgressView, SessionMessage } from "./types";
