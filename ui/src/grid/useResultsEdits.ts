import { useMemo, useReducer, useRef, useState } from "react";
import { buildDeletes, buildUpdates, formatPreviewSql, makeRowId, splitEditKey } from "../sql/builders";
import {
  deleteStatus,
  editedRows,
  editKey,
  fieldsStatus,
  mongoIdJson,
  mongoPreview,
  mongoValueJson,
  refusedPreviewText,
  saveStatus,
  storedValue,
  unidentifiableRows,
  unidentifiableText,
  type StatusMessage,
} from "./gridEditing";
import { lazyRecords } from "./gridModel";
import type { QueryResult } from "../model/types";
import { NO_PENDING, pendingReducer } from "./pendingEdits";

// The row id an UPDATE ... RETURNING ctid, tableoid answered; null (name the
// row by its key or values) when the answer does not hold one.
function answeredRowId(answer: QueryResult | undefined): string | null {
  const row = answer?.rows?.[0];
  if (!row || row.length < 2 || typeof row[0] !== "string" || row[0] === "") return null;
  return makeRowId(row[0], row[1] === null || row[1] === undefined ? null : String(row[1]));
}

export interface ResultsEditsOptions {
  rows: readonly (readonly unknown[])[];
  names: readonly string[];
  mongo: boolean;
  dbType: string;
  database: string;
  table: string;
  // The table as the statements name it, when not the bare name.
  tableRef?: string | null;
  editable: boolean;
  inTransaction: boolean;
  rowIds?: readonly (string | null | undefined)[] | null;
  primaryKeys?: readonly string[];
  // `onEach` hears of each statement that succeeded, with its answer when
  // the host has one.
  onCommit?: (statements: string[], onEach?: (index: number, rowCount: number, answer?: QueryResult) => void) => Promise<number>;
  // Answers the number of documents matched, or null when that is not known.
  onMongoUpdate?: (collection: string, idJson: string, field: string, valueJson: string) => Promise<unknown>;
  onMongoDelete?: (collection: string, idJsons: string[]) => Promise<number>;
  onMongoRefresh?: () => Promise<unknown> | void;
}

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? `Error: ${e.message}` : String(e));

type Work = "Save" | "Delete";


