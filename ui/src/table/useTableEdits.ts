import { useMemo, useReducer, useRef, useState } from "react";
import { v4 as uuidv4 } from "uuid";
import { editKey, mongoIdJson, mongoPreview, storedValue, refusedPreviewText, unidentifiableRows, unidentifiableText } from "../grid/gridEditing";
import { isNullish, lazyRecords, valueText } from "../grid/gridModel";
import { NO_PENDING, pendingReducer, rowsWithEdits, type PendingState } from "../grid/pendingEdits";
import { buildDeletes, formatPreviewSql, listedTableRef, redisEditPreview, splitEditKey } from "../sql/builders";
import type { LogInput } from "../store/appStore";
import type { TableData } from "../store/tableData";
import { plural } from "../text/plural";
import { cellIdentity, fieldUpdates, mongoLogText, placeRows, redisLogText, rowCountWarning, rowIdentity, sqlPlan, type RowIdentity } from "./editing";
import type { Row } from "./tableLogic";
import type { usePageLoader } from "./usePageLoader";

export interface CellEditing {
  row: number;
  col: string;
  value: string | null;
  // The value is the column's default expression, put there by the menu.
  isDefault: boolean;
}

type Loader = ReturnType<typeof usePageLoader>;
type Log = (e: Omit<LogInput, "connectionName" | "database">) => void;

interface Options {
  data: TableData;
  connectionId: string | undefined;
  engine: string;
  database: string;
  table: string;
  docMode: boolean;
  readOnly: readonly string[];
  loader: Loader;
  visible: readonly string[];
  log: Log;
  // Rows from this index on left the grid: they leave the selection.
  onRowsGone: (rowCount: number) => void;
  // These rows were deleted from the table: they leave the selection, and
  // the indexes after them close up.
  onRowsDeleted: (indexes: readonly number[]) => void;
  onEditStart: () => void;
}



// What a commit says of field updates that found nothing to change.
const missedText = (engine: string, n: number) =>
  engine === "mongodb"
    ? `${plural(n, "field update")} matched no document: nothing changed for ${n === 1 ? "it" : "them"}.`
    : `${plural(n, "field update")} found no key: deleted meanwhile.`;

