import { beforeEach, describe, expect, it, vi } from "vitest";
import { createAppStore, viewOptionsOf, type StoreDeps } from "./appStore";
import { FakeBridge, flush } from "../testing/fakeBridge";
import type { ConnectionConfig, MqttMessageEvent } from "../model/types";
import { findTopicNode } from "../model/topicTree";
import { createLatestGate, latestOnly } from "./latest";

function rec(id: string, name = id, db_type = "sqlite"): ConnectionConfig {
  return { id, name, db_type, host: "", port: 0, username: "", password: "", database: "", filename: null, ssh_tunnel: null };
}

let bridge: FakeBridge;
let ids: number;
let errors: unknown[][];

function makeStore(extra: Partial<StoreDeps> = {}) {
  return createAppStore({
    invoke: bridge.invoke as StoreDeps["invoke"],
    listen: bridge.listen,
    storage: localStorage,
    newId: () => `id-${++ids}`,
    now: () => 1000 + ids,
    console: { error: (...a: unknown[]) => errors.push(a) },
    ...extra,
  });
}

beforeEach(() => {
  localStorage.clear();
  bridge = new FakeBridge();
  ids = 0;
  errors = [];
  let n = 0;
  bridge
    .on("save_connections", () => null)
    .on("connect", (a) => `native-${(a.config as ConnectionConfig).id}-${++n}`)
    .on("get_databases", () => ["main", "other"])
    .on("disconnect", () => null)
    .on("load_connections", () => []);
});

describe("saved records", () => {
  it("addConnection gives an empty id a fresh one and saves the whole list", async () => {
    const s = makeStore();
    const stored = await s.addConnection(rec(""));
    expect(stored.id).toBe("id-1");
    await s.addConnection(rec("b"));
    expect(bridge.calls.at(-1)).toEqual({ cmd: "save_connections", args: { connections: [stored, rec("b")] } });
  });

  it("importing names like saved ones numbers them and gives new ids", async () => {
    const s = makeStore();
    s.setSavedConnections([rec("x", "Prod")]);
    const { added } = await s.importConnections([rec("keep", "Prod"), { ...rec("k2"), name: "" }, rec("k3", "Prod"), rec("k4", "")]);
    expect(added.map((r) => [r.id, r.name])).toEqual([
      ["id-1", "Prod (2)"],
      ["id-2", "Imported connection"],
      ["id-3", "Prod (3)"],
      ["id-4", "Imported connection (2)"],
    ]);
    expect(s.getState().savedConnections.map((r) => r.name)).toEqual([
      "Prod", "Prod (2)", "Imported connection", "Prod (3)", "Imported connection (2)",
    ]);
  });

  it("a failed save keeps the change in memory and is shown until a save succeeds", async () => {
    bridge.on("save_connections", () => {
      throw "Failed to write connections: disk full";
    });
    const s = makeStore();
    await s.addConnection(rec("a"));
    expect(s.getState().savedConnections).toEqual([rec("a")]);
    expect(s.getState().saveError).toBe("Failed to write connections: disk full");
    bridge.on("save_connections", () => null);
    await s.deleteConnection("a");
    expect(s.getState().saveError).toBeNull();
  });

  it("clamps ports before saving and drops a malformed imported tunnel", async () => {
    const s = makeStore();
    const tunnel = { enabled: true, host: "h", port: 70000, username: "u", auth_method: "password" };
    const stored = await s.addConnection({ ...rec("a"), port: 99999.5, ssh_tunnel: tunnel });
    expect([stored.port, stored.ssh_tunnel!.port]).toEqual([65535, 65535]);
    const { added } = await s.importConnections([
      { ...rec("b"), port: -4, ssh_tunnel: { enabled: "yes" } as never },
      { ...rec("c"), port: "5432" as never, ssh_tunnel: { ...tunnel, port: 22 } },
    ]);
    expect(added.map((r) => [r.port, r.ssh_tunnel])).toEqual([
      [0, null],
      [5432, { ...tunnel, port: 22 }],
    ]);
    const saved = bridge.calls.at(-1)!.args.connections as ConnectionConfig[];
    expect(saved.map((r) => r.port)).toEqual([65535, 0, 5432]);
  });

  it.each([
    ["adding", (s: ReturnType<typeof makeStore>) => s.addConnection(rec("c")), ["a", "b", "c"]],
    ["editing", (s: ReturnType<typeof makeStore>) => s.updateConnection(rec("b", "B2")), ["a", "b"]],
    ["deleting", (s: ReturnType<typeof makeStore>) => s.deleteConnection("a"), ["b"]],
    ["importing", (s: ReturnType<typeof makeStore>) => s.importConnections([rec("z")]), ["a", "b", "id-1"]],
  ])("%s before the saved list has loaded waits for it, so no saved record is lost", async (_l, op, ids) => {
    bridge.hold("load_connections");
    const s = makeStore();
    const restoring = s.restoreSession();
    await flush();
    const done = op(s);
    await flush();
    expect(bridge.commands()).not.toContain("save_connections");
    bridge.held[0].resolve([rec("a"), rec("b")]);
    await Promise.all([done, restoring]);
    const saved = bridge.calls.filter((c) => c.cmd === "save_connections");
    expect(saved).toHaveLength(1);
    expect((saved[0].args.connections as ConnectionConfig[]).map((r) => r.id)).toEqual(ids);
  });

  it("an import whose save fails answers the failure with the added records", async () => {
    bridge.on("save_connections", () => {
      throw "Failed to write connections: disk full";
    });
    const s = makeStore();
    s.setSavedConnections([]);
    const outcome = await s.importConnections([rec("z", "Z")]);
    expect(outcome.added.map((r) => r.name)).toEqual(["Z"]);
    expect(outcome.saveError).toBe("Failed to write connections: disk full");
  });

  it("update replaces by id; delete keeps an open connection open", async () => {
    const s = makeStore();
    s.setSavedConnections([rec("a"), rec("b")]);
    await s.updateConnection(rec("b", "B2"));
    await s.updateConnection(rec("zz", "none"));
    expect(s.getState().savedConnections.map((r) => r.name)).toEqual(["a", "B2"]);
    await s.connectToDb(rec("a"));
    await s.deleteConnection("a");
    expect(s.getState().activeConnections.has("a")).toBe(true);
    expect(bridge.commands()).not.toContain("disconnect");
  });
});

