// Runs backend calls strictly one after another in call order. A call whose
// inputs went stale while it waited is never sent: it answers null.
export type CallSerializer = <T>(task: () => Promise<T>, isStale: () => boolean) => Promise<T | null>;

export function createCallSerializer(): CallSerializer {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(task: () => Promise<T>, isStale: () => boolean): Promise<T | null> => {
    const run = tail.then(() => (isStale() ? null : task()));
    // One failure fails its own call only; the queue goes on.
    tail = run.catch(() => undefined);
    return run;
  };
}
