import { useEffect, useMemo, useRef, useState } from "react";
import type { ApiLike } from "../api/api";
import type { Cell, CellKey, JsonValue, Page } from "../api/types";
import { resultCellKey } from "../table/DataTable";

// How long a page waits before it reads its unsettled cells again.
export const UNSETTLED_RECHECK_MS = 1200;

// A cell whose page value may still change: its call is out, or its answer
// is stored but not yet written into the dataset.
function unsettled(cell: Cell): boolean {
  return cell.state === "running" || (cell.state === "succeeded" && !cell.applied);
}

// One answer of a cell: a new attempt or run makes another.
function answerKey(cell: Cell): string {
  return JSON.stringify([cell.key.rowId, cell.key.enrichmentId, cell.generation, cell.definitionRevision, cell.attempts]);
}

// Kinds whose answers the dataset shows as written (a date answer shows as a
// timestamp, a list as its own text).
const SHOWN_AS_WRITTEN = new Set(["text", "categorical", "numeric", "boolean"]);

// Whether the page was read before the cell's answer reached the dataset: the
// answer is in the dataset, and the page shows no value, or, for an answer
// shown as written, another one of the same type (a regenerated answer over
// the one before).
function answeredPast(cell: Cell, outputKind: string, shown: JsonValue | undefined): boolean {
  if (cell.state !== "succeeded" || !cell.applied || shown === undefined) return false;
  if (shown === null) return cell.value !== null;
  if (!SHOWN_AS_WRITTEN.has(outputKind)) return false;
  const plain = (value: JsonValue) => typeof value === "string" || typeof value === "number" || typeof value === "boolean";
  return plain(shown) && plain(cell.value) && typeof shown === typeof cell.value && shown !== cell.value;
}

// The run state of the page's result cells, so that a failed call and one
// never made read as such rather than both as null, and a cell that holds an
// earlier answer says when its state is another (a regenerate's failure, an
// outdated answer). Best effort: a failure leaves the plain values.
//
// A state is read once per page, but a cell read while its call was out
// moves on without the page knowing: a paused run's last answers arrive
// after the panel stopped following it. Such cells are read again until one
// has moved on (to another state, or into the dataset). Once an answer is
// in the dataset `onSettled` reads the page again (which reads the states
// again); a move that wrote nothing (a failure, an answer not yet written,
// or never written over a file changed on disk, whose every read is
// refused) reads the states again over the same page. Either way a cell
// shows the state it has.
//
// A cell also moves without its page changing: a retry that fails for good,
// a cancel. Whoever follows the run says so by a new `statesToken`; the
// states are then read again over the same page, the old ones shown until
// the new arrive.
//
// The page and its states are two reads, and an answer can reach the dataset
// between them: the page was read before it was written, the states after.
// Such a cell's state says answered while its page shows nothing (or the
// answer before), and no move of the cell is left to wait for: the page is
// read again at once, once per answer, so the table shows the answer the
// cell holds.
export function useResultCellStates(
  api: ApiLike,
  datasetId: string,
  page: Page | null,
  onSettled: () => void,
  statesToken = 0,
): Record<string, string> | undefined {
  // The states as read, with the page they were read over.
  const [cellStates, setCellStates] = useState<{ datasetId: string; page: Page; states: Record<string, string> } | null>(null);
  const [movedToken, setMovedToken] = useState(0);
  const settledRef = useRef(onSettled);
  settledRef.current = onSettled;
  // The answers a page was read again for because it did not show them.
  const readAgainForRef = useRef(new Set<string>());
  useEffect(() => {
    if (!page || !datasetId || !api.listEnrichments || !api.getCells) return;
    const listEnrichments = api.listEnrichments;
    const getCells = api.getCells;
    let stale = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const recheck = async (read: Cell[]) => {
      const keys = read.map((cell) => cell.key);
      const again = await getCells(datasetId, keys);
      if (stale) return;
      if (again.some((cell) => cell.state === "succeeded" && cell.applied)) {
        settledRef.current();
        return;
      }
      if (again.some((cell, index) => !unsettled(cell) || cell.state !== read[index]?.state)) {
        setMovedToken((token) => token + 1);
        return;
      }
      timer = setTimeout(() => void recheck(read).catch(() => undefined), UNSETTLED_RECHECK_MS);
    };
    (async () => {
      const definitions = await listEnrichments(datasetId);
      const keys: CellKey[] = [];
      const columnOf = new Map(definitions.map((definition) => [definition.id, definition.outputColumn]));
      const kindOf = new Map(definitions.map((definition) => [definition.id, definition.outputKind]));
      for (const row of page.rows) {
        for (const definition of definitions) {
          if (row.values[definition.outputColumn] !== undefined) keys.push({ rowId: row.id, enrichmentId: definition.id });
        }
      }
      const cells = keys.length > 0 ? await getCells(datasetId, keys) : [];
      if (stale) return;
      const states: Record<string, string> = {};
      for (const cell of cells) {
        const column = columnOf.get(cell.key.enrichmentId);
        if (column) states[resultCellKey(cell.key.rowId, column)] = cell.state;
      }
      setCellStates({ datasetId, page, states });
      const rows = new Map(page.rows.map((row) => [row.id, row.values]));
      const behind = cells.filter((cell) => {
        const column = columnOf.get(cell.key.enrichmentId);
        if (!column || !answeredPast(cell, kindOf.get(cell.key.enrichmentId) ?? "", rows.get(cell.key.rowId)?.[column])) return false;
        const answer = answerKey(cell);
        if (readAgainForRef.current.has(answer)) return false;
        readAgainForRef.current.add(answer);
        return true;
      });
      // The page read again replaces this read; should it not come (a file
      // changed on disk), the cells still out are followed as before.
      if (behind.length > 0) settledRef.current();
      const waiting = cells.filter(unsettled);
      if (waiting.length > 0) timer = setTimeout(() => void recheck(waiting).catch(() => undefined), UNSETTLED_RECHECK_MS);
    })().catch(() => undefined);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [page, datasetId, api, statesToken, movedToken]);
  // A page read again shows the states read last until its own arrive, for
  // the cells whose value did not change meanwhile: a cell that stays empty
  // does not flash "null" in between, and one whose answer arrived does not
  // carry its old state beside it. They are keyed by row and column, so a
  // cell of another page finds none.
  return useMemo(() => {
    if (!page || !cellStates || cellStates.datasetId !== datasetId) return undefined;
    if (cellStates.page === page) return cellStates.states;
    const before = new Map(cellStates.page.rows.map((row) => [row.id, row.values]));
    const kept: Record<string, string> = {};
    for (const row of page.rows) {
      const earlier = before.get(row.id);
      if (!earlier) continue;
      for (const [column, value] of Object.entries(row.values)) {
        const state = cellStates.states[resultCellKey(row.id, column)];
        if (state && JSON.stringify(earlier[column]) === JSON.stringify(value)) kept[resultCellKey(row.id, column)] = state;
      }
    }
    return kept;
  }, [page, cellStates, datasetId]);
}
