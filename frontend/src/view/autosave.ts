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

// The charts block carries thumbnails and changes far less often than the
// rest of a view (every column-resize step is a change): its text is kept per
// object, so an unchanged block is neither written out again nor compared
// character by character.
const plotsTexts = new WeakMap<object, string>();

function plotsText(plots: SavedView["plots"]): string {
  if (plots === undefined) return "";
  if (plots === null || typeof plots !== "object") return JSON.stringify(plots);
  let text = plotsTexts.get(plots);
  if (text === undefined) {
    text = JSON.stringify(plots);
    plotsTexts.set(plots, text);
  }
  return text;
}

interface Handed {
  rest: string;
  plots: string;
}

const sameHanded = (a: Handed | null, b: Handed) => a !== null && a.plots === b.plots && a.rest === b.rest;

export class AutoSaveChain {
  private lastHanded: Handed | null = null;
  private readonly newest = new Map<string, Handed>();
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly save: SaveView,
    private readonly listener: AutoSaveListener,
  ) {}

  // Answers whether a save was queued (an unchanged view is not saved again).
  schedule(datasetId: string, view: SavedView): boolean {
    const { plots, ...rest } = view;
    const handed: Handed = { rest: JSON.stringify(rest), plots: plotsText(plots) };
    if (sameHanded(this.lastHanded, handed)) return false;
    this.lastHanded = handed;
    this.newest.set(datasetId, handed);
    this.listener.onSaving();
    const isNewest = () => sameHanded(this.newest.get(datasetId) ?? null, handed);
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
