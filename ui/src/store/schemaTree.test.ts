import { describe, expect, it } from "vitest";
import { flush } from "../testing/fakeBridge";
import { fx, makeStore, rec, useStoreFixture } from "../testing/storeFixture";

useStoreFixture();

describe("schema", () => {
  it("a failed table load shows its text and is retried by collapsing and expanding", async () => {
    let fail = true;
    fx.bridge.on("get_tables", () => {
      if (fail) throw "permission denied";
      return [{ name: "t" }];
    });
    const s = makeStore();
    await s.connectToDb(rec("a"));
    await s.expandDatabase("a", "main");
    let e = s.getState().activeConnections.get("a")!;
    expect([e.dbErrors.get("main"), e.expandedDbs.has("main"), e.dbTables.has("main")]).toEqual([
      "permission denied", true, false,
    ]);
    fail = false;
    await s.expandDatabase("a", "main");
    await s.expandDatabase("a", "main");
    e = s.getState().activeConnections.get("a")!;
    expect([e.dbErrors.has("main"), e.expandedDbs.has("main"), e.dbTables.get("main")]).toEqual([
      false, true, [{ name: "t" }],
    ]);
    await s.expandDatabase("a", "main");
    await s.expandDatabase("a", "main");
    expect(fx.bridge.commands().filter((c) => c === "get_tables")).toHaveLength(2);
  });

  it("refreshing tables fetches them again, forgets their columns, and keeps the node expanded", async () => {
    let tables = [{ name: "t" }];
    fx.bridge.on("get_tables", () => tables).on("get_columns", () => [{ name: "c", data_type: "int", column_default: null }]);
    const s = makeStore();
    await s.connectToDb(rec("a"));
    await s.expandDatabase("a", "main");
    await s.expandTable("a", "main", "t");
    await s.expandDatabase("a", "other");
    await s.expandTable("a", "other", "t");
    tables = [{ name: "t" }, { name: "u" }];
    await s.refreshTables("a", "main");
    let e = s.getState().activeConnections.get("a")!;
    expect([e.dbTables.get("main"), e.expandedDbs.has("main"), [...e.dbColumns.keys()], [...e.expandedTables]]).toEqual([
      tables, true, ["other.t"], ["other.t"],
    ]);
    // Collapsed first: a refresh expands it again, with a fresh request.
    await s.expandDatabase("a", "main");
    fx.bridge.on("get_tables", () => {
      throw "gone";
    });
    await s.refreshTables("a", "main");
    e = s.getState().activeConnections.get("a")!;
    expect([e.dbErrors.get("main"), e.dbTables.has("main"), e.expandedDbs.has("main")]).toEqual(["gone", false, true]);
    expect(fx.bridge.commands().filter((c) => c === "get_tables")).toHaveLength(4);
  });

  it("answers for a record closed meanwhile are dropped", async () => {
    fx.bridge.hold("get_tables").hold("get_columns");
    const s = makeStore();
    await s.connectToDb(rec("a"));
    const expanding = s.expandDatabase("a", "main");
    const columns = s.expandTable("a", "main", "t");
    const locating = s.locateTable("a", "other", "t");
    const loading = s.loadSchemaForDb("a", "third");
    s.disconnectFromDb("a");
    await s.connectToDb(rec("a"));
    for (const h of fx.bridge.held.splice(0)) h.resolve(h.cmd === "get_tables" ? [{ name: "t" }] : [{ name: "c" }]);
    await Promise.all([expanding, columns, locating, loading]);
    const e = s.getState().activeConnections.get("a")!;
    expect([e.dbTables.size, e.dbColumns.size, e.expandedDbs.size]).toEqual([0, 0, 0]);
    expect(s.getState().locateTarget).toBeNull();
    // No column requests go to the closed connection after its tables arrive.
    expect(fx.bridge.commands().filter((c) => c === "get_columns")).toHaveLength(1);
  });

  it("loadSchemaForDb asks for columns 8 at a time and skips failures", async () => {
    const tables = Array.from({ length: 19 }, (_, i) => ({ name: `t${i}` }));
    fx.bridge.on("get_tables", () => tables).hold("get_columns");
    const s = makeStore();
    await s.connectToDb(rec("a"));
    const loading = s.loadSchemaForDb("a", "main");
    const inFlight: number[] = [];
    for (let round = 0; round < 3; round++) {
      await flush();
      inFlight.push(fx.bridge.held.length);
      const batch = fx.bridge.held.splice(0);
      batch.forEach((h) => (h.args.table === "t3" ? h.reject("nope") : h.resolve([{ name: "c" }])));
    }
    await loading;
    expect(inFlight).toEqual([8, 8, 3]);
    const e = s.getState().activeConnections.get("a")!;
    expect(e.dbColumns.size).toBe(18);
    expect(e.dbColumns.has("main.t3")).toBe(false);
    expect(e.expandedDbs.has("main")).toBe(false);
  });

  it("locating twice gives two targets", async () => {
    fx.bridge.on("get_tables", () => [{ name: "t" }]);
    const s = makeStore();
    await s.connectToDb(rec("a"));
    await s.locateTable("a", "main", "t");
    const first = s.getState().locateTarget;
    fx.ids += 5;
    await s.locateTable("a", "main", "t");
    expect(first).toMatchObject({ configId: "a", dbName: "main", tableName: "t" });
    expect(s.getState().locateTarget).not.toEqual(first);
    expect(s.getState().activeConnections.get("a")!.expandedDbs.has("main")).toBe(true);
  });
});
