import type { CaseMap } from "../sql/identifierCase";
import type { QueryResult } from "../model/types";
import { limitTail, withAdditions } from "./queryText";
import { takeRowIds } from "./rowIds";
import { qualifiesForLimit, useDatabaseOf } from "./sqlFacts";
import { countableTotal, countQueryText, totalFromCount } from "./totalCount";
import { rowIdTableOf, type Schema, type TableTypes } from "./editableTable";

export interface RunnerState {
  result: QueryResult | null;
  error: string | null;
  running: boolean;
  runningQueryId: string | null;
  lastRunText: string;
  offset: number;
  pageSize: number;
  limited: boolean;
  showAll: boolean;
  totalRowCount: number | null;
  totalRowCountLoading: boolean;
  rowIds: string[] | null;
  inTransaction: boolean;
  transactionId: string | null;
  transactionError: string | null;
  // Said with the shown answer: what became of a transaction its statement
  // ended.
  notice: string | null;
  // The database the shown rows were read from: the tab's at the start of the
  // run, or the transaction's when the run went through one.
  resultDatabase: string | null;
}

export interface RunOptions {
  showAll?: boolean;
  offset?: number;
  limit?: number;
}

// What the tab body is given; read at call time so a run uses the tab's
// current database and settings.
export interface RunnerProps {
  dbType: string;
  schema: Schema;
  tableTypes?: TableTypes;
  database: string;
  databases: readonly string[];
  queryRowLimit: number;
  // `quiet`: a failure is kept out of the query log when it says so. The
  // text is sent as given: the case fixer has already been applied here, to
  // the user's words only.
  onRunQuery: (text: string, queryId: string, quiet?: (error: unknown) => boolean) => Promise<QueryResult>;
  // PostgreSQL: the identifier-case map of the tab's database now (none
  // elsewhere). Runs outside a transaction and the total count take it.
  caseMap?: () => CaseMap | null;
  onCancelQuery: (queryId: string) => void | Promise<void>;
  onDatabaseChange: (name: string) => void;
  onBeginTransaction: (database: string) => Promise<string>;
  onExecuteInTransaction: (transactionId: string, text: string) => Promise<QueryResult>;
  onCommitTransaction: (transactionId: string) => Promise<QueryResult>;
  onRollbackTransaction: (transactionId: string) => Promise<QueryResult>;
  // A transaction this tab opened in a body that is gone (the tab moved
  // into or out of the split pane): the new body goes on with it.
  initialTransactionId?: string | null;
}

export function initialRunnerState(queryRowLimit: number): RunnerState {
  return {
    result: null,
    error: null,
    running: false,
    runningQueryId: null,
    lastRunText: "",
    offset: 0,
    pageSize: queryRowLimit,
    limited: false,
    showAll: false,
    totalRowCount: null,
    totalRowCountLoading: false,
    rowIds: null,
    inTransaction: false,
    transactionId: null,
    transactionError: null,
    notice: null,
    resultDatabase: null,
  };
}

// Texts with which the native side answers a statement, commit or rollback
// that leaves no transaction behind (the server rolled it back after a
// deadlock or refused a COMMIT, say, or the session ended while a COMMIT
// was on its way, so nobody here knows whether it was stored).
const TRANSACTION_OVER = ["Transaction not found", "Transaction rolled back:", "Transaction ended:"];

const transactionOver = (e: unknown) => typeof e === "string" && TRANSACTION_OVER.some((t) => e.startsWith(t));

const CANCELLED = "Query cancelled";
const SAVEPOINT = "dovra_row_ids";

export type QueryRunner = ReturnType<typeof createQueryRunner>;

