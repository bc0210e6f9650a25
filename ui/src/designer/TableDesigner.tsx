import { AlertCircle, CheckCircle2, Eye, Loader2, Play, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { v4 as uuidv4 } from "uuid";
import { invoke } from "../ipc";
import type { QueryResult } from "../model/types";
import DialogFrame from "../widgets/DialogFrame";
import ColumnsTab from "./ColumnsTab";
import {
  cellText,
  changeCounts,
  dialectOf,
  mysqlColumns,
  mysqlForeignKeys,
  mysqlIndexes,
  mysqlServerOf,
  pendingText,
  postgresColumns,
  type DesignerLists,
  type DesignerTarget,
} from "./designerModel";
import {
  baseTablesQuery,
  columnsQuery,
  foreignKeysQuery,
  indexesQuery,
  mysqlCreateTableQuery,
  mysqlNewerColumnsQuery,
  mysqlPrimaryKeyQuery,
  postgresPrimaryKeyQuery,
  postgresTypesQuery,
  tableColumnsQuery,
  VERSION_QUERY,
} from "./catalogueQueries";
import { afterApply, buildStatements } from "./designerStatements";
import ForeignKeysTab from "./ForeignKeysTab";
import IndexesTab from "./IndexesTab";
import SqlPreview from "./SqlPreview";

type DesignerTab = "columns" | "indexes" | "fk" | "preview";

const EMPTY: DesignerLists = { columns: [], indexes: [], newIndexes: [], foreignKeys: [], newForeignKeys: [] };

// The "Edit Table" modal: reads the table's structure, collects the user's
// changes and runs the statements they need one after another.
export default function TableDesigner({ target, onClose }: { target: DesignerTarget; onClose: () => void }) {
  const { connectionId, dbType, database, tableName } = target;
  const dialect = dialectOf(dbType);
  const [lists, setLists] = useState<DesignerLists>(EMPTY);
  const [tab, setTab] = useState<DesignerTab>("columns");
  const [baseTables, setBaseTables] = useState<string[]>([]);
  const [refColumns, setRefColumns] = useState<ReadonlyMap<string, string[]>>(new Map());
  const [loading, setLoading] = useState(true);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const requested = useRef(new Set<string>());

  const run = (query: string) => invoke<QueryResult>("execute_query", { connectionId, database, query, queryId: uuidv4() });
  const rowsOf = async (query: string) => (await run(query)).rows;
  const rowsOrEmpty = (query: string) => rowsOf(query).catch(() => [] as unknown[][]);

  useEffect(() => {
    let live = true;
    (async () => {
      setLoading(true);
      setError(null);
      let rows: unknown[][];
      try {
        rows = await rowsOf(columnsQuery(dialect, database, tableName));
      } catch (e) {
        if (live) {
          setError(String(e));
          setLoading(false);
        }
        return;
      }
      let next: DesignerLists;
      let tables: string[] = [];
      if (dialect === "postgresql") {
        const types = await rowsOrEmpty(postgresTypesQuery(tableName));
        const key = await rowsOrEmpty(postgresPrimaryKeyQuery(tableName));
        next = {
          ...EMPTY,
          columns: postgresColumns(rows, types, key.map((r) => cellText(r[1]))),
          primaryKeyName: key.length > 0 ? cellText(key[0][0]) : undefined,
        };
      } else {
        const version = await rowsOrEmpty(VERSION_QUERY);
        const newer = await rowsOrEmpty(mysqlNewerColumnsQuery(database, tableName));
        const key = await rowsOrEmpty(mysqlPrimaryKeyQuery(database, tableName));
        const created = await rowsOrEmpty(mysqlCreateTableQuery(database, tableName));
        const columns = mysqlColumns(rows, {
          server: mysqlServerOf(version.length > 0 ? cellText(version[0][0]) : ""),
          generation: new Map(newer.map((r) => [cellText(r[0]), cellText(r[1])])),
          primaryKey: key.map((r) => cellText(r[0])),
          createTable: created.length > 0 ? cellText(created[0][1]) : "",
          noBackslashEscapes: version.length > 0 && /(^|,)NO_BACKSLASH_ESCAPES(,|$)/i.test(cellText(version[0][1])),
        });
        const indexes = mysqlIndexes(await rowsOrEmpty(indexesQuery(database, tableName)));
        const foreignKeys = mysqlForeignKeys(await rowsOrEmpty(foreignKeysQuery(database, tableName)));
        tables = (await rowsOrEmpty(baseTablesQuery(database))).map((r) => cellText(r[0]));
        next = { ...EMPTY, columns, indexes, foreignKeys };
      }
      if (!live) return;
      setLists(next);
      setBaseTables(tables);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
    // The designer reads its table once, when it opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const statements = useMemo(() => buildStatements(dialect, database, tableName, lists), [dialect, database, tableName, lists]);
  const counts = changeCounts(lists);

  const edit = (change: (l: DesignerLists) => DesignerLists, clearsSuccess = false) => {
    setLists(change);
    if (clearsSuccess) setSuccess(null);
  };

  const loadRefColumns = (table: string) => {
    if (table === "" || refColumns.has(table) || requested.current.has(table)) return;
    requested.current.add(table);
    rowsOf(tableColumnsQuery(database, table)).then(
      (rows) => setRefColumns((m) => new Map(m).set(table, rows.map((r) => cellText(r[0])))),
      () => requested.current.delete(table),
    );
  };

  // PostgreSQL's DDL is transactional: the statements of one apply go in one
  // transaction, so a failing step leaves the table (its key included) as it
  // was and the same apply can be made again. MySQL commits every DDL
  // statement on its own, so there they simply run in order.
  const runAll = async (list: readonly string[]) => {
    if (dialect !== "postgresql") {
      for (const s of list) await run(s);
      return;
    }
    const transactionId = await invoke<string>("begin_transaction", { connectionId, database });
    try {
      for (const query of list) await invoke<QueryResult>("execute_in_transaction", { transactionId, query });
      await invoke<QueryResult>("commit_transaction", { transactionId });
    } catch (e) {
      // The failure shown is the statement's; a rollback that fails (the
      // transaction already ended with a failed commit) changes nothing.
      await invoke<QueryResult>("rollback_transaction", { transactionId }).catch(() => undefined);
      throw e;
    }
  };

  const apply = async () => {
    if (statements.length === 0 || applying) return;
    setApplying(true);
    setError(null);
    setSuccess(null);
    try {
      await runAll(statements);
      setLists((l) => afterApply(dialect, l));
      setSuccess("Changes applied successfully.");
    } catch (e) {
      setError(String(e));
    }
    setApplying(false);
  };

  const tabButton = (id: DesignerTab, label: string, badge: number) => (
    <button
      type="button"
      data-designer-tab={id}
      onClick={() => setTab(id)}
      className={
        "flex items-center gap-1.5 border-b-2 px-3 py-2 " +
        (tab === id ? "border-highlight text-highlight" : "border-transparent text-text-muted hover:text-text-primary")
      }
    >
      {label}
      {badge > 0 && <span className="rounded-full bg-highlight/20 px-1.5 text-[10px] text-highlight">{badge}</span>}
    </button>
  );

  return (
    <DialogFrame
      backdropTestId="designer-overlay"
      testId="table-designer"
      onOutside={onClose}
      className="flex max-h-[88vh] w-[760px] flex-col text-sm"
    >
      <div className="flex items-start border-b border-border px-5 py-3">
        <div className="min-w-0 flex-1">
          <div className="font-semibold text-text-primary">
            Edit Table — <span className="font-mono text-highlight">{tableName}</span>
          </div>
          <div className="text-xs text-text-muted">
            {database} · {dbType}
          </div>
        </div>
        <button type="button" title="Close" onClick={onClose} className="rounded p-0.5 text-text-muted hover:bg-accent hover:text-text-primary">
          <X size={15} />
        </button>
      </div>
      <div className="flex border-b border-border px-3 text-xs">
        {tabButton("columns", "Columns", counts.columns)}
        {tabButton("indexes", "Indexes", counts.indexes)}
        {tabButton("fk", "Foreign Keys", counts.foreignKeys)}
        {tabButton("preview", "SQL Preview", 0)}
      </div>
      <div data-testid="designer-body" className="min-h-[240px] flex-1 overflow-auto">
        {loading ? (
          <div className="flex h-[240px] items-center justify-center gap-2 text-text-muted">
            <Loader2 size={16} className="animate-spin" />
            Loading table structure…
          </div>
        ) : tab === "preview" ? (
          <SqlPreview statements={statements} />
        ) : (
          // The form stays locked while its statements run, so what is
          // settled afterwards is exactly what was sent.
          <fieldset disabled={applying} className="min-w-0">
            {tab === "columns" && <ColumnsTab dialect={dialect} columns={lists.columns} onChange={(columns) => edit((l) => ({ ...l, columns }), true)} />}
            {tab === "indexes" && <IndexesTab dialect={dialect} lists={lists} onChange={edit} />}
            {tab === "fk" && (
              <ForeignKeysTab lists={lists} baseTables={baseTables} refColumns={refColumns} onChange={edit} onPickTable={loadRefColumns} />
            )}
          </fieldset>
        )}
      </div>
      {success !== null && (
        <div data-testid="designer-success" className="flex items-center gap-2 border-t border-green-500/30 bg-green-500/10 px-5 py-2 text-xs text-green-400">
          <CheckCircle2 size={14} />
          {success}
        </div>
      )}
      {error !== null && (
        <div
          data-testid="designer-error"
          title={error}
          className="flex items-center gap-2 border-t border-red-500/30 bg-red-500/10 px-5 py-2 text-xs text-red-400"
        >
          <AlertCircle size={14} className="shrink-0" />
          <span className="truncate">{error}</span>
        </div>
      )}
      <div className="flex items-center gap-2 border-t border-border px-5 py-3 text-xs">
        <span data-testid="designer-pending" className="flex-1 text-text-muted">
          {pendingText(counts.total)}
        </span>
        <button type="button" onClick={onClose} className="rounded border border-border px-3 py-1.5 text-text-secondary hover:bg-accent">
          Cancel
        </button>
        <button
          type="button"
          disabled={statements.length === 0}
          onClick={() => setTab("preview")}
          className="flex items-center gap-1 rounded border border-border px-3 py-1.5 text-text-secondary hover:bg-accent disabled:opacity-40"
        >
          <Eye size={13} />
          Preview SQL
        </button>
        <button
          type="button"
          data-testid="designer-apply"
          disabled={statements.length === 0 || applying}
          onClick={() => void apply()}
          className="flex items-center gap-1 rounded bg-highlight px-3 py-1.5 font-medium text-white hover:bg-highlight/80 disabled:opacity-40"
        >
          {applying ? <Loader2 size={13} className="animate-spin" /> : <Play size={13} />}
          Apply Changes
        </button>
      </div>
    </DialogFrame>
  );
}
