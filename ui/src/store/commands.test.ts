import { describe, expect, it } from "vitest";
import { fx, makeStore, rec, useStoreFixture } from "../testing/storeFixture";

useStoreFixture();

describe("queries and the log", () => {
  it("sends the text as given, even with PostgreSQL names of another case in the schema, and logs it", async () => {
    fx.bridge
      .on("get_tables", () => [{ name: "Orders" }])
      .on("get_columns", () => [{ name: "CustomerId", data_type: "int", column_default: null }])
      .on("execute_query", () => ({ columns: [], rows: [], row_count: 3, execution_time_ms: 7 }));
    const s = makeStore();
    await s.connectToDb(rec("p", "PG", "postgresql"));
    await s.loadSchemaForDb("p", "main");
    // The query tab fixes the user's words itself: its text goes as written.
    await s.executeQuery("p", "main", 'UPDATE "Orders" SET customerid = DEFAULT', "q2");
    expect(fx.bridge.calls.at(-1)!.args).toEqual({
      connectionId: "native-p-1", database: "main", query: 'UPDATE "Orders" SET customerid = DEFAULT', queryId: "q2",
    });
    expect(s.getState().queryLogs[0]).toMatchObject({
      sql: 'UPDATE "Orders" SET customerid = DEFAULT', connectionName: "PG", database: "main",
      status: "success", rowsAffected: 3, executionTimeMs: 7,
    });
  });

  it("logs a failure with its text and passes it on; not connected sends nothing", async () => {
    fx.bridge.on("execute_query", () => {
      throw "syntax error";
    });
    const s = makeStore();
    await s.connectToDb(rec("a"));
    await expect(s.executeQuery("a", "main", "selec", "q")).rejects.toBe("syntax error");
    expect(s.getState().queryLogs[0]).toMatchObject({ status: "error", error: "syntax error", sql: "selec" });
    await expect(s.executeQuery("zz", "main", "x", "q")).rejects.toBe("Not connected");
    await expect(s.beginTransaction("zz", "main")).rejects.toBe("Not connected");
    await expect(s.mongoUpdateField("zz", "d", "c", "1", "f", "2")).rejects.toBe("Not connected");
    expect(fx.bridge.commands().filter((c) => c === "execute_query")).toHaveLength(1);
  });

  it("a MongoDB field update answers the documents matched, or null when the native side does not tell", async () => {
    let answer: unknown = 0;
    fx.bridge.on("mongo_update_field", () => answer);
    const s = makeStore();
    await s.connectToDb(rec("m", "M", "mongodb"));
    expect(await s.mongoUpdateField("m", "d", "c", '{"$oid":"1"}', "f", "2")).toBe(0);
    answer = null;
    expect(await s.mongoUpdateField("m", "d", "c", '{"$oid":"1"}', "f", "2")).toBeNull();
  });

  it("keeps a failure out of the log when the caller's predicate says so", async () => {
    fx.bridge.on("execute_query", (args) => {
      throw (args as { query: string }).query === "slow" ? "Query cancelled" : "no such column";
    });
    const s = makeStore();
    await s.connectToDb(rec("a"));
    const quiet = (e: unknown) => e !== "Query cancelled";
    await expect(s.executeQuery("a", "main", "rewritten", "q1", quiet)).rejects.toBe("no such column");
    expect(s.getState().queryLogs).toEqual([]);
    await expect(s.executeQuery("a", "main", "slow", "q2", quiet)).rejects.toBe("Query cancelled");
    expect(s.getState().queryLogs.map((l) => [l.sql, l.status])).toEqual([["slow", "error"]]);
  });

  it("getPrimaryKeys answers an empty list on failure and when not open, logging nothing", async () => {
    fx.bridge.on("get_primary_keys", () => {
      throw "nope";
    });
    const s = makeStore();
    await s.connectToDb(rec("a"));
    expect(await s.getPrimaryKeys("a", "main", "t")).toEqual([]);
    expect(await s.getPrimaryKeys("zz", "main", "t")).toEqual([]);
    expect(s.getState().queryLogs).toEqual([]);
  });

  it("keeps the 500 newest entries, newest first", () => {
    const s = makeStore();
    for (let i = 0; i < 501; i++) s.addLog({ sql: `q${i}`, connectionName: "c", database: "d", status: "success" });
    const logs = s.getState().queryLogs;
    expect(logs).toHaveLength(500);
    expect([logs[0].sql, logs[499].sql]).toEqual(["q500", "q1"]);
    s.clearLogs();
    expect(s.getState().queryLogs).toEqual([]);
  });

  it("a transaction's statements go out unchanged and are not logged", async () => {
    fx.bridge.on("execute_in_transaction", () => ({ columns: [], rows: [], row_count: 0, execution_time_ms: 0 }));
    const s = makeStore();
    await s.executeInTransaction("tx", "select Orders");
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "execute_in_transaction", args: { transactionId: "tx", query: "select Orders" } });
    expect(s.getState().queryLogs).toEqual([]);
  });
});
