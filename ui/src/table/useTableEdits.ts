import { useMemo, useReducer, useRef, useState } from "react";
import { v4 as uuidv4 } from "uuid";
import { editKey, mongoIdJson, mongoPreview, storedValue, refusedPreviewText, unidentifiableRows, unidentifiableText } from "../grid/gridEditing";
import { isNullish, valueText } from "../grid/gridModel";
import { NO_PENDING, pendingReducer, type PendingState } from "../grid/pendingEdits";
import { buildDeletes, formatPreviewSql, listedTableRef, redisEditPreview, splitEditKey } from "../sql/builders";
import type { LogInput } from "../store/appStore";
import type { TableData } from "../store/tableData";
import { plural } from "../text/plural";
import { fieldUpdates, mongoLogText, redisLogText, rowCountWarning, sqlPlan } from "./editing";
import { rowRecord, type Row } from "./tableLogic";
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
  onEditStart: () => void;
}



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

  const records = useMemo(() => rows.map((r) => rowRecord(allColumns, r)), [rows, allColumns]);
  const dirty = pending.edits.size > 0 || newRow !== null;
  const cellOf = (row: number, col: string) => rows[row]?.[allColumns.indexOf(col)];

  const reset = () => {
    dispatch({ type: "clear" });
    setEditing(null);
  };

  const openEditor = (row: number, col: string) => {
    if (o.docMode && o.readOnly.includes(col)) return;
    o.onEditStart();
    const key = editKey(row, col);
    const loaded = cellOf(row, col);
    const value = pending.edits.has(key) ? pending.edits.get(key)! : isNullish(loaded) ? null : valueText(loaded);
    setEditing({ row, col, value, isDefault: pending.defaults.has(key) });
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

  // The new row leaves the grid: its edits, its place in the selection.
  const dropNewRow = (index: number) => {
    dispatch({ type: "dropRows", rows: [index] });
    loader.setRows((r) => r.slice(0, index));
    loader.setNewRow(null);
    if (editingNow.current?.row === index) setEditing(null);
    o.onRowsGone(index);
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

  const onCardChange = (index: number, changes: Record<string, unknown>) => dispatch({ type: "card", index, changes });

  // Edits that are stored: their cells show the stored value and they leave
  // the pending list. An inserted new row becomes a loaded row.
  const markStored = (keys: readonly string[], inserted: number | null) => {
    const s = pendingNow.current;
    const stored = keys.filter((k) => !s.defaults.has(k));
    loader.setRows((rs) =>
      rs.map((r, i) => {
        const mine = stored.filter((k) => splitEditKey(k).row === i);
        if (mine.length === 0) return r;
        const next = [...r];
        for (const k of mine) {
          const c = allColumns.indexOf(splitEditKey(k).column);
          if (c >= 0) next[c] = storedValue(engine === "mongodb", s.edits.get(k) ?? null, s.cardJson.get(k));
        }
        return next;
      }),
    );
    dispatch({ type: "dropRows", rows: [...new Set(keys.map((k) => splitEditKey(k).row))] });
    if (inserted !== null) {
      loader.setNewRow(null);
      if (editingNow.current?.row === inserted) setEditing(null);
    }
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

  const commitSql = async () => {
    const p = plan();
    const stuck = refused(p.updatedRows);
    if (stuck.length > 0) {
      loader.setError(unidentifiableText(stuck, "saved"));
      return;
    }
    loader.setLoading(true);
    loader.setError(null);
    loader.setWarning(null);
    const warnings: string[] = [];
    const keysOf = (row: number) => [...pending.edits.keys()].filter((k) => splitEditKey(k).row === row);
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
        markStored(stored, inserted);
        loader.setError(String(e));
        o.log({ sql: p.statements.join(";\n"), status: "error", error: String(e) });
        if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
        loader.setLoading(false);
        return;
      }
    }
    await loader.reload();
    if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
  };

  const commitFields = async () => {
    if (pending.edits.size === 0) return;
    loader.setLoading(true);
    loader.setError(null);
    loader.setWarning(null);
    const updates = fieldUpdates(engine, pending.edits, pending.cardJson);
    const sql = engine === "mongodb" ? mongoLogText(table, updates.length) : redisLogText(updates.length);
    const stored: string[] = [];
    let missed = 0;
    try {
      for (const u of updates) {
        const row = records[u.index];
        if (engine === "mongodb") {
          const matched = await data.mongoUpdateField(connectionId ?? "", database, table, mongoIdJson(row), u.field, u.valueJson);
          if (matched === 0) missed++;
        } else {
          const key = isNullish(row?.key) ? "" : String(row.key);
          const found = await data.redisUpdateField(connectionId ?? "", database, key, u.field, u.valueJson);
          if (found === 0) missed++;
        }
        stored.push(editKey(u.index, u.field));
      }
    } catch (e) {
      markStored(stored, null);
      loader.setError(String(e));
      o.log({ sql, status: "error", error: String(e) });
      loader.setLoading(false);
      return;
    }
    o.log({ sql, status: "success", rowsAffected: updates.length });
    await loader.reload();
    if (missed > 0)
      loader.setWarning(
        engine === "mongodb"
          ? `${plural(missed, "field update")} matched no document: nothing changed for ${missed === 1 ? "it" : "them"}.`
          : `${plural(missed, "field update")} found no key: deleted meanwhile.`,
      );
  };

  const commit = () => {
    if (!dirty || loader.loading) return;
    void (o.docMode ? commitFields() : commitSql());
  };

  const deleteRows = async (indexes: readonly number[]): Promise<boolean> => {
    setDeleting(true);
    loader.setError(null);
    loader.setWarning(null);
    const warnings: string[] = [];
    const cid = connectionId ?? "";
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
        for (const sql of buildDeletes(engine, database, table, allColumns, records, [...indexes], null, loader.primaryKeys, ref)) {
          const r = await data.execute(cid, database, sql, uuidv4());
          o.log({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
          const w = rowCountWarning(sql, r.row_count);
          if (w) warnings.push(w);
        }
      }
    } catch (e) {
      loader.setError(String(e));
      if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
      setDeleting(false);
      return false;
    }
    setDeleting(false);
    await loader.reload();
    if (warnings.length > 0) loader.setWarning(warnings.join("\n"));
    return true;
  };

  return {
    pending,
    dirty,
    editing,
    setEditing,
    deleting,
    reset,
    openEditor,
    commitEditor,
    addRow,
    discardNewRow,
    revert,
    onCardChange,
    previewText,
    commit,
    deleteRows,
  };
}

export type TableEdits = ReturnType<typeof useTableEdits>;
export type { Row };
