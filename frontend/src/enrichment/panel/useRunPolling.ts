import { useEffect, useRef } from "react";
import { errorMessage, saysSourceChanged } from "../../api/invoke";
import type { ApiLike } from "../../api/api";
import type { RunStatus } from "../../api/types";
import { isActive, STATUS_FAILURE_PREFIX } from "./model";

export const FIRST_POLL_MS = 700;
export const NEXT_POLL_MS = 1200;
export const FAILURES_SHOWN_FROM = 3;

interface PollingHooks {
  onStatus: (status: RunStatus) => void;
  onResultsChange: () => void;
  onFailure: (text: string) => void;
}

// Follows the shown run while it is active. A change of the run, of its
// succeeded count, of its activity or of the API object starts the rhythm
// again; the count of failures in a row survives such restarts, so a backend
// that keeps failing is reported even while the run's counts move.
export function useRunPolling(api: ApiLike, run: RunStatus | null, hooks: PollingHooks) {
  const failures = useRef(0);
  const hooksRef = useRef(hooks);
  hooksRef.current = hooks;
  const runId = run?.id ?? null;
  const succeeded = run?.succeeded ?? 0;
  const active = isActive(run?.state);

  useEffect(() => {
    const getRunStatus = api.getRunStatus;
    if (runId === null || !active || !getRunStatus) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const status = await getRunStatus(runId);
        if (cancelled) return;
        failures.current = 0;
        hooksRef.current.onStatus(status);
        // Over a file changed on disk no answer reaches the dataset (it waits
        // for the file opened again) and every read of it is refused: the
        // host is not sent to read it again, the run's sentence says why.
        const readable = !(status.error && saysSourceChanged(status.error));
        if (readable && (status.succeeded !== succeeded || !isActive(status.state))) hooksRef.current.onResultsChange();
      } catch (reason) {
        if (cancelled) return;
        failures.current += 1;
        if (failures.current >= FAILURES_SHOWN_FROM) hooksRef.current.onFailure(STATUS_FAILURE_PREFIX + errorMessage(reason));
      }
      if (!cancelled) timer = setTimeout(() => void poll(), NEXT_POLL_MS);
    };
    timer = setTimeout(() => void poll(), FIRST_POLL_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [api, runId, succeeded, active]);
}
