// Runs backend calls strictly one after another in call order. A call whose
// inputs went stale while it waited is never sent: it answers null.
export type CallSerializer = <T>(task: () => Promise<T>, isStale: () => boolean) => Promise<T | null>;

export function createCallSerializer(): CallSerializer {
  let tail: Promise<unknown> = Promise.resolve();
  let waiting = 0;
  return <T>(task: () => Promise<T>, isStale: () => boolean): Promise<T | null> => {
    const turn = async (): Promise<T | null> => {
      try {
        return isStale() ? null : await task();
      } finally {
        waiting -= 1;
      }
    };
    // With nothing queued the call is sent at once, in the same turn of the
    // event loop, ahead of whatever the same change sends later (the view's
    // auto-save, which holds the dataset while it writes).
    const run = waiting === 0 ? turn() : tail.then(turn);
    waiting += 1;
    // One failure fails its own call only; the queue goes on.
    tail = run.catch(() => undefined);
    return run;
  };
}
