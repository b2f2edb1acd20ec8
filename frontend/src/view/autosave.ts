// Saves views one at a time across all datasets, in the order of the changes;
// for each dataset only the newest view waiting in the chain is written.
import { errorMessage } from "../api/invoke";
import type { ProjectSave } from "../api/types";
import type { SavedView } from "./types";

export type SaveView = (datasetId: string, view: SavedView) => Promise<ProjectSave | null>;

export interface AutoSaveListener {
  // The id of the dataset shown now (null in the empty state).
  shownDatasetId: () => string | null;
  // A step was queued for the shown dataset.
  onSaving: () => void;
  // The newest view of the shown dataset was written.
  onSaved: (save: ProjectSave | null) => void;
  // The newest view of the shown dataset could not be written; `retry` saves it again.
  onFailed: (message: string, retry: () => void) => void;
}

export class AutoSaveChain {
  private lastHanded: string | null = null;
  private readonly newest = new Map<string, string>();
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly save: SaveView,
    private readonly listener: AutoSaveListener,
  ) {}

  // Answers whether a save was queued (an unchanged view is not saved again).
  schedule(datasetId: string, view: SavedView): boolean {
    const text = JSON.stringify(view);
    if (text === this.lastHanded) return false;
    this.lastHanded = text;
    this.newest.set(datasetId, text);
    this.listener.onSaving();
    const isNewest = () => this.newest.get(datasetId) === text;
    const reports = () => isNewest() && this.listener.shownDatasetId() === datasetId;
    this.chain = this.chain.then(async () => {
      // A newer step of this dataset is queued behind this one and will save.
      if (!isNewest()) return;
      try {
        const answer = await this.save(datasetId, view);
        if (reports()) this.listener.onSaved(answer ?? null);
      } catch (reason) {
        if (reports()) {
          this.listener.onFailed(errorMessage(reason), () => {
            // A change made since is already queued; saving this older view
            // again would overwrite it.
            if (!isNewest()) return;
            this.forget();
            this.schedule(datasetId, view);
          });
        }
      }
    });
    return true;
  }

  // The next view handed over is saved even when equal to the last one.
  forget(): void {
    this.lastHanded = null;
  }

  // Settles once every queued save has finished; never rejects.
  settled(): Promise<void> {
    return this.chain;
  }
}
