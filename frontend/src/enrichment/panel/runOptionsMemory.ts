// The run options last chosen over each source file, for the window's life.
// Opening a file again (after it changed on disk, or its tab was closed)
// makes a new dataset and a new panel: the panel starts from the scope and
// budget it was left with over that file, not from the defaults.
//
// The mode and the include flags are not carried: a regenerate left chosen
// would ask again, unseen, for answers the user already paid for.
import type { DatasetInfo } from "../../api/types";
import type { ScopeKind } from "./model";

export interface RememberedOptions {
  scopeKind: ScopeKind;
  // Whether the user chose the scope, rather than the panel following the
  // selection by its own rule.
  scopeChosen: boolean;
  maxCalls: string;
  concurrency: string;
}

const remembered = new Map<string, RememberedOptions>();

export function sourceKey(dataset: Pick<DatasetInfo, "sourcePath" | "sheet">): string {
  return JSON.stringify([dataset.sourcePath, dataset.sheet ?? null]);
}

export function rememberedOptions(source: string): RememberedOptions | undefined {
  return remembered.get(source);
}

export function rememberOptions(source: string, options: RememberedOptions): void {
  remembered.set(source, {
    scopeKind: options.scopeKind,
    scopeChosen: options.scopeChosen,
    maxCalls: options.maxCalls,
    concurrency: options.concurrency,
  });
}

// For tests: every panel starts from the defaults again.
export function forgetRunOptions(): void {
  remembered.clear();
}
