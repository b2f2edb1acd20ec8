// The explorer's one analysis controller: which mode is open, and the dialog
// for it. Another dataset, a new revision or an opening closes the dialog.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import type { Column, VariableKind } from "../api/types";
import type { SavedView } from "../view/types";
import { AnalysisDialog, type AnalysisDialogBaseProps } from "./AnalysisDialog";
import type { AnalysisMode } from "./models";

export interface AnalysisDialogInputs extends Omit<AnalysisDialogBaseProps, "dataset" | "view"> {
  dataset: AnalysisDialogBaseProps["dataset"] | null;
  view: SavedView | null;
}

export interface AnalysisDialogController {
  openClassify: () => void;
  openFilter: () => void;
  openCast: (column: Column, target: VariableKind | null) => void;
  // Present only while a dataset, a view and a mode are all present.
  dialog: ReactElement | null;
}

export function useAnalysisDialog(inputs: AnalysisDialogInputs): AnalysisDialogController {
  const { dataset, view, opening } = inputs;
  // The mode remembers what it was opened over, so that it is gone in the very
  // render in which the dataset, its revision or the opening flag changes.
  const owner = JSON.stringify([dataset?.id ?? null, dataset?.revision ?? null, opening]);
  const [opened, setOpened] = useState<{ mode: AnalysisMode; owner: string } | null>(null);
  useEffect(() => setOpened((current) => (current && current.owner !== owner ? null : current)), [owner]);
  const mode = opened && opened.owner === owner ? opened.mode : null;

  const ownerRef = useRef(owner);
  ownerRef.current = owner;
  const open = useCallback((next: AnalysisMode) => setOpened({ mode: next, owner: ownerRef.current }), []);
  const openClassify = useCallback(() => open({ kind: "classify" }), [open]);
  const openFilter = useCallback(() => open({ kind: "filter" }), [open]);
  const openCast = useCallback((column: Column, target: VariableKind | null) => open({ kind: "cast", column, target }), [open]);
  const onClose = useCallback(() => setOpened(null), []);

  const dialog =
    dataset && view && mode ? (
      <AnalysisDialog
        key={[dataset.id, dataset.revision, mode.kind].join(":")}
        {...inputs}
        dataset={dataset}
        view={view}
        mode={mode}
        onClose={onClose}
      />
    ) : null;

  return { openClassify, openFilter, openCast, dialog };
}