// The run state of one query tab body. A newer run (or commit, rollback)
// wins over one still in flight: the older answer is dropped, so the rows on
// screen always belong to the latest request.
export function createQueryRunner(getProps: () => RunnerProps, newId: () => string) {
  const carried = getProps().initialTransactionId ?? null;
  // A transaction stays on the database it was begun on.
  let transactionDatabase = getProps().database;
  let state = { ...initialRunnerState(getProps().queryRowLimit), inTransaction: carried !== null, transactionId: carried };
  let counter = 0;
  const subscribers = new Set<() => void>();

  const set = (patch: Partial<RunnerState>) => {
    state = { ...state, ...patch };
    for (const fn of [...subscribers]) fn();
  };

  // A statement whose answer says the transaction is over takes the tab out
  // of transaction mode: later runs would otherwise be sent to a transaction
  // that no longer exists. So does one that ended it at the server (a
  // COMMIT typed in, DDL that MySQL commits implicitly).
  async function inTransaction(id: string, text: string): Promise<QueryResult> {
    let answer: QueryResult;
    try {
      answer = await getProps().onExecuteInTransaction(id, text);
    } catch (e) {
      if (transactionOver(e) && state.transactionId === id) set({ inTransaction: false, transactionId: null });
      throw e;
    }
    if (answer?.transaction_ended !== undefined && state.transactionId === id) set({ inTransaction: false, transactionId: null });
    return answer;
  }

  async function send(text: string, quiet?: (error: unknown) => boolean): Promise<QueryResult> {
    const p = getProps();
    if (state.inTransaction && state.transactionId) return inTransaction(state.transactionId, text);
    const queryId = newId();
    set({ runningQueryId: queryId });
    return p.onRunQuery(text, queryId, quiet);
  }

  // A read with the row-id columns added, and the text as typed should that
  // fail: the columns are added only to plain reads of base tables, but the
  // server has the last word (a table shadowed by another of the name). The
  // page's own text leaves no trace: outside a transaction its failure is
  // not logged, inside one it runs under a savepoint, so the user's
  // transaction is never aborted by it. A cancel is the user's word.
  async function sendWithRowIds(withIds: string, asTyped: () => string, run: number): Promise<QueryResult> {
    const tx = state.inTransaction ? state.transactionId : null;
    if (!tx) {
      try {
        return await send(withIds, (e) => e !== CANCELLED);
      } catch (e) {
        if (e === CANCELLED || run !== counter) throw e;
        return send(asTyped());
      }
    }
    const inTx = (text: string) => getProps().onExecuteInTransaction(tx, text);
    try {
      await inTx(`SAVEPOINT ${SAVEPOINT}`);
    } catch {
      // an aborted transaction takes no savepoint; the text as typed answers
      return send(asTyped());
    }
    let answer: QueryResult;
    try {
      answer = await inTx(withIds);
    } catch {
      await inTx(`ROLLBACK TO SAVEPOINT ${SAVEPOINT}`);
      await inTx(`RELEASE SAVEPOINT ${SAVEPOINT}`);
      return send(asTyped());
    }
    await inTx(`RELEASE SAVEPOINT ${SAVEPOINT}`);
    return answer;
  }

  async function startCount(text: string, run: number): Promise<void> {
    try {
      const p = getProps();
      const answer = await p.onRunQuery(countQueryText(text, p.dbType, p.caseMap?.()), newId());
      if (run === counter) set({ totalRowCount: totalFromCount(answer) });
    } catch {
      // the query log holds the failure; the tab shows no total
    } finally {
      if (run === counter) set({ totalRowCountLoading: false });
    }
  }

  async function run(text: string, opts: RunOptions = {}): Promise<void> {
    if (text.trim() === "") return;
    const p = getProps();
    const run = ++counter;
    set({ running: true, error: null, notice: null, totalRowCount: null, totalRowCountLoading: false });
    const showAll = !!opts.showAll;
    const offset = opts.offset ?? 0;
    const limit = opts.limit ?? p.queryRowLimit;
    const inTx = state.inTransaction;
    const runDatabase = inTx ? transactionDatabase : p.database;
    // Only a base table of the schema the tab shows can be edited, so only
    // its rows need ids.
    const wantsRowIds =
      p.dbType === "postgresql" &&
      runDatabase === p.database &&
      rowIdTableOf(text, p.schema, p.tableTypes ?? new Map(), p.database) !== null;
    const plain = p.dbType === "mongodb" || p.dbType === "redis";
    const limited = !showAll && !plain && limit > 0 && qualifiesForLimit(text, p.dbType);
    // Text run inside a transaction goes out as written.
    const caseMap = inTx ? null : (p.caseMap?.() ?? null);
    const tail = limited ? limitTail(limit, offset) : undefined;
    const textFor = (rowIds: boolean) => (plain ? text : withAdditions(text, p.dbType, { rowIds, caseMap, tail }));

    let answer: QueryResult;
    try {
      answer = wantsRowIds ? await sendWithRowIds(textFor(true), () => textFor(false), run) : await send(textFor(false));
    } catch (e) {
      if (run === counter) set({ error: errorText(e), running: false, runningQueryId: null });
      return;
    }
    if (run !== counter) return;

    const shown = wantsRowIds ? takeRowIds(answer) : { result: answer, rowIds: null };
    const rows = shown.result.rows.length;
    let totalRowCount: number | null = null;
    let countNeeded = false;
    if (showAll) totalRowCount = rows;
    else if (limited && rows < limit) totalRowCount = offset + rows;
    // The count runs outside the transaction, on the tab's database: rows
    // read from another one (a USE inside the transaction) are not counted.
    // A text whose calls may act is not run again: its page shows no total.
    else if (limited) countNeeded = runDatabase === getProps().database && countableTotal(text, p.dbType);
    set({
      result: shown.result,
      notice: answer.transaction_ended ?? null,
      rowIds: shown.rowIds,
      lastRunText: text,
      resultDatabase: runDatabase,
      limited,
      pageSize: limit,
      offset,
      showAll,
      totalRowCount,
      totalRowCountLoading: countNeeded,
      running: false,
      runningQueryId: null,
    });
    if (countNeeded) void startCount(text, run);

    if (p.dbType === "mysql") {
      const used = useDatabaseOf(text, "mysql");
      // A USE inside the transaction moved the transaction's connection: its
      // rows now come from there, under the name the server took.
      if (used !== null && inTx && state.inTransaction) transactionDatabase = used;
      const listed = used === null ? undefined : findDatabase(getProps().databases, used);
      if (listed !== undefined && listed !== getProps().database) getProps().onDatabaseChange(listed);
    }
  }

  function cancel(): void {
    if (state.runningQueryId) void getProps().onCancelQuery(state.runningQueryId);
  }

  // One begin at a time: a second click while the first is answered would
  // open a second transaction and lose the first one's id, leaving it open.
  let beginning = false;
  // Set when the tab is closed: a transaction begun after that is ended at
  // once, since nothing could reach it.
  let closed = false;

  async function beginTransaction(): Promise<void> {
    if (state.inTransaction || beginning) return;
    beginning = true;
    set({ transactionError: null });
    try {
      const database = getProps().database;
      const id = await getProps().onBeginTransaction(database);
      transactionDatabase = database;
      if (closed) getProps().onRollbackTransaction(id).catch(() => undefined);
      else set({ transactionId: id, inTransaction: true });
    } catch (e) {
      set({ transactionError: errorText(e) });
    } finally {
      beginning = false;
    }
  }

  // The tab leaves transaction mode only when the end succeeded; a failed
  // commit leaves the transaction open on the server, and the user must be
  // able to try again or roll back. Answers that say the transaction is over
  // (unknown to the native side, rolled back by the server in place of
  // COMMIT or when it refused COMMIT, or lost with a COMMIT on its way) end
  // it too: staying would leave the tab unable to leave.
  async function endTransaction(commit: boolean): Promise<void> {
    const id = state.transactionId;
    if (!state.inTransaction || !id) return;
    const run = ++counter;
    set({ running: true, transactionError: null, totalRowCount: null, totalRowCountLoading: false });
    const p = getProps();
    try {
      const answer = await (commit ? p.onCommitTransaction(id) : p.onRollbackTransaction(id));
      const patch: Partial<RunnerState> = { inTransaction: false, transactionId: null };
      // The paging bar belongs to the rows of a limited run: kept over the
      // commit's answer, its buttons would send "COMMIT" as a query.
      if (run === counter) {
        Object.assign(patch, { result: answer, rowIds: null, lastRunText: commit ? "COMMIT" : "ROLLBACK", limited: false, showAll: false });
      }
      set(patch);
    } catch (e) {
      const over = transactionOver(e);
      set(over ? { transactionError: errorText(e), inTransaction: false, transactionId: null } : { transactionError: errorText(e) });
    } finally {
      if (run === counter) set({ running: false, runningQueryId: null });
    }
  }

  // Saves from the results grid: one statement at a time, in order; the
  // first failure stops the rest. Then the last text runs again.
  // `onEach` hears of every statement that succeeded, so after a failure the
  // grid knows which edits are already stored.
  async function commitStatements(
    statements: readonly string[],
    onEach?: (index: number, rowCount: number, answer: QueryResult) => void,
  ): Promise<number> {
    let sum = 0;
    for (const [i, s] of statements.entries()) {
      const p = getProps();
      const answer =
        state.inTransaction && state.transactionId
          ? await inTransaction(state.transactionId, s)
          : await p.onRunQuery(s, newId());
      const count = typeof answer?.row_count === "number" ? answer.row_count : 0;
      sum += count;
      onEach?.(i, count, answer);
    }
    if (state.lastRunText) await run(state.lastRunText);
    return sum;
  }

  async function refresh(): Promise<void> {
    if (state.lastRunText) await run(state.lastRunText);
  }

  return {
    getState: () => state,
    subscribe(fn: () => void) {
      subscribers.add(fn);
      return () => {
        subscribers.delete(fn);
      };
    },
    run,
    cancel,
    beginTransaction,
    close: () => {
      closed = true;
    },
    commit: () => endTransaction(true),
    rollback: () => endTransaction(false),
    commitStatements,
    refresh,
  };
}

