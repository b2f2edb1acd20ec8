// The shown dataset travels from the tab layer to the explorer's views through
// one context, provided by the root around the explorer.
import { createContext, useContext } from "react";
import type { ActiveDataset } from "./types";

export const ActiveDatasetContext = createContext<ActiveDataset | null>(null);

// null outside the provider (a view rendered on its own in a test).
export function useActiveDataset(): ActiveDataset | null {
  return useContext(ActiveDatasetContext);
}
