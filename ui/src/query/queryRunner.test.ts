import { describe, expect, it, vi } from "vitest";
import type { QueryResult } from "../model/types";
import { buildCaseMap } from "../sql/identifierCase";
import { createQueryRunner, endOfBody, type RunnerProps, type RunnerState } from "./queryRunner";

const rowsOf = (n: number): unknown[][] => Array.from({ length: n }, (_, i) => [i]);
const answer = (rows: unknown[][], columns = ["n"]): QueryResult => ({ columns, rows, row_count: rows.length, execution_time_ms: 1 });

interface Deferred {
  resolve: (r: QueryResult) => void;
  reject: (e: unknown) => void;
}

// A runner over fake operations that record what was sent; answers are
// given per call by `reply` (immediate) or held for the test to settle.
function setup(over: Partial<RunnerProps> = {}, reply?: (text: string) => QueryResult | Promise<QueryResult>) {
  const sent: string[] = [];
  const held: Deferred[] = [];
  let n = 0;
  const props: RunnerProps = {
    dbType: "postgresql",
    schema: new Map([["t", []], ["some_view", []]]),
    database: "app",
    databases: ["app", "Shop"],
    queryRowLimit: 1000,
    onRunQuery: vi.fn((text: string) => {
      sent.push(text);
      if (reply) return Promise.resolve(reply(text));
      return new Promise<QueryResult>((resolve, reject) => held.push({ resolve, reject }));
    }),
    onCancelQuery: vi.fn(),
    onDatabaseChange: vi.fn(),
    onBeginTransaction: vi.fn(async () => "tx1"),
    onExecuteInTransaction: vi.fn(async (_id: string, text: string) => {
      sent.push(`tx:${text}`);
      return answer([[1]]);
    }),
    onCommitTransaction: vi.fn(async () => answer([])),
    onRollbackTransaction: vi.fn(async () => answer([])),
    ...over,
  };
  const runner = createQueryRunner(() => props, () => `q${++n}`);
  return { runner, sent, held, props };
}

const countReply = (total: number) => (text: string) =>
  text.startsWith("SELECT COUNT(*)") ? answer([[total]], ["__dovra_total__"]) : answer(rowsOf(1000));