describe("connections", () => {
  it("connectToDb stores the entry and makes it active without touching the tab", async () => {
    const s = makeStore();
    s.setActiveTabId("t");
    const id = await s.connectToDb(rec("a"));
    const e = s.getState().activeConnections.get("a")!;
    expect([id, e.connectionId, e.databases, s.getState().activeDataSourceId, s.getState().activeTabId]).toEqual([
      "native-a-1", "native-a-1", ["main", "other"], "a", "t",
    ]);
  });

  it("a failing get_databases stores nothing and closes the new connection", async () => {
    bridge.on("get_databases", () => {
      throw "boom";
    });
    const s = makeStore();
    await expect(s.connectToDb(rec("a"))).rejects.toBe("boom");
    expect(s.getState().activeConnections.size).toBe(0);
    expect(bridge.calls).toEqual([
      { cmd: "connect", args: { config: rec("a") } },
      { cmd: "get_databases", args: { connectionId: "native-a-1" } },
      { cmd: "disconnect", args: { connectionId: "native-a-1" } },
    ]);
  });

  it("of two connects of one record that overlap, the later answer is closed and the first kept", async () => {
    bridge.hold("get_databases");
    const s = makeStore();
    const first = s.connectToDb(rec("a"));
    const second = s.connectToDb(rec("a"));
    await flush();
    const [h1, h2] = bridge.held.splice(0);
    h1.resolve(["main"]);
    expect(await first).toBe("native-a-1");
    h2.resolve(["main"]);
    expect(await second).toBe("native-a-1");
    expect(s.getState().activeConnections.get("a")!.connectionId).toBe("native-a-1");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "disconnect", args: { connectionId: "native-a-2" } });
  });

  it("connecting a record that is open uses its connection and makes it active", async () => {
    const s = makeStore();
    const first = await s.connectToDb(rec("a"));
    await s.connectToDb(rec("b"));
    const again = await s.connectToDb(rec("a"));
    expect(again).toBe(first);
    expect(s.getState().activeDataSourceId).toBe("a");
    expect(bridge.commands().filter((c) => c === "connect")).toHaveLength(2);
  });

  it("the demo database joins the saved list in memory only, and opens once", async () => {
    bridge.on("connect_demo", () => ["demo-native", { ...rec("dovra-demo", "Demo Database"), database: "main" }]);
    const s = makeStore();
    await s.connectDemoDb();
    await s.connectDemoDb();
    expect(bridge.commands()).toEqual(["connect_demo", "get_databases"]);
    expect(s.getState().savedConnections.map((r) => r.id)).toEqual(["dovra-demo"]);
    await s.addConnection(rec("b"));
    const saved = bridge.calls.at(-1)!.args.connections as ConnectionConfig[];
    expect(saved.map((r) => r.id)).toEqual(["dovra-demo", "b"]);
  });

  it("a demo database whose list fails is closed; two overlapping opens keep the one demo connection", async () => {
    // Like the native side: the open demo's id is answered while it is open.
    let n = 1;
    bridge.on("connect_demo", () => [`demo-${n}`, { ...rec("dovra-demo", "Demo Database"), database: "main" }]);
    bridge.on("disconnect", () => void n++);
    bridge.on("get_databases", () => {
      throw "no list";
    });
    const s = makeStore();
    await expect(s.connectDemoDb()).rejects.toBe("no list");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "disconnect", args: { connectionId: "demo-1" } });
    expect(s.getState().activeConnections.size).toBe(0);

    bridge.hold("get_databases");
    const first = s.connectDemoDb();
    const second = s.connectDemoDb();
    await flush();
    const [h1, h2] = bridge.held.splice(0);
    h1.resolve(["main"]);
    await first;
    h2.reject("late failure");
    await expect(second).rejects.toBe("late failure");
    expect(s.getState().activeConnections.get("dovra-demo")!.connectionId).toBe("demo-2");
    expect(bridge.commands().filter((c) => c === "disconnect")).toHaveLength(1);
  });

  it("disconnecting the active source picks the earliest other one with its last tab", async () => {
    const s = makeStore();
    for (const id of ["a", "b", "c"]) await s.connectToDb(rec(id));
    s.openQueryTab("a", "main");
    s.openQueryTab("a", "main");
    s.openQueryTab("b", "main");
    s.openQueryTab("c", "main");
    s.selectTab(s.getState().tabs[0].id);
    s.selectDataSource("c");
    s.disconnectFromDb("c");
    const st = s.getState();
    expect([...st.activeConnections.keys()]).toEqual(["a", "b"]);
    expect(st.activeDataSourceId).toBe("a");
    expect(st.activeTabId).toBe(st.tabs[1].id);
    expect(st.tabs.every((t) => t.connectionId !== "c")).toBe(true);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "disconnect", args: { connectionId: "native-c-3" } });
  });

  it("disconnecting another source keeps the active tab and source; failures only reach the console", async () => {
    bridge.on("disconnect", () => {
      throw "gone";
    });
    const s = makeStore();
    await s.connectToDb(rec("a"));
    await s.connectToDb(rec("b"));
    s.openQueryTab("b", "main");
    const before = s.getState();
    s.disconnectFromDb("a");
    await flush();
    expect([s.getState().activeDataSourceId, s.getState().activeTabId]).toEqual(["b", before.activeTabId]);
    expect(errors).toHaveLength(1);
  });
});

