// Distributions for the cards on screen, two columns per call through one
// queue per command object, with a shared cache of single-column answers so
// that scrolling back, re-applied filters and cleared filters cost no call.
import type { ApiLike } from "../api/api";
import type { AnalysisSampling, Distribution, DistributionResult, Filter } from "../api/types";

export const CACHE_LIMIT = 256;
export const COLUMNS_PER_CALL = 2;

export type DistributionBridge = Pick<ApiLike, "getDistributions">;

export interface FetchDistributionsOptions {
  sampling?: AnalysisSampling;
  // Columns whose statistics are wanted.
  statistics?: readonly string[];
  // The dataset's revision and the explorer's reload counter; without it the
  // cache is neither read nor written.
  revision?: string;
  onPartial?: (result: DistributionResult) => void;
}

// Runs calls one after another in the order they were queued; a call whose
// pass was cancelled by the time its turn comes is not made.
export class CallQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(call: () => Promise<T>, cancelled: () => boolean): Promise<{ skipped: true } | { skipped: false; value: T }> {
    const turn = this.tail.then(async () => {
      if (cancelled()) return { skipped: true as const };
      return { skipped: false as const, value: await call() };
    });
    // The next call waits for this one to settle, whether it failed or not.
    this.tail = turn.catch(() => undefined);
    return turn;
  }
}

const queues = new WeakMap<object, CallQueue>();

function queueOf(bridge: DistributionBridge): CallQueue {
  let queue = queues.get(bridge);
  if (!queue) {
    queue = new CallQueue();
    queues.set(bridge, queue);
  }
  return queue;
}

// Least recently used first: a Map keeps insertion order, so a hit is moved to
// the end by deleting and setting it again.
const cache = new Map<string, DistributionResult>();

export function clearDistributionCache(): void {
  cache.clear();
}

export function distributionCacheSize(): number {
  return cache.size;
}

function cacheGet(key: string): DistributionResult | undefined {
  const entry = cache.get(key);
  if (entry) {
    cache.delete(key);
    cache.set(key, entry);
  }
  return entry;
}

function cacheSet(key: string, entry: DistributionResult): void {
  cache.delete(key);
  cache.set(key, entry);
  while (cache.size > CACHE_LIMIT) {
    const oldest = cache.keys().next().value as string;
    cache.delete(oldest);
  }
}

function ordered(columns: readonly string[], gathered: Map<string, Distribution>): Distribution[] {
  const result: Distribution[] = [];
  for (const column of columns) {
    const distribution = gathered.get(column);
    if (distribution) result.push(distribution);
  }
  return result;
}

export async function fetchDistributions(
  bridge: DistributionBridge,
  datasetId: string,
  columns: readonly string[],
  filters: readonly Filter[],
  cancelled: () => boolean,
  options: FetchDistributionsOptions = {},
): Promise<DistributionResult | null> {
  const getDistributions = bridge.getDistributions;
  if (!getDistributions) throw new Error("Abre Murvanto para trabajar con archivos locales.");
  const sampling: AnalysisSampling = options.sampling ?? { mode: "auto" };
  const statistics = new Set(options.statistics ?? []);
  const revision = options.revision;
  const baseKey = JSON.stringify([datasetId, revision ?? null, sampling, filters]);
  const entryKey = (column: string) => JSON.stringify([baseKey, column, statistics.has(column)]);

  const gathered = new Map<string, Distribution>();
  let last: DistributionResult | null = null;
  const publish = (result: DistributionResult) => {
    last = { ...result, variables: ordered(columns, gathered) };
    options.onPartial?.(last);
  };

  let remaining = [...columns];
  if (revision !== undefined) {
    let lastHit: DistributionResult | undefined;
    remaining = [];
    for (const column of columns) {
      const hit = cacheGet(entryKey(column));
      if (hit && hit.variables[0]) {
        gathered.set(column, hit.variables[0]);
        lastHit = hit;
      } else {
        remaining.push(column);
      }
    }
    if (lastHit && !cancelled()) publish(lastHit);
  }

  const batches: string[][] = [];
  for (let index = 0; index < remaining.length; index += COLUMNS_PER_CALL) {
    batches.push(remaining.slice(index, index + COLUMNS_PER_CALL));
  }
  if (columns.length === 0) batches.push([]);

  const queue = queueOf(bridge);
  for (const batch of batches) {
    if (cancelled()) return null;
    const outcome = await queue.run(
      () =>
        getDistributions({
          datasetId,
          columns: batch,
          filters: [...filters],
          sampling,
          statistics: batch.filter((column) => statistics.has(column)),
        }),
      cancelled,
    );
    if (outcome.skipped) return null;
    const result = outcome.value;
    if (revision !== undefined && !result.deferredReason) {
      for (const distribution of result.variables) {
        cacheSet(entryKey(distribution.column), { ...result, variables: [distribution] });
      }
    }
    if (cancelled()) return null;
    for (const distribution of result.variables) gathered.set(distribution.column, distribution);
    publish(result);
    if (result.deferredReason) break;
  }
  return cancelled() ? null : last;
}