// The edits made to a query's result, their save and the deletion of rows.
// The caller resets it (`reset`) whenever a new result arrives.
export function useResultsEdits(o: ResultsEditsOptions) {
  const [pending, dispatch] = useReducer(pendingReducer, NO_PENDING);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [status, setStatus] = useState<StatusMessage | null>(null);
  // Rows whose edits are stored while the result on screen predates them: a
  // save that failed part way outside a transaction. They show what is
  // stored until the next result.
  const [stored, setStored] = useState<ReadonlyMap<number, readonly unknown[]>>(new Map());
  // Rows deleted by a delete that failed part way: they left the table, so
  // they leave the grid and are never deleted again.
  const [gone, setGone] = useState<ReadonlySet<number>>(new Set());
  // A PostgreSQL row that an UPDATE changed has moved (its ctid is new): it
  // is named by the row id its UPDATE answered, or else by its key or stored
  // values, never by the row id read before.
  const [movedIds, setMovedIds] = useState<ReadonlyMap<number, string | null>>(new Map());
  // Each result is a generation of its own: what a save or delete learns of
  // the rows it began on (stored values, moved row ids, deleted rows, edits
  // to drop) never reaches the rows of a newer result (the user may run
  // again while a save is on its way).
  const generation = useRef(0);
  const rowIds = useMemo(
    () => (movedIds.size === 0 || !o.rowIds ? o.rowIds : o.rowIds.map((id, i) => (movedIds.has(i) ? movedIds.get(i) : id))),
    [o.rowIds, movedIds],
  );
  const rows = useMemo(
    () => (stored.size === 0 ? o.rows : o.rows.map((r, i) => stored.get(i) ?? r)),
    [o.rows, stored],
  );
  const records = useMemo(() => lazyRecords(o.names, rows), [o.names, rows]);
  const { edits, defaults, cardJson } = pending;

  const reset = () => {
    generation.current++;
    dispatch({ type: "clear" });
    setStored(new Map());
    setGone(new Set());
    setMovedIds(new Map());
    setSaveError(null);
  };

  // `keys` were sent and stored, with the values of `sent`: their cells show
  // those values, and they leave the pending list unless edited since.
  const markStored = (keys: readonly string[]) => {
    if (keys.length === 0) return;
    const sent = pending;
    const next = new Map(stored);
    for (const k of keys) {
      const { row, column } = splitEditKey(k);
      const r = [...(next.get(row) ?? rows[row])];
      const c = o.names.indexOf(column);
      if (c >= 0 && !sent.defaults.has(k)) r[c] = storedValue(o.mongo, sent.edits.get(k) ?? null, sent.cardJson.get(k));
      next.set(row, r);
    }
    setStored(next);
    dispatch({ type: "stored", keys, sent });
  };

  // A save or delete says its outcome over the rows it began on (and over
  // those rows read again for it); when its work ended after a newer result
  // took their place, as the earlier result's, so that nothing of it reads as
  // said of the newer rows.
  const say = (work: Work, current: boolean, s: StatusMessage) =>
    setStatus(current ? s : { ok: s.ok, text: `${work} from an earlier result: ${s.text}` });
  const sayFailure = (work: Work, current: boolean, e: unknown) =>
    setSaveError(current ? errorText(e) : `${work} from an earlier result failed: ${errorText(e)}`);

  const refused = (indexes: Iterable<number>) =>
    o.mongo ? [] : unidentifiableRows(o.dbType, o.names, records, indexes, rowIds, o.primaryKeys);
  const statementsFor = (indexes: readonly number[]) => {
    const keep = new Set(indexes);
    const chosen = new Map([...edits].filter(([k]) => keep.has(splitEditKey(k).row)));
    return buildUpdates(o.dbType, o.database, o.table, o.names, records, chosen, rowIds, o.primaryKeys, defaults, o.tableRef ?? undefined);
  };

  // An UPDATE of a row named by its row id answers the row's new one.
  const withRowIdAnswers = (statements: string[], rowsOf: readonly number[]) =>
    statements.map((s, k) => (rowIds?.[rowsOf[k]] ? s + " RETURNING ctid::text, tableoid::text" : s));

  const previewText = () => {
    if (o.mongo) return mongoPreview(o.table, records, edits, cardJson).join("\n\n");
    const rowsEdited = editedRows(edits);
    const bad = refused(rowsEdited);
    const good = rowsEdited.filter((r) => !bad.includes(r));
    const parts = statementsFor(good).map((s) => formatPreviewSql(s) + ";");
    if (bad.length > 0) parts.push(refusedPreviewText(bad));
    return parts.join("\n\n");
  };
  const previewCount = o.mongo ? edits.size : editedRows(edits).length - refused(editedRows(edits)).length;

  const saveFields = async (gen: number) => {
    const sent: string[] = [];
    const missed: string[] = [];
    try {
      for (const [key, edit] of edits) {
        const { row, column } = splitEditKey(key);
        const matched = await o.onMongoUpdate!(o.table, mongoIdJson(records[row]), column, mongoValueJson(edit, cardJson.get(key)));
        if (matched === 0) missed.push(key);
        else sent.push(key);
      }
    } catch (e) {
      // A stored field is not sent again by a later save, and shows what is
      // stored. One that matched no document stored nothing: it stays.
      if (generation.current === gen) markStored(sent);
      throw e;
    }
    const n = sent.length + missed.length;
    const current = generation.current === gen;
    say(
      "Save",
      current,
      missed.length > 0 ? { ok: false, text: `Updated ${sent.length} of ${n} fields — ${missed.length} matched no document.` } : fieldsStatus(n),
    );
    // Rows newer than the save are on screen already.
    if (!current) return;
    dispatch({ type: "clear" });
    await o.onMongoRefresh?.();
  };

  const saveRows = async (gen: number) => {
    const rowsEdited = editedRows(edits);
    const bad = refused(rowsEdited);
    if (bad.length > 0) {
      setSaveError(unidentifiableText(bad, "saved"));
      return;
    }
    const list = statementsFor(rowsEdited);
    const counts: number[] = [];
    const moved = new Map(movedIds);
    // The generation when the last statement ended: the rows the host then
    // reads again are the save's own.
    const ended = { in: null as number | null };
    let n: number;
    try {
      n = await o.onCommit!(withRowIdAnswers(list, rowsEdited), (i, c, answer) => {
        ended.in = generation.current;
        counts.push(c);
        if (rowIds?.[rowsEdited[i]]) moved.set(rowsEdited[i], answeredRowId(answer));
      });
    } catch (e) {
      // Inside a transaction nothing is stored yet (the transaction is
      // aborted or will be rolled back): every edit stays. Outside one, the
      // rows whose statements ran are stored.
      if (!o.inTransaction && generation.current === gen) {
        const done = new Set(rowsEdited.slice(0, counts.length));
        markStored([...edits.keys()].filter((k) => done.has(splitEditKey(k).row)));
        setMovedIds(moved);
      }
      throw e;
    }
    if (generation.current === gen) dispatch({ type: "clear" });
    say("Save", (ended.in ?? generation.current) === gen, saveStatus(n, list.length, counts));
  };

  const runSave = async () => {
    if (!o.editable || edits.size === 0 || saving) return;
    setSaving(true);
    setSaveError(null);
    setStatus(null);
    const gen = generation.current;
    try {
      await (o.mongo ? saveFields(gen) : saveRows(gen));
    } catch (e) {
      sayFailure("Save", generation.current === gen, e);
    } finally {
      setSaving(false);
    }
  };

  // Resolves with the indexes deleted before a failure, if any; `current`
  // is false when a newer result took the place of the rows deleted from.
  const runDelete = async (asked: readonly number[]): Promise<{ ok: boolean; done: number[]; current: boolean }> => {
    const indexes = asked.filter((i) => !gone.has(i));
    if (indexes.length === 0) return { ok: false, done: [], current: true };
    const gen = generation.current;
    setDeleting(true);
    setSaveError(null);
    setStatus(null);
    const counts: number[] = [];
    // As for a save: the generation when the database work ended.
    const ended = { in: null as number | null };
    try {
      let n: number;
      if (o.mongo) {
        n = await o.onMongoDelete!(o.table, indexes.map((i) => mongoIdJson(records[i])));
        ended.in = generation.current;
        if (ended.in === gen) await o.onMongoRefresh?.();
      } else {
        const bad = refused(indexes);
        if (bad.length > 0) {
          setSaveError(unidentifiableText(bad, "deleted"));
          return { ok: false, done: [], current: true };
        }
        const list = buildDeletes(o.dbType, o.database, o.table, o.names, records, [...indexes], rowIds, o.primaryKeys, o.tableRef ?? undefined);
        n = await o.onCommit!(list, (_i, c) => {
          ended.in = generation.current;
          counts.push(c);
        });
      }
      const current = (ended.in ?? generation.current) === gen;
      say("Delete", current, deleteStatus(n, indexes.length, o.mongo ? undefined : counts));
      return { ok: true, done: [...indexes], current };
    } catch (e) {
      sayFailure("Delete", generation.current === gen, e);
      // Rows already deleted leave the grid and the selection, so a retry
      // skips them; in a transaction nothing is gone yet.
      if (generation.current !== gen) return { ok: false, done: [], current: false };
      const done = o.inTransaction ? [] : indexes.slice(0, counts.length);
      if (done.length > 0) setGone(new Set([...gone, ...done]));
      return { ok: false, done, current: true };
    } finally {
      setDeleting(false);
    }
  };

  const pendingOf = (row: number, column: string) => {
    const key = editKey(row, column);
    return edits.has(key) ? edits.get(key)! : undefined;
  };

  return {
    rows,
    gone,
    records,
    pending,
    dispatch,
    saving,
    deleting,
    saveError,
    status,
    setStatus,
    reset,
    previewText,
    previewCount,
    runSave,
    runDelete,
    pendingOf,
  };
}