describe("schema", () => {
  it("a failed table load shows its text and is retried by collapsing and expanding", async () => {
    let fail = true;
    bridge.on("get_tables", () => {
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
    expect(bridge.commands().filter((c) => c === "get_tables")).toHaveLength(2);
  });

  it("refreshing tables fetches them again, forgets their columns, and keeps the node expanded", async () => {
    let tables = [{ name: "t" }];
    bridge.on("get_tables", () => tables).on("get_columns", () => [{ name: "c", data_type: "int", column_default: null }]);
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
    bridge.on("get_tables", () => {
      throw "gone";
    });
    await s.refreshTables("a", "main");
    e = s.getState().activeConnections.get("a")!;
    expect([e.dbErrors.get("main"), e.dbTables.has("main"), e.expandedDbs.has("main")]).toEqual(["gone", false, true]);
    expect(bridge.commands().filter((c) => c === "get_tables")).toHaveLength(4);
  });

  it("answers for a record closed meanwhile are dropped", async () => {
    bridge.hold("get_tables").hold("get_columns");
    const s = makeStore();
    await s.connectToDb(rec("a"));
    const expanding = s.expandDatabase("a", "main");
    const columns = s.expandTable("a", "main", "t");
    const locating = s.locateTable("a", "other", "t");
    const loading = s.loadSchemaForDb("a", "third");
    s.disconnectFromDb("a");
    await s.connectToDb(rec("a"));
    for (const h of bridge.held.splice(0)) h.resolve(h.cmd === "get_tables" ? [{ name: "t" }] : [{ name: "c" }]);
    await Promise.all([expanding, columns, locating, loading]);
    const e = s.getState().activeConnections.get("a")!;
    expect([e.dbTables.size, e.dbColumns.size, e.expandedDbs.size]).toEqual([0, 0, 0]);
    expect(s.getState().locateTarget).toBeNull();
    // No column requests go to the closed connection after its tables arrive.
    expect(bridge.commands().filter((c) => c === "get_columns")).toHaveLength(1);
  });

  it("loadSchemaForDb asks for columns 8 at a time and skips failures", async () => {
    const tables = Array.from({ length: 19 }, (_, i) => ({ name: `t${i}` }));
    bridge.on("get_tables", () => tables).hold("get_columns");
    const s = makeStore();
    await s.connectToDb(rec("a"));
    const loading = s.loadSchemaForDb("a", "main");
    const inFlight: number[] = [];
    for (let round = 0; round < 3; round++) {
      await flush();
      inFlight.push(bridge.held.length);
      const batch = bridge.held.splice(0);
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
    bridge.on("get_tables", () => [{ name: "t" }]);
    const s = makeStore();
    await s.connectToDb(rec("a"));
    await s.locateTable("a", "main", "t");
    const first = s.getState().locateTarget;
    ids += 5;
    await s.locateTable("a", "main", "t");
    expect(first).toMatchObject({ configId: "a", dbName: "main", tableName: "t" });
    expect(s.getState().locateTarget).not.toEqual(first);
    expect(s.getState().activeConnections.get("a")!.expandedDbs.has("main")).toBe(true);
  });
});

describe("queries and the log", () => {
  it("rewrites identifier case on PostgreSQL and logs the text sent", async () => {
    bridge
      .on("get_tables", () => [{ name: "Orders" }])
      .on("get_columns", () => [{ name: "CustomerId", data_type: "int", column_default: null }])
      .on("execute_query", () => ({ columns: [], rows: [], row_count: 3, execution_time_ms: 7 }));
    const s = makeStore();
    await s.connectToDb(rec("p", "PG", "postgresql"));
    await s.loadSchemaForDb("p", "main");
    await s.executeQuery("p", "main", "select customerid from orders", "q1");
    expect(bridge.calls.at(-1)!.args).toEqual({
      connectionId: "native-p-1", database: "main", query: 'select "CustomerId" from "Orders"', queryId: "q1",
    });
    expect(s.getState().queryLogs[0]).toMatchObject({
      sql: 'select "CustomerId" from "Orders"', connectionName: "PG", database: "main",
      status: "success", rowsAffected: 3, executionTimeMs: 7,
    });
  });

  it("logs a failure with its text and passes it on; not connected sends nothing", async () => {
    bridge.on("execute_query", () => {
      throw "syntax error";
    });
    const s = makeStore();
    await s.connectToDb(rec("a"));
    await expect(s.executeQuery("a", "main", "selec", "q")).rejects.toBe("syntax error");
    expect(s.getState().queryLogs[0]).toMatchObject({ status: "error", error: "syntax error", sql: "selec" });
    await expect(s.executeQuery("zz", "main", "x", "q")).rejects.toBe("Not connected");
    await expect(s.beginTransaction("zz", "main")).rejects.toBe("Not connected");
    await expect(s.mongoUpdateField("zz", "d", "c", "1", "f", "2")).rejects.toBe("Not connected");
    expect(bridge.commands().filter((c) => c === "execute_query")).toHaveLength(1);
  });

  it("getPrimaryKeys answers an empty list on failure and when not open, logging nothing", async () => {
    bridge.on("get_primary_keys", () => {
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
    bridge.on("execute_in_transaction", () => ({ columns: [], rows: [], row_count: 0, execution_time_ms: 0 }));
    const s = makeStore();
    await s.executeInTransaction("tx", "select Orders");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "execute_in_transaction", args: { transactionId: "tx", query: "select Orders" } });
    expect(s.getState().queryLogs).toEqual([]);
  });
});

describe("MQTT", () => {
  const ev = (connection_id: string, topic: string, payload = "aGk="): MqttMessageEvent => ({
    connection_id, topic, payload_base64: payload, qos: 1, retain: false, timestamp_ms: 5,
  });

  it("listens before mqtt_connect and keeps messages that arrive before its answer", async () => {
    bridge.hold("mqtt_connect");
    const s = makeStore();
    const connecting = s.connectToDb(rec("m", "Broker", "mqtt"));
    await flush();
    expect(bridge.listenCalls).toEqual(["mqtt-message"]);
    bridge.emit("mqtt-message", ev("mq-1", "a/b"));
    bridge.emit("mqtt-message", ev("mq-other", "x"));
    bridge.held[0].resolve("mq-1");
    expect(await connecting).toBe("mq-1");
    bridge.emit("mqtt-message", ev("mq-1", "a/b"));
    bridge.emit("mqtt-message", ev("mq-other", "x"));
    const root = s.getState().activeConnections.get("m")!.mqttRoot!;
    expect(findTopicNode(root, "a/b")).toMatchObject({ messageCount: 2 });
    expect(findTopicNode(root, "a/b")!.messages[0]).toEqual({ payload: "hi", qos: 1, retain: false, timestampMs: 5 });
    expect(root.children.has("x")).toBe(false);
  });

  it("of two MQTT connects of one record that overlap, the later connection is closed", async () => {
    let n = 0;
    bridge.on("mqtt_connect", () => `mq-${++n}`).on("mqtt_disconnect", () => null).hold("mqtt_connect");
    const s = makeStore();
    const first = s.connectToDb(rec("m", "Broker", "mqtt"));
    const second = s.connectToDb(rec("m", "Broker", "mqtt"));
    await flush();
    const [h1, h2] = bridge.held.splice(0);
    h1.resolve("mq-1");
    expect(await first).toBe("mq-1");
    h2.resolve("mq-2");
    expect(await second).toBe("mq-1");
    expect(s.getState().activeConnections.get("m")!.connectionId).toBe("mq-1");
    expect(bridge.calls.at(-1)).toEqual({ cmd: "mqtt_disconnect", args: { connectionId: "mq-2" } });
  });

  it("drops events after the record closed and clears one topic's history", async () => {
    bridge.on("mqtt_connect", () => "mq-1").on("mqtt_disconnect", () => null);
    const s = makeStore();
    await s.connectToDb(rec("m", "Broker", "mqtt"));
    expect(await s.connectToDb(rec("m", "Broker", "mqtt"))).toBe("mq-1");
    bridge.emit("mqtt-message", ev("mq-1", "t"));
    s.clearMqttTopicHistory("m", "t");
    expect(findTopicNode(s.getState().activeConnections.get("m")!.mqttRoot, "t")!.messageCount).toBe(0);
    s.disconnectFromDb("m");
    const before = s.getState();
    bridge.emit("mqtt-message", ev("mq-1", "t"));
    expect(s.getState()).toBe(before);
    expect(bridge.commands().filter((c) => c === "mqtt_connect")).toHaveLength(1);
    expect(bridge.calls.at(-1)).toEqual({ cmd: "mqtt_disconnect", args: { connectionId: "mq-1" } });
  });

  it("files every message of a flood at once and tells subscribers once for the batch", async () => {
    bridge.on("mqtt_connect", () => "mq-1");
    const s = makeStore();
    await s.connectToDb(rec("m", "Broker", "mqtt"));
    vi.useFakeTimers();
    try {
      let told = 0;
      s.subscribe(() => told++);
      for (let i = 0; i < 1000; i++) bridge.emit("mqtt-message", ev("mq-1", `t/${i % 10}`));
      const root = s.getState().activeConnections.get("m")!.mqttRoot!;
      expect(findTopicNode(root, "t/3")!.messageCount).toBe(100);
      expect(told).toBe(0);
      vi.runOnlyPendingTimers();
      expect(told).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });
  it("tells subscribers of messages that nobody has read yet, and files them before any change of the state", async () => {
    bridge.on("mqtt_connect", () => "mq-1");
    const s = makeStore();
    await s.connectToDb(rec("m", "Broker", "mqtt"));
    vi.useFakeTimers();
    try {
      const seen: number[] = [];
      s.subscribe(() => seen.push(findTopicNode(s.getState().activeConnections.get("m")!.mqttRoot, "a")?.messageCount ?? 0));
      bridge.emit("mqtt-message", ev("mq-1", "a"));
      bridge.emit("mqtt-message", ev("mq-1", "a"));
      await Promise.resolve();
      vi.runOnlyPendingTimers();
      expect(seen).toEqual([2]);
      bridge.emit("mqtt-message", ev("mq-1", "a"));
      s.openMqttTopicTab("m", "a");
      expect(seen.at(-1)).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the session", () => {
  const tab = (id: string, connectionId: string) => ({ id, title: id, type: "query", connectionId, database: "main", query: id });

  it("restores reopened records' tabs and drops the others; the stored active tab falls back to the first kept", async () => {
    bridge.on("load_connections", () => [rec("a"), rec("b")]).on("connect", (a) => {
      if ((a.config as ConnectionConfig).id === "b") throw "refused";
      return "native-a";
    });
    localStorage.setItem("dovra-session", JSON.stringify({
      tabs: [tab("t1", "a"), tab("t2", "b"), tab("t3", "gone"), tab("t4", "a")],
      activeTabId: "t2",
      activeConnectionIds: ["a", "b", "gone"],
    }));
    const s = makeStore();
    await s.restoreSession();
    const st = s.getState();
    expect(st.tabs.map((t) => t.id)).toEqual(["t1", "t4"]);
    expect([st.activeTabId, st.activeDataSourceId, st.restoring]).toEqual(["t1", "a", false]);
    // The record that did not reopen keeps its tab for the next start.
    expect(JSON.parse(localStorage.getItem("dovra-session")!)).toEqual({
      tabs: [tab("t1", "a"), tab("t4", "a"), tab("t2", "b")], activeTabId: "t1", activeConnectionIds: ["a", "b"],
    });
  });

  it("reconnects run side by side; their success order makes the order of the open records", async () => {
    bridge.on("load_connections", () => [rec("a"), rec("b")]).hold("connect");
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [], activeTabId: null, activeConnectionIds: ["a", "b"] }));
    const s = makeStore();
    const restoring = s.restoreSession();
    await flush();
    expect(bridge.held.map((h) => (h.args.config as ConnectionConfig).id)).toEqual(["a", "b"]);
    bridge.held[1].resolve("nb");
    await flush();
    bridge.held[0].resolve("na");
    await restoring;
    expect([...s.getState().activeConnections.keys()]).toEqual(["b", "a"]);
    expect(s.getState().activeDataSourceId).toBe("a");
    expect(s.getState().activeTabId).toBeNull();
  });

  // Reconnect answers in a given order (index into the stored ids); "x" fails.
  it.each([
    ["in stored order", [0, 1, 2], "", "t2", ["a", "b", "c"]],
    ["in reverse order", [2, 1, 0], "", "t2", ["c", "b", "a"]],
    ["mixed, one failing", [1, 2, 0], "c", "t2", ["b", "a"]],
    ["mixed, the active tab's record failing", [2, 0, 1], "b", "t1", ["c", "a"]],
  ])("reconnects answering %s keep the stored tab order and active tab, write once, and restore the same again", async (_l, order, failing, active, opened) => {
    const saved = [rec("a"), rec("b"), rec("c")];
    bridge.on("load_connections", () => saved).hold("connect");
    const stored = [tab("t1", "a"), tab("t2", "b"), tab("t3", "c"), tab("t4", "a"), tab("t5", "b")];
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: stored, activeTabId: "t2", activeConnectionIds: ["a", "b", "c"] }));
    const writes: string[] = [];
    const storage = {
      getItem: (k: string) => localStorage.getItem(k),
      setItem: (k: string, v: string) => {
        writes.push(v);
        localStorage.setItem(k, v);
      },
    } as Storage;
    const s = makeStore({ storage });
    const restoring = s.restoreSession();
    await flush();
    for (const i of order) {
      const h = bridge.held[i];
      const id = (h.args.config as ConnectionConfig).id;
      if (id === failing) h.reject("refused");
      else h.resolve(`native-${id}`);
      await flush();
    }
    await restoring;
    const kept = stored.filter((t) => t.connectionId !== failing);
    const parked = stored.filter((t) => t.connectionId === failing);
    const st = s.getState();
    expect(st.tabs.map((t) => t.id)).toEqual(kept.map((t) => t.id));
    expect([st.activeTabId, st.activeDataSourceId]).toEqual([active, active === "t1" ? "a" : "b"]);
    expect([...st.activeConnections.keys()]).toEqual(opened);
    expect(writes.map((w) => JSON.parse(w))).toEqual([
      { tabs: [...kept, ...parked], activeTabId: active, activeConnectionIds: failing ? [...opened, failing] : opened },
    ]);

    bridge = new FakeBridge().on("load_connections", () => saved).on("connect", () => "n").on("get_databases", () => []);
    const again = makeStore();
    await again.restoreSession();
    expect(again.getState().tabs).toEqual([...kept, ...parked]);
    expect(again.getState().activeTabId).toBe(active);
  });

  it.each([
    ["a query tab", (s: ReturnType<typeof makeStore>) => s.openQueryTab("b", "main", "select 1"), ["t1", "p", "id-1"]],
    ["a preview tab, which replaces the stored one", (s: ReturnType<typeof makeStore>) => s.openTableTab("b", "main", "x", true), ["t1", "b:main:x"]],
  ])("%s opened while the restore runs is kept beside the restored ones", async (_l, open, expected) => {
    bridge.on("load_connections", () => [rec("a"), rec("b")]).hold("connect");
    const preview = { id: "p", title: "p", type: "table", connectionId: "a", database: "main", table: "p", preview: true };
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [tab("t1", "a"), preview], activeTabId: "t1", activeConnectionIds: ["a", "b"] }));
    const s = makeStore();
    const restoring = s.restoreSession();
    await flush();
    bridge.held[1].resolve("nb");
    await flush();
    open(s);
    bridge.held[0].resolve("na");
    await restoring;
    expect(s.getState().tabs.map((t) => t.id)).toEqual(expected);
    expect(s.getState().activeTabId).toBe("t1");
    expect(JSON.parse(localStorage.getItem("dovra-session")!).tabs.map((t: { id: string }) => t.id)).toEqual(expected);
  });

  it("a record closed while another reconnect still runs gets no tabs back", async () => {
    bridge.on("load_connections", () => [rec("a"), rec("b")]).hold("connect");
    localStorage.setItem("dovra-session", JSON.stringify({
      tabs: [tab("t1", "a"), tab("t2", "b")], activeTabId: "t1", activeConnectionIds: ["a", "b"],
    }));
    const s = makeStore();
    const restoring = s.restoreSession();
    await flush();
    bridge.held[0].resolve("na");
    await flush();
    await s.disconnectFromDb("a");
    bridge.held[1].resolve("nb");
    await restoring;
    const st = s.getState();
    expect([st.tabs.map((t) => t.id), st.activeTabId, st.activeDataSourceId]).toEqual([["t2"], "t2", "b"]);
  });

  it("a record whose reconnect fails keeps its tabs: they are stored for the next start and come back when it connects", async () => {
    let refuse = true;
    bridge.on("load_connections", () => [rec("a"), rec("b")]).on("connect", (a) => {
      const id = (a.config as ConnectionConfig).id;
      if (id === "b" && refuse) throw "refused";
      return `native-${id}`;
    });
    const stored = { tabs: [tab("t1", "a"), tab("t2", "b")], activeTabId: "t2", activeConnectionIds: ["a", "b"] };
    localStorage.setItem("dovra-session", JSON.stringify(stored));
    const s = makeStore();
    await s.restoreSession();
    expect(s.getState().tabs.map((t) => t.id)).toEqual(["t1"]);
    s.updateTabQuery("t1", "edited");
    expect(JSON.parse(localStorage.getItem("dovra-session")!)).toEqual({
      tabs: [{ ...tab("t1", "a"), query: "edited" }, tab("t2", "b")], activeTabId: "t1", activeConnectionIds: ["a", "b"],
    });

    // The next start tries it again.
    const next = makeStore();
    await next.restoreSession();
    expect(bridge.calls.filter((c) => c.cmd === "connect").map((c) => (c.args.config as ConnectionConfig).id)).toEqual(["a", "b", "a", "b"]);

    // Connecting it by hand brings its tab back, active.
    refuse = false;
    await s.connectToDb(rec("b"));
    const st = s.getState();
    expect([st.tabs.map((t) => t.id), st.activeTabId, st.activeDataSourceId]).toEqual([["t1", "t2"], "t2", "b"]);
    expect(JSON.parse(localStorage.getItem("dovra-session")!).activeConnectionIds).toEqual(["a", "b"]);
  });

  it("a record deleted after its reconnect failed loses its stored tabs", async () => {
    bridge.on("load_connections", () => [rec("a"), rec("b")]).on("connect", (a) => {
      if ((a.config as ConnectionConfig).id === "b") throw "refused";
      return "native-a";
    });
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [tab("t1", "a"), tab("t2", "b")], activeTabId: "t1", activeConnectionIds: ["a", "b"] }));
    const s = makeStore();
    await s.restoreSession();
    await s.deleteConnection("b");
    s.updateTabQuery("t1", "x");
    const written = JSON.parse(localStorage.getItem("dovra-session")!);
    expect([written.tabs.map((t: { id: string }) => t.id), written.activeConnectionIds]).toEqual([["t1"], ["a"]]);
  });

  it("the same id twice in the stored session connects once", async () => {
    bridge.on("load_connections", () => [rec("a")]);
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [tab("t1", "a")], activeTabId: "t1", activeConnectionIds: ["a", "a"] }));
    const s = makeStore();
    await s.restoreSession();
    expect(bridge.commands().filter((c) => c === "connect")).toHaveLength(1);
    expect(bridge.commands()).not.toContain("disconnect");
    expect(s.getState().tabs.map((t) => t.id)).toEqual(["t1"]);
  });

  it.each([["not json"], ["null"]])("a session text %j reopens nothing", async (text) => {
    bridge.on("load_connections", () => [rec("a")]);
    localStorage.setItem("dovra-session", text);
    const s = makeStore();
    await s.restoreSession();
    expect(bridge.commands()).toEqual(["load_connections"]);
    expect(localStorage.getItem("dovra-session")).toBe(text);
  });

  it.each([
    ["an answer", () => Promise.resolve([rec("early")]), ["early"]],
    ["a failure", () => Promise.reject("Failed to read connections: x"), []],
  ])("the first restore uses %s asked for before the store existed, and asks no more", async (_l, early, ids) => {
    bridge.on("load_connections", () => [rec("late")]);
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [], activeTabId: null, activeConnectionIds: ids }));
    const s = makeStore({ savedConnections: early() });
    await s.restoreSession();
    expect(s.getState().savedConnections.map((r) => r.id)).toEqual(ids);
    expect(bridge.commands()).not.toContain("load_connections");
    expect(s.getState().restoring).toBe(false);
    await s.restoreSession();
    expect(bridge.commands().filter((c) => c === "load_connections")).toHaveLength(1);
    expect(s.getState().savedConnections.map((r) => r.id)).toEqual(["late"]);
  });

  it("writes nothing while restoring and every tab change afterwards", async () => {
    bridge.on("load_connections", () => {
      throw "Failed to read connections: x";
    });
    const s = makeStore();
    s.setTabs([tab("x", "a") as never]);
    expect(localStorage.getItem("dovra-session")).toBeNull();
    await s.restoreSession();
    expect(s.getState().savedConnections).toEqual([]);
    s.openQueryTab("a", "main", "select 1");
    s.updateTabQuery("id-1", "select 2");
    expect(JSON.parse(localStorage.getItem("dovra-session")!).tabs.at(-1)).toMatchObject({ id: "id-1", query: "select 2" });
  });
});