// The table view's edits: the cell editor, the new row, the pending edits and
// their commit, and deletion of the selected rows.
export function useTableEdits(o: Options) {
  const { loader, engine, database, table, data, connectionId } = o;
  const { rows, allColumns, newRow } = loader;
  const [pending, dispatch] = useReducer(pendingReducer, NO_PENDING);
  const [editing, setEditingState] = useState<CellEditing | null>(null);
  const [deleting, setDeleting] = useState(false);
  // The editor's latest value, also when it commits in the same event that
  // changed it.
  const editingNow = useRef<CellEditing | null>(null);
  const setEditing = (ed: CellEditing | null) => {
    editingNow.current = ed;
    setEditingState(ed);
  };
  const pendingNow = useRef<PendingState>(pending);
  pendingNow.current = pending;

  // Built for the rows a commit, delete or preview reads, not for every row
  // held each time more arrive.
  const records = useMemo(() => lazyRecords(allColumns, rows), [rows, allColumns]);
  const dirty = pending.edits.size > 0 || newRow !== null;
  const cellOf = (row: number, col: string) => rows[row]?.[allColumns.indexOf(col)];

  const reset = () => {
    dispatch({ type: "clear" });
    setEditing(null);
  };

  const openEditor = (row: number, col: string) => {
    // The rows on screen are about to be replaced by another answer.
    if (loader.replacing) return;
    if (o.docMode && o.readOnly.includes(col)) return;
    o.onEditStart();
    const key = editKey(row, col);
    const loaded = cellOf(row, col);
    const value = pending.edits.has(key) ? pending.edits.get(key)! : isNullish(loaded) ? null : valueText(loaded);
    setEditing({ row, col, value, isDefault: pending.defaults.has(key) });
  };

  // A change of the open editor's value; one that comes after the editor
  // closed (a paste answered late) opens nothing.
  const changeEditing = (cell: { row: number; col: string }, value: string | null, isDefault: boolean) => {
    const ed = editingNow.current;
    if (!ed || ed.row !== cell.row || ed.col !== cell.col) return;
    setEditing({ ...ed, value, isDefault });
  };

  const commitEditor = () => {
    const ed = editingNow.current;
    if (!ed) return;
    dispatch({ type: "cell", key: editKey(ed.row, ed.col), value: ed.value, loaded: cellOf(ed.row, ed.col), isDefault: ed.isDefault });
    setEditing(null);
  };

  const addRow = () => {
    // During a reload the new row's index would land on a loaded row.
    if (newRow !== null || o.docMode || loader.loading) return;
    loader.cancelMore();
    const index = rows.length;
    loader.setRows((r) => [...r, new Array(allColumns.length).fill(null)]);
    loader.setNewRow(index);
    if (o.visible.length > 0) setEditing({ row: index, col: o.visible[0], value: null, isDefault: false });
    requestAnimationFrame(() => loader.scrollBottom.current?.());
  };

  // The new row left the loaded rows: its edits and its place in the
  // selection go with it.
  const newRowGone = (index: number) => {
    dispatch({ type: "dropRows", rows: [index] });
    if (editingNow.current?.row === index) setEditing(null);
    o.onRowsGone(index);
  };
  const dropNewRow = (index: number) => {
    loader.setRows((r) => r.slice(0, index));
    loader.setNewRow(null);
    newRowGone(index);
  };

  const discardNewRow = () => {
    if (newRow !== null) dropNewRow(newRow);
  };

  const revert = () => {
    reset();
    loader.setError(null);
    loader.setWarning(null);
    if (newRow !== null) dropNewRow(newRow);
  };

  const onCardChange = (index: number, changes: Record<string, unknown>) => {
    if (loader.replacing) return;
    dispatch({ type: "card", index, changes });
  };

  // Edits that are stored: their cells show what was sent, and they leave
  // the pending list unless changed since. An inserted new row becomes a
  // loaded row; an editor open on it stays, for the read back that follows
  // to move or drop. Nothing happens when the rows sent from are gone already.
  const markStored = (keys: readonly string[], inserted: number | null, sent: PendingState, gen: number) => {
    if (loader.generationNow() !== gen) return;
    const stored = keys.filter((k) => !sent.defaults.has(k));
    loader.setRows((rs) =>
      rs.map((r, i) => {
        const mine = stored.filter((k) => splitEditKey(k).row === i);
        if (mine.length === 0) return r;
        const next = [...r];
        for (const k of mine) {
          const c = allColumns.indexOf(splitEditKey(k).column);
          if (c >= 0) next[c] = storedValue(engine === "mongodb", sent.edits.get(k) ?? null, sent.cardJson.get(k));
        }
        return next;
      }),
    );
    dispatch({ type: "stored", keys, sent });
    if (inserted !== null) loader.setNewRow(null);
  };

  const plan = () =>
    sqlPlan({
      engine,
      database,
      table,
      columns: allColumns,
      rows: records,
      edits: pending.edits,
      newRow,
      primaryKeys: loader.primaryKeys,
      defaults: pending.defaults,
    });
  const refused = (updatedRows: readonly number[]) =>
    engine === "mysql" ? unidentifiableRows(engine, allColumns, records, updatedRows, null, loader.primaryKeys) : [];

  const previewText = (forClipboard: boolean): { count: number; text: string } => {
    if (engine === "mongodb") {
      const parts = mongoPreview(table, records, pending.edits, pending.cardJson);
      return { count: parts.length, text: parts.join("\n\n") };
    }
    if (engine === "redis") {
      const parts = redisEditPreview(records, pending.edits);
      return { count: parts.length, text: parts.join("\n\n") };
    }
    const p = plan();
    const stuck = refused(p.updatedRows);
    // A commit refuses the whole run while a row cannot be identified.
    if (stuck.length > 0) return { count: 0, text: refusedPreviewText(stuck) };
    return {
      count: p.statements.length,
      text: forClipboard ? p.statements.join(";\n") : p.statements.map(formatPreviewSql).join(";\n\n"),
    };
  };

  // The rows held are read back after a commit that stopped part way (values
  // the database filled in: an inserted row's serial and defaults, a cell set
  // to its default) or that ended while edits were made meanwhile; the edits
  // still pending and the open editor move with their rows where those are
  // found without doubt, and are dropped, and said, where not.
  const readBackFilled = async (stored: readonly string[], inserted: number | null, sent: PendingState, gen: number, warnings: string[]) => {
    if (loader.generationNow() !== gen) return;
    const sentKeys = new Set(stored);
    // A document is found again by its id alone: a Redis key's ttl changes
    // by itself.
    const keys = engine === "mongodb" ? ["_id"] : engine === "redis" ? ["key"] : loader.primaryKeys;
    const identityOf = (i: number): RowIdentity => {
      const row = rows[i];
      if (!row) return null;
      return rowIdentity(allColumns, keys, (pos) => {
        const k = editKey(i, allColumns[pos]);
        if (sentKeys.has(k)) return sent.defaults.has(k) ? undefined : (sent.edits.get(k) ?? null);
        return i === inserted ? undefined : cellIdentity(row[pos]);
      });
    };
    await loader.rereadNow((fresh) => {
      // Applying what was stored again changes nothing when it is applied
      // already, and brings the view of the edits up to date when not.
      const now = pendingReducer(pendingNow.current, { type: "stored", keys: stored, sent });
      const edited = rowsWithEdits(now);
      const ed = editingNow.current;
      const mine = new Set(edited);
      if (ed) mine.add(ed.row);
      const to = placeRows(new Map([...mine].map((i) => [i, identityOf(i)])), fresh);
      dispatch({ type: "moveRows", to });
      if (ed) setEditing(to.has(ed.row) ? { ...ed, row: to.get(ed.row)! } : null);
      o.onRowsGone(0);
      const lost = [...mine].filter((i) => !to.has(i)).length;
      if (lost > 0) warnings.push(`The edits of ${plural(lost, "row")} were dropped: not found again when the rows were read back.`);
    });
  };

  // Whether anything was edited while a commit ran: an edit it did not send
  // (or changed since), or an editor open now.
  const editedMeanwhile = (stored: readonly string[], sent: PendingState) =>
    editingNow.current !== null || pendingReducer(pendingNow.current, { type: "stored", keys: stored, sent }).edits.size > 0;

  // The end of a commit that sent everything: `stored` changed the
  // database, `missed` found nothing to change (and is said, not kept). Its
  // reload would drop what was edited while it ran: then the rows held are
  // read back instead, and those edits stay pending on their rows.
  const afterCommit = async (
    stored: readonly string[],
    missed: readonly string[],
    inserted: number | null,
    sent: PendingState,
    gen: number,
    warnings: string[],
  ) => {
    const done = [...stored, ...missed];
    if (!editedMeanwhile(done, sent)) return loader.reloadNow();
    markStored(stored, inserted, sent, gen);
    dispatch({ type: "stored", keys: missed, sent });
    await readBackFilled(done, inserted, sent, gen, warnings);
  };

  const commitSql = async () => {
    const p = plan();
    const stuck = refused(p.updatedRows);
    if (stuck.length > 0) {
      loader.setError(unidentifiableText(stuck, "saved"));
      return;
    }
    // What is sent: the edits as they stand now. Edits made while the
    // statements run are not part of it.
    const sent = pending;
    const gen = loader.generationNow();
    loader.setCommitting(true);
    loader.setError(null);
    loader.setWarning(null);
    const warnings: string[] = [];
    const keysOf = (row: number) => [...sent.edits.keys()].filter((k) => splitEditKey(k).row === row);
    const stored: string[] = [];
    let inserted: number | null = null;
    for (let i = 0; i < p.statements.length; i++) {
      const sql = p.statements[i];
      try {
        const r = await data.execute(connectionId ?? "", database, sql, uuidv4());
        o.log({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
        if (i === 0 && p.insertFor !== null) {
          // Saved: a later failure and a second commit must not insert it again.
          inserted = p.insertFor;
          stored.push(...keysOf(p.insertFor));
        } else {
          stored.push(...keysOf(p.updatedRows[i - (p.insertFor === null ? 0 : 1)]));
          const w = rowCountWarning(sql, r.row_count);
          if (w) warnings.push(w);
        }
      } catch (e) {
        // What ran is stored and shown so; only the rest waits.
        markStored(stored, inserted, sent, gen);
        loader.setError(String(e));
        o.log({ sql: p.statements.join(";\n"), status: "error", error: String(e) });
        if (inserted !== null || stored.some((k) => sent.defaults.has(k))) await readBackFilled(stored, inserted, sent, gen, warnings);
        if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
        loader.setCommitting(false);
        return;
      }
    }
    await afterCommit(stored, [], inserted, sent, gen, warnings);
    loader.setCommitting(false);
    if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
  };

  const commitFields = async () => {
    if (pending.edits.size === 0) return;
    const sent = pending;
    const gen = loader.generationNow();
    loader.setCommitting(true);
    loader.setError(null);
    loader.setWarning(null);
    const updates = fieldUpdates(engine, sent.edits, sent.cardJson);
    const sql = engine === "mongodb" ? mongoLogText(table, updates.length) : redisLogText(updates.length);
    // Field by field: a field stored before a failure leaves the pending
    // list; the one refused, those not sent and those that found nothing to
    // change stay, also on the same row.
    const stored: string[] = [];
    const missed: string[] = [];
    try {
      for (const u of updates) {
        const row = records[u.index];
        let found: number | null;
        if (engine === "mongodb") {
          found = await data.mongoUpdateField(connectionId ?? "", database, table, mongoIdJson(row), u.field, u.valueJson);
        } else {
          const key = isNullish(row?.key) ? "" : String(row.key);
          found = await data.redisUpdateField(connectionId ?? "", database, key, u.field, u.valueJson);
        }
        (found === 0 ? missed : stored).push(editKey(u.index, u.field));
      }
    } catch (e) {
      markStored(stored, null, sent, gen);
      loader.setError(String(e));
      if (missed.length > 0) loader.setWarning(missedText(engine, missed.length));
      o.log({ sql, status: "error", error: String(e) });
      loader.setCommitting(false);
      return;
    }
    o.log({ sql, status: "success", rowsAffected: updates.length });
    const warnings: string[] = [];
    await afterCommit(stored, missed, null, sent, gen, warnings);
    loader.setCommitting(false);
    if (missed.length > 0) warnings.unshift(missedText(engine, missed.length));
    if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
  };

  const commit = () => {
    if (!dirty || loader.loading) return;
    void (o.docMode ? commitFields() : commitSql());
  };

  // Resolves true when every selected row was deleted. After a failure part
  // way, the rows already deleted have left the grid and the selection, so a
  // second try never deletes them again (on MySQL without a key, LIMIT 1
  // would then take another identical row).
  const deleteRows = async (indexes: readonly number[]): Promise<boolean> => {
    if (indexes.length === 0 || loader.replacing || deleting) return false;
    const gen = loader.generationNow();
    setDeleting(true);
    loader.setError(null);
    loader.setWarning(null);
    const warnings: string[] = [];
    const cid = connectionId ?? "";
    const done: number[] = [];
    try {
      if (engine === "mongodb") {
        const n = await data.mongoDelete(cid, database, table, indexes.map((i) => mongoIdJson(records[i])));
        o.log({ sql: `db.${table}.deleteMany`, status: "success", rowsAffected: n });
        if (n < indexes.length) warnings.push(`Deleted ${n} of ${indexes.length} selected documents; the others matched nothing.`);
      } else if (engine === "redis") {
        const keys = indexes.map((i) => (isNullish(records[i]?.key) ? "" : String(records[i].key)));
        const n = await data.redisDelete(cid, database, keys);
        o.log({ sql: `DEL ${plural(keys.length, "key")}`, status: "success", rowsAffected: n });
        if (n < keys.length) warnings.push(`Deleted ${n} of ${keys.length} selected keys; the others no longer existed.`);
      } else {
        const stuck = engine === "mysql" ? unidentifiableRows(engine, allColumns, records, indexes, null, loader.primaryKeys) : [];
        if (stuck.length > 0) throw unidentifiableText(stuck, "deleted");
        const ref = listedTableRef(engine, database, table);
        const statements = buildDeletes(engine, database, table, allColumns, records, [...indexes], null, loader.primaryKeys, ref);
        for (const [i, sql] of statements.entries()) {
          const r = await data.execute(cid, database, sql, uuidv4());
          done.push(indexes[i]);
          o.log({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
          const w = rowCountWarning(sql, r.row_count);
          if (w) warnings.push(w);
        }
      }
    } catch (e) {
      if (loader.generationNow() === gen && done.length > 0) {
        o.onRowsDeleted(done);
        dispatch({ type: "dropRows", rows: done });
        loader.removeRows(done);
      }
      loader.setError(String(e));
      if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
      setDeleting(false);
      return false;
    }
    setDeleting(false);
    await loader.reloadNow();
    if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
    return true;
  };

  return {
    pending,
    dirty,
    editing,
    setEditing,
    changeEditing,
    deleting,
    reset,
    openEditor,
    commitEditor,
    addRow,
    discardNewRow,
    newRowGone,
    revert,
    onCardChange,
    previewText,
    commit,
    deleteRows,
  };
}

export type TableEdits = ReturnType<typeof useTableEdits>;
export type { Row };
