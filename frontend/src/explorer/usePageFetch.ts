// The paged row fetch of the explorer: one run per page key, through the call
// serializer, so a superseded fetch never reaches the backend.
import { useEffect, useRef, useState } from "react";
import type { ApiLike } from "../api/api";
import { errorMessage } from "../api/invoke";
import type { Filter, Page, SortRule } from "../api/types";
import { PAGE_SIZE } from "../view/types";
import type { CallSerializer } from "./callSerializer";
import { lastPageOffset } from "./filterText";

export interface PageInputs {
  datasetId: string;
  columns: string[];
  filters: Filter[];
  sorting: SortRule[];
  offset: number;
  reload: number;
}

export interface LoadedPage {
  key: string;
  page: Page;
}

export interface PageFetchHooks {
  onStart: () => void;
  onFailure: (message: string) => void;
  // The offset ran past the filtered rows: move to the last page.
  onOffset: (offset: number) => void;
}

export function pageKeyOf(inputs: PageInputs): string {
  return JSON.stringify([inputs.datasetId, inputs.columns, inputs.filters, inputs.sorting, inputs.offset, inputs.reload]);
}

export function usePageFetch(api: ApiLike, serializer: CallSerializer, inputs: PageInputs | null, hooks: PageFetchHooks) {
  const [loaded, setLoaded] = useState<LoadedPage | null>(null);
  const [loading, setLoading] = useState(false);
  const hooksRef = useRef(hooks);
  hooksRef.current = hooks;
  const runRef = useRef(0);
  const key = inputs ? pageKeyOf(inputs) : null;
  const inputsRef = useRef(inputs);
  inputsRef.current = inputs;

  useEffect(() => {
    runRef.current += 1;
    const run = runRef.current;
    const current = inputsRef.current;
    if (key === null || current === null || !api.queryPage) {
      setLoading(false);
      return;
    }
    const stale = () => runRef.current !== run;
    setLoading(true);
    hooksRef.current.onStart();
    const queryPage = api.queryPage;
    serializer(
      () =>
        queryPage({
          datasetId: current.datasetId,
          columns: current.columns,
          filters: current.filters,
          sorting: current.sorting,
          offset: current.offset,
          limit: PAGE_SIZE,
        }),
      stale,
    ).then(
      (page) => {
        if (stale() || page === null) return;
        const count = page.filteredCount;
        if (typeof count === "number" && current.offset >= count && current.offset > 0) {
          hooksRef.current.onOffset(lastPageOffset(count, PAGE_SIZE));
          return;
        }
        setLoaded({ key, page });
        setLoading(false);
      },
      (reason) => {
        if (stale()) return;
        setLoaded(null);
        setLoading(false);
        hooksRef.current.onFailure(errorMessage(reason));
      },
    );
  }, [api, serializer, key]);

  // Leaving the view makes the last run stale.
  useEffect(() => () => void (runRef.current += 1), []);

  const clear = () => setLoaded(null);
  return { loaded, loading, key, clear };
}
