import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { v4 as uuidv4 } from "uuid";
import ResultsGrid from "../grid/ResultsGrid";
import { clamp, followDrag } from "../widgets/drag";
import type { ColumnInfo } from "../model/types";
import MongoEditor from "./MongoEditor";
import PagingBar from "./PagingBar";
import { editableTableFor, editRefFor, type Schema } from "./editableTable";
import { createQueryRunner, type QueryRunner, type RunnerProps } from "./queryRunner";
import RedisEditor from "./RedisEditor";
import SqlEditor from "./SqlEditor";

export interface QueryTabProps extends RunnerProps {
  query: string;
  schema: Schema;
  dbColumns: ReadonlyMap<string, readonly ColumnInfo[]>;
  isDark: boolean;
  onLoadSchema: () => void;
  onQueryChange: (text: string) => void;
  onGetPrimaryKeys: (table: string) => Promise<string[]>;
  onMongoUpdate: (collection: string, idJson: string, field: string, valueJson: string) => Promise<unknown>;
  onMongoDelete: (collection: string, idJsons: string[]) => Promise<number>;
  // Hears of every change of the open transaction, and of the run state
  // when the body goes away.
  onTransactionChange?: (transactionId: string | null) => void;
  onBodyEnd?: (runner: QueryRunner) => void;
}

export const EDITOR_MIN = 80;
export const EDITOR_MAX = 600;

// The body of a query tab: an editor on top, a drag handle, the results grid
// and the paging bar. Its run state lives here, in no record.
export default function QueryTab(props: QueryTabProps) {
  const latest = useRef(props);
  latest.current = props;
  const [runner] = useState(() => createQueryRunner(() => latest.current, uuidv4));
  const s = useSyncExternalStore(runner.subscribe, runner.getState);
  const [editorHeight, setEditorHeight] = useState(240);
  const [dragging, setDragging] = useState(false);
  const pane = useRef<HTMLDivElement>(null);
  const [primaryKeys, setPrimaryKeys] = useState<string[]>([]);
  const { dbType, database } = props;

  useEffect(() => {
    if (database !== "") latest.current.onLoadSchema();
  }, [database]);

  useEffect(() => {
    latest.current.onTransactionChange?.(s.transactionId);
  }, [s.transactionId]);
  useEffect(
    () => () => {
      latest.current.onBodyEnd?.(runner);
    },
    [runner],
  );

  // Rows read from another database than the tab's current one are not
  // edited: the statements would go to the current one and could change a
  // row there that merely has the same key.
  const { schema, tableTypes } = props;
  const editableTable = useMemo(
    () =>
      editableTableFor({
        dbType,
        text: s.lastRunText,
        result: s.result,
        schema,
        tableTypes,
        database,
        resultDatabase: s.resultDatabase,
      }),
    [dbType, s.lastRunText, s.result, schema, tableTypes, s.resultDatabase, database],
  );

  // Saves name the table as the statement did.
  const editableRef = useMemo(
    () => (editableTable && dbType !== "mongodb" ? editRefFor(dbType, s.lastRunText, database, editableTable) : null),
    [editableTable, dbType, s.lastRunText, database],
  );

  useEffect(() => {
    setPrimaryKeys([]);
    if (!editableTable) return;
    let current = true;
    // PostgreSQL reads the key's table name as SQL: it gets the name the
    // saves use, so the keys are those of the table they reach.
    const keyTable = dbType === "postgresql" && editableRef ? editableRef : editableTable;
    void latest.current.onGetPrimaryKeys(keyTable).then((keys) => {
      if (current) setPrimaryKeys(keys);
    });
    return () => {
      current = false;
    };
  }, [editableTable, editableRef, dbType]);

  const columnDefaults = useMemo(() => {
    const out: Record<string, string | null> = {};
    if (!editableTable) return out;
    for (const c of props.dbColumns.get(`${database}.${editableTable}`) ?? []) out[c.name] = c.column_default;
    return out;
  }, [editableTable, props.dbColumns, database]);

  const onCancel = s.running && s.runningQueryId ? runner.cancel : undefined;
  const run = (text: string) => void runner.run(text);
  const common = {
    value: props.query,
    onChange: props.onQueryChange,
    onRun: run,
    running: s.running,
    onCancel,
    database,
    databases: props.databases,
    isDark: props.isDark,
    onDatabaseChange: props.onDatabaseChange,
  };

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    setDragging(true);
    const start = editorHeight;
    followDrag(
      e,
      (_dx, dy) => {
        if (pane.current) pane.current.style.height = `${clamp(start + dy, EDITOR_MIN, EDITOR_MAX)}px`;
      },
      (_dx, dy) => {
        setDragging(false);
        setEditorHeight(clamp(start + dy, EDITOR_MIN, EDITOR_MAX));
      },
    );
  };

  const showPaging = !!s.result && !s.error && (s.limited || s.showAll);
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="query-tab">
      <div ref={pane} className="shrink-0" style={{ height: editorHeight }}>
        {dbType === "mongodb" ? (
          <MongoEditor {...common} schema={props.schema} />
        ) : dbType === "redis" ? (
          <RedisEditor {...common} />
        ) : (
          <SqlEditor
            {...common}
            dbType={dbType}
            schema={props.schema}
            inTransaction={s.inTransaction}
            onToggleTransaction={() => void runner.beginTransaction()}
            onCommitTransaction={() => void runner.commit()}
            onRollbackTransaction={() => void runner.rollback()}
          />
        )}
      </div>
      {s.notice !== null && (
        <div data-testid="query-notice" className="shrink-0 whitespace-pre-wrap border-b border-[rgb(245_158_11/0.3)] bg-[rgb(245_158_11/0.1)] px-3 py-1 text-[12px] text-[rgb(251,191,36)]">
          {s.notice}
        </div>
      )}
      {s.transactionError !== null && (
        <div data-testid="transaction-error" className="shrink-0 border-b border-border bg-[rgb(239_68_68/0.08)] px-3 py-1 text-[12px] text-[rgb(248,113,113)]">
          Transaction error: {s.transactionError}
        </div>
      )}
      <div
        data-testid="editor-drag-handle"
        onMouseDown={startDrag}
        className={"h-1 shrink-0 cursor-row-resize border-y border-border hover:bg-highlight/40 " + (dragging ? "bg-highlight/40" : "")}
      />
      <div className="min-h-0 flex-1">
        <ResultsGrid
          result={s.result}
          error={s.error}
          loading={s.running}
          editableTable={editableTable}
          editableRef={editableRef}
          dbType={dbType}
          database={database}
          rowIds={s.rowIds}
          primaryKeys={primaryKeys}
          columnDefaults={columnDefaults}
          inTransaction={s.inTransaction}
          onCommit={runner.commitStatements}
          onMongoUpdate={props.onMongoUpdate}
          onMongoDelete={props.onMongoDelete}
          onMongoRefresh={runner.refresh}
          isDark={props.isDark}
          totalRowCount={s.totalRowCount}
          totalRowCountLoading={s.totalRowCountLoading}
        />
      </div>
      {showPaging && (
        <PagingBar
          showAll={s.showAll}
          offset={s.offset}
          pageSize={s.pageSize}
          rowsShown={s.result?.rows.length ?? 0}
          running={s.running}
          onRun={(opts) => void runner.run(s.lastRunText, opts)}
        />
      )}
    </div>
  );
}