describe("a run", () => {
  it("limits a full first page and counts the total", async () => {
    const { runner, sent } = setup({ dbType: "sqlite" }, countReply(4321));
    await runner.run("SELECT * FROM t;");
    await vi.waitFor(() => expect(runner.getState().totalRowCount).toBe(4321));
    expect(sent).toEqual([
      "SELECT * FROM t\nLIMIT 1000",
      "SELECT COUNT(*) AS __dovra_total__ FROM (SELECT * FROM t\n) AS __dovra_count_sub__",
    ]);
    const s = runner.getState();
    expect([s.limited, s.offset, s.pageSize, s.lastRunText, s.totalRowCountLoading]).toEqual([true, 0, 1000, "SELECT * FROM t;", false]);
  });

  it("a short page is its own total", async () => {
    const { runner, sent } = setup({ dbType: "mysql" }, () => answer(rowsOf(12)));
    await runner.run("SELECT * FROM t");
    expect(runner.getState().totalRowCount).toBe(12);
    expect(sent).toHaveLength(1);
  });

  it("pages forward and back with the page size", async () => {
    const { runner, sent } = setup({ dbType: "mysql" }, (t) => (t.startsWith("SELECT COUNT") ? answer([[2000]]) : answer(rowsOf(500))));
    await runner.run("SELECT * FROM t", { limit: 500 });
    await runner.run(runner.getState().lastRunText, { offset: 500, limit: 500 });
    await runner.run(runner.getState().lastRunText, { offset: 0, limit: 500 });
    expect(sent.filter((t) => !t.startsWith("SELECT COUNT"))).toEqual([
      "SELECT * FROM t\nLIMIT 500",
      "SELECT * FROM t\nLIMIT 500 OFFSET 500",
      "SELECT * FROM t\nLIMIT 500",
    ]);
  });

  it("show all sends the text as written and counts what came back", async () => {
    const { runner, sent } = setup({ dbType: "sqlite" }, () => answer(rowsOf(3)));
    await runner.run("SELECT * FROM t", { showAll: true, limit: 100 });
    expect(sent).toEqual(["SELECT * FROM t"]);
    expect(runner.getState()).toMatchObject({ showAll: true, limited: false, totalRowCount: 3, pageSize: 100 });
  });

  // A full page of a read whose calls may act (a sequence, a lock, a sleep,
  // a user's function) is not run again to count it; reads calling only
  // the engine's computing functions are.
  it.each<[string, string, boolean]>([
    ["postgresql", "SELECT nextval('s') FROM generate_series(1, 1500)", false],
    ["postgresql", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity", false],
    ["postgresql", "SELECT pg_catalog.nextval('s') FROM t", false],
    ["postgresql", 'SELECT "nextval"(\'s\') FROM t', false],
    ["postgresql", "SELECT public.lower(name) FROM t", false],
    ["postgresql", "SELECT my_func(id) FROM t", false],
    ["postgresql", "SELECT * FROM t WHERE id IN (SELECT setval('s', 1))", false],
    ["postgresql", "SELECT n, count(*) AS c FROM t WHERE lower(name) LIKE 'a%' GROUP BY n", true],
    ["postgresql", "SELECT pg_catalog.age(now(), created), created::varchar(10), CAST(n AS numeric(10, 2)) FROM t", true],
    ["postgresql", "WITH c(a) AS (SELECT 1), d AS MATERIALIZED (SELECT 2) SELECT * FROM c, d, generate_series(1, 3)", true],
    ["postgresql", "SELECT row_number() OVER (PARTITION BY a ORDER BY b), percentile_cont(0.5) WITHIN GROUP (ORDER BY b) FROM t", true],
    ["postgresql", "SELECT * FROM t WHERE EXISTS (SELECT 1) AND a IN (1, 2) AND b = ANY (ARRAY[1])", true],
    ["postgresql", "SELECT 'nextval(1)', \"nextval\" FROM t -- nextval(2)", true],
    ["mysql", "SELECT GET_LOCK('l', 10) FROM t", false],
    ["mysql", "SELECT SLEEP(1) FROM t", false],
    ["mysql", "SELECT NEXTVAL(s) FROM t", false],
    ["mysql", "SELECT shop.f(id) FROM t", false],
    ["mysql", "SELECT `lower`(name) FROM t", false],
    ["mysql", "SELECT LAST_INSERT_ID(5) FROM t", false],
    ["mysql", "SELECT IF(a > 1, DATE_FORMAT(NOW(), '%Y'), CONCAT(b, 'x')) FROM t USE INDEX (i)", true],
    ["sqlite", "SELECT load_extension('x') FROM t", false],
    ["sqlite", "SELECT writefile('f', b) FROM t", false],
    ["sqlite", "SELECT upper(a), julianday(d), iif(a, 1, 2) FROM t", true],
    ["csv", "SELECT count(*) FROM t GROUP BY a", true],
  ])("%s %j: a full page is counted: %s", async (dbType, text, counted) => {
    const { runner, sent } = setup({ dbType, schema: new Map() }, countReply(5000));
    await runner.run(text);
    await vi.waitFor(() => expect(runner.getState().totalRowCountLoading).toBe(false));
    expect(sent[0]).toBe(`${text}\nLIMIT 1000`);
    expect(sent.slice(1)).toEqual(counted ? [`SELECT COUNT(*) AS __dovra_total__ FROM (${text}\n) AS __dovra_count_sub__`] : []);
    expect(runner.getState()).toMatchObject({ limited: true, totalRowCount: counted ? 5000 : null });
  });

  it.each([
    ["mongodb", '{"collection":"c"}'],
    ["redis", "SELECT 1\nGET k"],
    ["sqlite", "INSERT INTO t VALUES (1)"],
  ])("%s text %j goes unchanged with no paging", async (dbType, text) => {
    const { runner, sent } = setup({ dbType }, () => answer(rowsOf(1000)));
    await runner.run(text);
    expect(sent).toEqual([text]);
    expect(runner.getState()).toMatchObject({ limited: false, totalRowCount: null, totalRowCountLoading: false });
  });

  it("a limit of 0 adds nothing", async () => {
    const { runner, sent } = setup({ dbType: "sqlite", queryRowLimit: 0 }, () => answer(rowsOf(1000)));
    await runner.run("SELECT * FROM t");
    expect(sent).toEqual(["SELECT * FROM t"]);
    expect(runner.getState().totalRowCount).toBeNull();
  });

  it("blank text starts nothing", async () => {
    const { runner, sent } = setup();
    await runner.run("  \n ");
    expect(sent).toEqual([]);
  });

  it("adds the row id on PostgreSQL single-table reads and strips it", async () => {
    const { runner, sent } = setup({}, () => answer([["(0,1)", "77", 5]], ["__dovra_ctid__", "__dovra_tableoid__", "id"]));
    await runner.run("SELECT * FROM t");
    expect(sent[0]).toBe('SELECT *, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM t\nLIMIT 1000');
    expect(runner.getState().result?.columns).toEqual(["id"]);
    expect(runner.getState().rowIds).toEqual(["(0,1)@77"]);
  });

  it("a table not loaded in the tree gets no row id", async () => {
    const { runner, sent } = setup({}, () => answer([[1]]));
    await runner.run("SELECT g FROM generate_series(1, 3) g");
    expect(sent).toEqual(["SELECT g FROM generate_series(1, 3) g\nLIMIT 1000"]);
  });

  it("a read that has no row id runs again as typed", async () => {
    const { runner, sent, props } = setup({}, (t) => {
      if (t.includes("ctid")) throw 'column "ctid" does not exist';
      return answer([[1]]);
    });
    await runner.run("SELECT * FROM some_view");
    expect(sent).toEqual(['SELECT *, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM some_view\nLIMIT 1000', "SELECT * FROM some_view\nLIMIT 1000"]);
    expect(runner.getState()).toMatchObject({ error: null, rowIds: null });
    // The failure of the page's own text stays out of the log; a cancel of it
    // and the text as typed are logged.
    const calls = vi.mocked(props.onRunQuery).mock.calls;
    const quiet = calls[0][2]!;
    expect([quiet('column "ctid" does not exist'), quiet("Query cancelled"), calls[1][2]]).toEqual([true, false, undefined]);
  });

  it.each<[string, string]>([
    ["a view", "SELECT * FROM some_view"],
    ["an aggregate", "SELECT count(*) FROM t"],
    ["a join", "SELECT * FROM t JOIN t u ON true"],
  ])("%s gets no row id", async (_n, text) => {
    const { runner, sent } = setup({ tableTypes: new Map([["some_view", "VIEW"]]), queryRowLimit: 0 }, () => answer([[1]]));
    await runner.run(text);
    expect(sent).toEqual([text]);
  });

  it("a failure keeps the shown result and last text", async () => {
    const { runner } = setup({ dbType: "sqlite" }, (t) => {
      if (t.startsWith("SELECT bad")) throw "no such column: bad";
      return answer([[1]]);
    });
    await runner.run("SELECT 1");
    await runner.run("SELECT bad");
    expect(runner.getState()).toMatchObject({ error: "no such column: bad", lastRunText: "SELECT 1", running: false });
    expect(runner.getState().result?.rows).toEqual([[1]]);
  });

  it("the newer run wins over one still in flight, and its total too", async () => {
    const { runner, held } = setup({ dbType: "sqlite" });
    const first = runner.run("SELECT 'first'");
    const second = runner.run("SELECT 'second'");
    held[1].resolve(answer([["second"]]));
    await second;
    held[0].resolve(answer([["first"]]));
    await first;
    expect(runner.getState().result?.rows).toEqual([["second"]]);
    expect(runner.getState().running).toBe(false);
  });

  it("a late total of a replaced run is dropped", async () => {
    const { runner, held } = setup({ dbType: "sqlite" });
    const a = runner.run("SELECT * FROM a");
    held[0].resolve(answer(rowsOf(1000)));
    await a;
    expect(runner.getState().totalRowCountLoading).toBe(true);
    const b = runner.run("SELECT * FROM b");
    held[2].resolve(answer(rowsOf(4)));
    await b;
    held[1].resolve(answer([[99999]]));
    await Promise.resolve();
    expect(runner.getState().totalRowCount).toBe(4);
  });

  it("cancel reaches the running query id and the failure shows", async () => {
    const { runner, held, props } = setup({ dbType: "sqlite" });
    const p = runner.run("SELECT 1");
    expect(runner.getState().runningQueryId).toBe("q1");
    runner.cancel();
    expect(props.onCancelQuery).toHaveBeenCalledWith("q1");
    held[0].reject("Query cancelled");
    await p;
    expect(runner.getState()).toMatchObject({ error: "Query cancelled", runningQueryId: null, running: false });
  });
});

describe("USE switch", () => {
  it.each<[string, string, boolean, string | null]>([
    ["listed in another case", "use shop", true, "Shop"],
    ["not listed", "USE other", true, null],
    ["already the tab's", "USE app", true, null],
    ["failed USE", "USE shop", false, null],
    // Shop and shop are two databases on a server that keeps letter case
    ["the exact name of two", "USE shop", true, "shop"],
    ["the exact name of two, other case", "USE `Shop`", true, "Shop"],
    ["two names equal ignoring case, neither exact", "USE SHOP", true, null],
  ])("%s", async (n, text, ok, want) => {
    const databases = n.includes("of two") || n.includes("neither") ? ["app", "Shop", "shop"] : ["app", "Shop"];
    const { runner, props } = setup({ dbType: "mysql", databases }, () => {
      if (!ok) throw "Unknown database";
      return answer([]);
    });
    await runner.run(text);
    if (want) expect(props.onDatabaseChange).toHaveBeenCalledWith(want);
    else expect(props.onDatabaseChange).not.toHaveBeenCalled();
  });
});

describe("transactions", () => {
  it("runs inside, counts outside, ends on rollback", async () => {
    const { runner, sent, props } = setup({ dbType: "sqlite" }, () => answer([[5]]));
    await runner.beginTransaction();
    expect(props.onBeginTransaction).toHaveBeenCalledWith("app");
    expect(runner.getState().inTransaction).toBe(true);
    await runner.run("INSERT INTO t VALUES (1)");
    expect(runner.getState().runningQueryId).toBeNull();
    await runner.rollback();
    expect(runner.getState()).toMatchObject({ inTransaction: false, transactionId: null, lastRunText: "ROLLBACK" });
    expect(sent).toEqual(["tx:INSERT INTO t VALUES (1)"]);
  });

  it.each<[string, string, boolean, string[]]>([
    ["an aggregate runs as typed", "SELECT count(*) FROM t", true, ["tx:SELECT count(*) FROM t"]],
    ["a view runs as typed", "SELECT * FROM some_view", true, ["tx:SELECT * FROM some_view"]],
    [
      "a plain read takes its row ids under a savepoint",
      "SELECT * FROM t",
      true,
      [
        "tx:SAVEPOINT dovra_row_ids",
        'tx:SELECT *, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM t',
        "tx:RELEASE SAVEPOINT dovra_row_ids",
      ],
    ],
    [
      "a refused row id is rolled back to the savepoint, then the text runs as typed",
      "SELECT * FROM t",
      false,
      [
        "tx:SAVEPOINT dovra_row_ids",
        'tx:SELECT *, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM t',
        "tx:ROLLBACK TO SAVEPOINT dovra_row_ids",
        "tx:RELEASE SAVEPOINT dovra_row_ids",
        "tx:SELECT * FROM t",
      ],
    ],
  ])("PostgreSQL in a transaction: %s", async (_n, text, rowIdsTaken, want) => {
    const sentInTx: string[] = [];
    const { runner } = setup({
      queryRowLimit: 0,
      tableTypes: new Map([["t", "BASE TABLE"], ["some_view", "VIEW"]]),
      onExecuteInTransaction: vi.fn(async (_id: string, sql: string) => {
        sentInTx.push(`tx:${sql}`);
        if (!rowIdsTaken && sql.includes("ctid")) throw 'column "ctid" does not exist';
        return answer([[1]]);
      }),
    });
    await runner.beginTransaction();
    await runner.run(text);
    expect(sentInTx).toEqual(want);
    expect(runner.getState().error).toBeNull();
  });

  it("the paging bar of a limited run inside the transaction goes with its commit", async () => {
    const { runner } = setup({ dbType: "sqlite", onExecuteInTransaction: vi.fn(async () => answer(rowsOf(1000))) }, () => answer([[1000]]));
    await runner.beginTransaction();
    await runner.run("SELECT * FROM t");
    expect(runner.getState().limited).toBe(true);
    await runner.commit();
    expect(runner.getState()).toMatchObject({ limited: false, showAll: false, lastRunText: "COMMIT", pageSize: 1000 });
  });

  it("rows read in a transaction belong to its database, not to the one the tab changed to", async () => {
    const { runner, props } = setup({ dbType: "mysql" }, () => answer([[1]]));
    await runner.run("SELECT * FROM t");
    expect(runner.getState().resultDatabase).toBe("app");
    await runner.beginTransaction();
    props.database = "Shop";
    await runner.run("SELECT * FROM t");
    expect(runner.getState().resultDatabase).toBe("app");
    await runner.rollback();
    await runner.run("SELECT * FROM t");
    expect(runner.getState().resultDatabase).toBe("Shop");
  });

  it("a USE inside a MySQL transaction moves what the tab knows of the transaction's database", async () => {
    const { runner, props, sent } = setup({ dbType: "mysql", databases: ["app", "Shop", "shop"] }, () => answer([[1]]));
    props.onDatabaseChange = vi.fn((name: string) => {
      props.database = name;
    });
    await runner.beginTransaction();
    await runner.run("USE Shop");
    expect(props.onDatabaseChange).toHaveBeenCalledWith("Shop");
    await runner.run("SELECT * FROM t");
    expect(runner.getState().resultDatabase).toBe("Shop");
    // the chooser back on app: the transaction's rows still come from Shop
    props.database = "app";
    await runner.run("SELECT * FROM t");
    expect(runner.getState().resultDatabase).toBe("Shop");
    // a database the list does not hold: the tab stays, the rows are not the tab's
    await runner.run("USE unlisted");
    await runner.run("SELECT * FROM t");
    expect([props.database, runner.getState().resultDatabase]).toEqual(["app", "unlisted"]);
    expect(sent.filter((t) => t.startsWith("SELECT COUNT"))).toEqual([]);
  });

  it("a run outside a transaction takes the case map for the user's words only; inside, the text goes as written", async () => {
    const caseMap = buildCaseMap(["Orders", "Text", "Ctid"]);
    const { runner, sent } = setup(
      { caseMap: () => caseMap, schema: new Map([["Orders", []]]), tableTypes: new Map([["Orders", "BASE TABLE"]]) },
      countReply(5000),
    );
    await runner.run("SELECT (id + 1)::text FROM orders");
    await vi.waitFor(() => expect(runner.getState().totalRowCount).toBe(5000));
    await runner.beginTransaction();
    await runner.run("SELECT text FROM orders LIMIT 1");
    await runner.commitStatements(['UPDATE "Orders" SET "Text" = DEFAULT WHERE ctid = \'(0,1)\'']);
    const inTx = [
      "tx:SAVEPOINT dovra_row_ids",
      'tx:SELECT text, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM orders LIMIT 1',
      "tx:RELEASE SAVEPOINT dovra_row_ids",
    ];
    expect(sent).toEqual([
      'SELECT (id + 1)::text, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM "Orders"\nLIMIT 1000',
      'SELECT COUNT(*) AS __dovra_total__ FROM (SELECT (id + 1)::text FROM "Orders"\n) AS __dovra_count_sub__',
      ...inTx,
      'tx:UPDATE "Orders" SET "Text" = DEFAULT WHERE ctid = \'(0,1)\'',
      ...inTx,
    ]);
  });

  it("the count of a limited run in a transaction goes outside it", async () => {
    const { runner, sent, props } = setup({
      dbType: "sqlite",
      onExecuteInTransaction: vi.fn(async () => answer(rowsOf(1000))),
    }, () => answer([[3000]]));
    await runner.beginTransaction();
    await runner.run("SELECT * FROM t");
    await vi.waitFor(() => expect(runner.getState().totalRowCount).toBe(3000));
    expect(props.onExecuteInTransaction).toHaveBeenCalledWith("tx1", "SELECT * FROM t\nLIMIT 1000");
    expect(sent[0]).toMatch(/^SELECT COUNT\(\*\)/);
  });

  it("a failed commit stays in the transaction and shows the error", async () => {
    const { runner } = setup({ dbType: "postgresql", onCommitTransaction: vi.fn(async () => Promise.reject("could not serialize")) });
    await runner.beginTransaction();
    await runner.commit();
    expect(runner.getState()).toMatchObject({ inTransaction: true, transactionId: "tx1", transactionError: "could not serialize", running: false });
  });

  it.each([
    ["commit", "Transaction not found"],
    ["rollback", "Transaction not found"],
    ["commit", "Transaction rolled back: a statement in it failed, so COMMIT ended it without saving"],
    ["commit", 'Transaction rolled back: duplicate key value violates unique constraint "u_v"'],
    ["commit", "Transaction ended: the connection to the server was lost during COMMIT; the transaction may or may not have been committed"],
  ] as const)("a %s answered %j leaves the transaction: nothing is left to end", async (end, text) => {
    const reject = vi.fn(async () => Promise.reject(text));
    const { runner } = setup({ onCommitTransaction: reject, onRollbackTransaction: reject });
    await runner.beginTransaction();
    await runner[end]();
    expect(runner.getState()).toMatchObject({ inTransaction: false, transactionId: null, transactionError: text, running: false });
  });

  it.each([
    ["Transaction rolled back: Deadlock found when trying to get lock; try restarting transaction", false],
    ["Transaction not found", false],
    ["Lock wait timeout exceeded; try restarting transaction", true],
  ] as const)("a statement answered %j in a transaction leaves it: %s", async (text, stays) => {
    const inTx = vi.fn(async (_id: string, _text: string): Promise<QueryResult> => Promise.reject(text));
    const { runner, sent, props } = setup({ dbType: "mysql", onExecuteInTransaction: inTx }, () => answer([[1]]));
    await runner.beginTransaction();
    await runner.run("UPDATE t SET v = 1");
    expect(runner.getState()).toMatchObject({ error: text, running: false, inTransaction: stays, transactionId: stays ? "tx1" : null });
    // The next run goes outside an ended transaction, into one still open.
    await runner.run("UPDATE t SET v = 2");
    expect(inTx).toHaveBeenCalledTimes(stays ? 2 : 1);
    expect(sent).toEqual(stays ? [] : ["UPDATE t SET v = 2"]);
    expect(props.onRollbackTransaction).not.toHaveBeenCalled();
  });

  it.each([
    ["a statement that ended it", { transaction_ended: "The server ended the transaction with this statement" }, false],
    ["any other statement", {}, true],
  ] as const)("%s at the server: the tab leaves the transaction and says why", async (_what, extra, stays) => {
    const ended = { ...answer([[0]], ["rows_affected"]), ...extra };
    const inTx = vi.fn(async (): Promise<QueryResult> => ended);
    const { runner, sent } = setup({ dbType: "mysql", onExecuteInTransaction: inTx }, () => answer([[1]]));
    await runner.beginTransaction();
    await runner.run("CREATE TABLE other (id INT)");
    expect(runner.getState()).toMatchObject({
      inTransaction: stays,
      transactionId: stays ? "tx1" : null,
      notice: stays ? null : "The server ended the transaction with this statement",
      error: null,
    });
    await runner.run("INSERT INTO t VALUES (1)");
    expect(sent).toEqual(stays ? [] : ["INSERT INTO t VALUES (1)"]);
    expect(runner.getState().notice).toBeNull();
  });

  it("a run outside a transaction that left one open says it was rolled back", async () => {
    const said = "This text left a transaction open, so it was rolled back";
    const { runner } = setup({ dbType: "postgresql" }, () => ({ ...answer([]), transaction_ended: said }));
    await runner.run("BEGIN");
    expect(runner.getState()).toMatchObject({ notice: said, inTransaction: false, error: null });
  });

  it("saves from the grid that meet an ended transaction leave it too", async () => {
    const over = "Transaction rolled back: Deadlock found when trying to get lock; try restarting transaction";
    const { runner } = setup({ dbType: "mysql", onExecuteInTransaction: vi.fn(async (): Promise<QueryResult> => Promise.reject(over)) });
    await runner.beginTransaction();
    await expect(runner.commitStatements(["UPDATE t SET v = 1"])).rejects.toBe(over);
    expect(runner.getState()).toMatchObject({ inTransaction: false, transactionId: null });
  });

  it("a failed begin shows the engine's text", async () => {
    const { runner } = setup({ dbType: "csv", onBeginTransaction: vi.fn(async () => Promise.reject("CSV data sources do not support transactions")) });
    await runner.beginTransaction();
    expect(runner.getState()).toMatchObject({ inTransaction: false, transactionError: "CSV data sources do not support transactions" });
  });
});

describe("saves from the grid", () => {
  it("runs statements in order, adds their counts, then reruns the last text", async () => {
    const { runner, sent } = setup({ dbType: "sqlite" }, (t) => (t.startsWith("UPDATE") ? answer([[1]]) : answer(rowsOf(2))));
    await runner.run("SELECT * FROM t");
    const sum = await runner.commitStatements(["UPDATE t SET a = '1' WHERE id = 1", "UPDATE t SET a = '2' WHERE id = 2"]);
    expect(sum).toBe(2);
    expect(sent).toEqual(["SELECT * FROM t\nLIMIT 1000", "UPDATE t SET a = '1' WHERE id = 1", "UPDATE t SET a = '2' WHERE id = 2", "SELECT * FROM t\nLIMIT 1000"]);
  });

  it("stops at the first failure", async () => {
    const { runner, sent } = setup({ dbType: "sqlite" }, (t) => {
      if (t.includes("bad")) throw "constraint failed";
      return answer([[1]]);
    });
    await expect(runner.commitStatements(["UPDATE bad", "UPDATE good"])).rejects.toBe("constraint failed");
    expect(sent).toEqual(["UPDATE bad"]);
  });
});

describe("a tab body going away", () => {
  const fakeRunner = (state: { runningQueryId: string | null; transactionId: string | null }, calls: string[]) => ({
    getState: () => state as RunnerState,
    close: () => void calls.push("close"),
  });

  it.each([
    ["closed while running", false, { runningQueryId: "q1", transactionId: null }, ["cancel q1", "close", "forget"]],
    ["closed in a transaction", false, { runningQueryId: null, transactionId: "tx1" }, ["close", "forget", "rollback tx1"]],
    ["closed when idle", false, { runningQueryId: null, transactionId: null }, ["close", "forget"]],
    ["moved with a transaction open", true, { runningQueryId: null, transactionId: "tx1" }, []],
  ] as const)("%s", (_n, open, state, want) => {
    const calls: string[] = [];
    endOfBody(fakeRunner(state, calls), open, {
      cancel: (id) => calls.push(`cancel ${id}`),
      rollback: async (id) => void calls.push(`rollback ${id}`),
      forget: () => calls.push("forget"),
    });
    expect(calls.sort()).toEqual([...want].sort());
  });

  it("a failed rollback of a closed tab's transaction is not thrown", async () => {
    const rollback = vi.fn(async () => Promise.reject("Transaction not found"));
    const runner = fakeRunner({ runningQueryId: null, transactionId: "tx1" }, []);
    expect(() => endOfBody(runner, false, { cancel: vi.fn(), rollback, forget: vi.fn() })).not.toThrow();
    await Promise.resolve();
    expect(rollback).toHaveBeenCalledWith("tx1");
  });

  it("a transaction begun after the tab closed is rolled back at once", async () => {
    let answer!: (id: string) => void;
    const { runner, props } = setup({ onBeginTransaction: vi.fn(() => new Promise<string>((r) => (answer = r))) });
    const begun = runner.beginTransaction();
    endOfBody(runner, false, { cancel: vi.fn(), rollback: props.onRollbackTransaction, forget: vi.fn() });
    answer("tx7");
    await begun;
    expect(props.onRollbackTransaction).toHaveBeenCalledWith("tx7");
    expect(runner.getState().inTransaction).toBe(false);
  });

  it("a second Txn while the first begin is answered opens nothing more", async () => {
    let answer!: (id: string) => void;
    const { runner, props } = setup({ onBeginTransaction: vi.fn(() => new Promise<string>((r) => (answer = r))) });
    const first = runner.beginTransaction();
    await runner.beginTransaction();
    answer("tx1");
    await first;
    expect(props.onBeginTransaction).toHaveBeenCalledTimes(1);
    expect(runner.getState()).toMatchObject({ inTransaction: true, transactionId: "tx1" });
  });

  it("a body made again for the same tab goes on with its transaction", async () => {
    const { runner, sent } = setup({ initialTransactionId: "tx9" }, () => answer([[1]]));
    expect(runner.getState()).toMatchObject({ inTransaction: true, transactionId: "tx9" });
    await runner.run("INSERT INTO t VALUES (1)");
    expect(sent).toEqual(["tx:INSERT INTO t VALUES (1)"]);
  });
});