// When a tab body goes away: a tab that still exists (moved into or out of
// the split pane) keeps its open transaction for its next body; a closed tab
// cancels its run and rolls its transaction back, since nothing could ever
// reach them again and the transaction would hold its locks and connection
// for the rest of the run.
export function endOfBody(
  runner: Pick<QueryRunner, "getState" | "close">,
  tabStillOpen: boolean,
  ops: { cancel: (queryId: string) => unknown; rollback: (transactionId: string) => Promise<unknown>; forget: () => void },
): void {
  if (tabStillOpen) return;
  runner.close();
  ops.forget();
  const { runningQueryId, transactionId } = runner.getState();
  if (runningQueryId) void ops.cancel(runningQueryId);
  if (transactionId) ops.rollback(transactionId).catch(() => undefined);
}

// A command's failure arrives as its own text; a failure of the page itself
// is shown as "Error: " and its message.
export function errorText(e: unknown): string {
  if (e instanceof Error) return `Error: ${e.message}`;
  if (e === "Not connected") return "Error: Not connected";
  return String(e);
}

// The listed database a USE names: the one of that exact name (Shop and shop
// are two databases on a server that keeps letter case), else the one name
// equal ignoring letter case.
export function findDatabase(databases: readonly string[], name: string): string | undefined {
  if (databases.includes(name)) return name;
  const lower = name.toLowerCase();
  const found = databases.filter((d) => d.toLowerCase() === lower);
  return found.length === 1 ? found[0] : undefined;
}
