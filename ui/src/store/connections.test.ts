import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../model/types";
import { flush } from "../testing/fakeBridge";
import { fx, makeStore, rec, useStoreFixture } from "../testing/storeFixture";

useStoreFixture();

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
    fx.bridge.on("get_databases", () => {
      throw "boom";
    });
    const s = makeStore();
    await expect(s.connectToDb(rec("a"))).rejects.toBe("boom");
    expect(s.getState().activeConnections.size).toBe(0);
    expect(fx.bridge.calls).toEqual([
      { cmd: "connect", args: { config: rec("a") } },
      { cmd: "get_databases", args: { connectionId: "native-a-1" } },
      { cmd: "disconnect", args: { connectionId: "native-a-1" } },
    ]);
  });

  it("of two connects of one record that overlap, the later answer is closed and the first kept", async () => {
    fx.bridge.hold("get_databases");
    const s = makeStore();
    const first = s.connectToDb(rec("a"));
    const second = s.connectToDb(rec("a"));
    await flush();
    const [h1, h2] = fx.bridge.held.splice(0);
    h1.resolve(["main"]);
    expect(await first).toBe("native-a-1");
    h2.resolve(["main"]);
    expect(await second).toBe("native-a-1");
    expect(s.getState().activeConnections.get("a")!.connectionId).toBe("native-a-1");
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "disconnect", args: { connectionId: "native-a-2" } });
  });

  it("connecting a record that is open uses its connection and makes it active", async () => {
    const s = makeStore();
    const first = await s.connectToDb(rec("a"));
    await s.connectToDb(rec("b"));
    const again = await s.connectToDb(rec("a"));
    expect(again).toBe(first);
    expect(s.getState().activeDataSourceId).toBe("a");
    expect(fx.bridge.commands().filter((c) => c === "connect")).toHaveLength(2);
  });

  it("the demo database joins the saved list in memory only, and opens once", async () => {
    fx.bridge.on("connect_demo", () => ["demo-native", { ...rec("dovra-demo", "Demo Database"), database: "main" }]);
    const s = makeStore();
    await s.connectDemoDb();
    await s.connectDemoDb();
    expect(fx.bridge.commands()).toEqual(["connect_demo", "get_databases"]);
    expect(s.getState().savedConnections.map((r) => r.id)).toEqual(["dovra-demo"]);
    await s.addConnection(rec("b"));
    const saved = fx.bridge.calls.at(-1)!.args.connections as ConnectionConfig[];
    expect(saved.map((r) => r.id)).toEqual(["dovra-demo", "b"]);
  });

  it("a demo database whose list fails is closed; two overlapping opens keep the one demo connection", async () => {
    // Like the native side: the open demo's id is answered while it is open.
    let n = 1;
    fx.bridge.on("connect_demo", () => [`demo-${n}`, { ...rec("dovra-demo", "Demo Database"), database: "main" }]);
    fx.bridge.on("disconnect", () => void n++);
    fx.bridge.on("get_databases", () => {
      throw "no list";
    });
    const s = makeStore();
    await expect(s.connectDemoDb()).rejects.toBe("no list");
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "disconnect", args: { connectionId: "demo-1" } });
    expect(s.getState().activeConnections.size).toBe(0);

    fx.bridge.hold("get_databases");
    const first = s.connectDemoDb();
    const second = s.connectDemoDb();
    await flush();
    const [h1, h2] = fx.bridge.held.splice(0);
    h1.resolve(["main"]);
    await first;
    h2.reject("late failure");
    await expect(second).rejects.toBe("late failure");
    expect(s.getState().activeConnections.get("dovra-demo")!.connectionId).toBe("demo-2");
    expect(fx.bridge.commands().filter((c) => c === "disconnect")).toHaveLength(1);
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
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "disconnect", args: { connectionId: "native-c-3" } });
  });

  it("disconnecting another source keeps the active tab and source; failures only reach the console", async () => {
    fx.bridge.on("disconnect", () => {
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
    expect(fx.errors).toHaveLength(1);
  });
});