describe("per-tab state beyond the tab's body", () => {
  it("keeps view options and the open transaction by tab, without writing the session", async () => {
    const s = makeStore();
    await s.restoreSession();
    const written = localStorage.getItem("dovra-session");
    expect(viewOptionsOf(s.getState(), "t1")).toEqual({ pageSize: 100, infiniteScroll: false });
    s.updateViewOptions("t1", { pageSize: 500 });
    s.updateViewOptions("t1", { infiniteScroll: true });
    s.setOpenTransaction("q1", "tx-1");
    expect(viewOptionsOf(s.getState(), "t1")).toEqual({ pageSize: 500, infiniteScroll: true });
    expect(viewOptionsOf(s.getState(), "t2")).toEqual({ pageSize: 100, infiniteScroll: false });
    expect(s.getState().openTransactions.get("q1")).toBe("tx-1");
    const before = s.getState();
    s.setOpenTransaction("q1", "tx-1");
    expect(s.getState()).toBe(before);
    s.setOpenTransaction("q1", null);
    expect(s.getState().openTransactions.has("q1")).toBe(false);
    expect(localStorage.getItem("dovra-session")).toBe(written);
  });
});

describe("the latest-request gate", () => {
  it("drops an answer that arrives after a newer request", async () => {
    const gate = createLatestGate();
    let release!: (v: string) => void;
    const slow = latestOnly(gate, () => new Promise<string>((r) => (release = r)));
    const fast = latestOnly(gate, async () => "new");
    release("old");
    expect(await slow).toEqual({ current: false });
    expect(await fast).toEqual({ current: true, value: "new" });
    const failing = latestOnly(gate, async () => {
      throw "late failure";
    });
    gate.invalidate();
    expect(await failing).toEqual({ current: false });
  });
});

