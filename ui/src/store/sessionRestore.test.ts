import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../model/types";
import { FakeBridge, flush } from "../testing/fakeBridge";
import { fx, makeStore, rec, type TestStore, useStoreFixture } from "../testing/storeFixture";

useStoreFixture();

describe("the session", () => {
  const tab = (id: string, connectionId: string) => ({ id, title: id, type: "query", connectionId, database: "main", query: id });

  it("restores reopened records' tabs and drops the others; the stored active tab falls back to the first kept", async () => {
    fx.bridge.on("load_connections", () => [rec("a"), rec("b")]).on("connect", (a) => {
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
    fx.bridge.on("load_connections", () => [rec("a"), rec("b")]).hold("connect");
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [], activeTabId: null, activeConnectionIds: ["a", "b"] }));
    const s = makeStore();
    const restoring = s.restoreSession();
    await flush();
    expect(fx.bridge.held.map((h) => (h.args.config as ConnectionConfig).id)).toEqual(["a", "b"]);
    fx.bridge.held[1].resolve("nb");
    await flush();
    fx.bridge.held[0].resolve("na");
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
    fx.bridge.on("load_connections", () => saved).hold("connect");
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
      const h = fx.bridge.held[i];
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

    fx.bridge = new FakeBridge().on("load_connections", () => saved).on("connect", () => "n").on("get_databases", () => []);
    const again = makeStore();
    await again.restoreSession();
    expect(again.getState().tabs).toEqual([...kept, ...parked]);
    expect(again.getState().activeTabId).toBe(active);
  });

  it.each([
    ["a query tab", (s: TestStore) => s.openQueryTab("b", "main", "select 1"), ["t1", "p", "id-1"]],
    ["a preview tab, which replaces the stored one", (s: TestStore) => s.openTableTab("b", "main", "x", true), ["t1", "b:main:x"]],
  ])("%s opened while the restore runs is kept beside the restored ones", async (_l, open, expected) => {
    fx.bridge.on("load_connections", () => [rec("a"), rec("b")]).hold("connect");
    const preview = { id: "p", title: "p", type: "table", connectionId: "a", database: "main", table: "p", preview: true };
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [tab("t1", "a"), preview], activeTabId: "t1", activeConnectionIds: ["a", "b"] }));
    const s = makeStore();
    const restoring = s.restoreSession();
    await flush();
    fx.bridge.held[1].resolve("nb");
    await flush();
    open(s);
    fx.bridge.held[0].resolve("na");
    await restoring;
    expect(s.getState().tabs.map((t) => t.id)).toEqual(expected);
    expect(s.getState().activeTabId).toBe("t1");
    expect(JSON.parse(localStorage.getItem("dovra-session")!).tabs.map((t: { id: string }) => t.id)).toEqual(expected);
  });

  it("a record closed while another reconnect still runs gets no tabs back", async () => {
    fx.bridge.on("load_connections", () => [rec("a"), rec("b")]).hold("connect");
    localStorage.setItem("dovra-session", JSON.stringify({
      tabs: [tab("t1", "a"), tab("t2", "b")], activeTabId: "t1", activeConnectionIds: ["a", "b"],
    }));
    const s = makeStore();
    const restoring = s.restoreSession();
    await flush();
    fx.bridge.held[0].resolve("na");
    await flush();
    await s.disconnectFromDb("a");
    fx.bridge.held[1].resolve("nb");
    await restoring;
    const st = s.getState();
    expect([st.tabs.map((t) => t.id), st.activeTabId, st.activeDataSourceId]).toEqual([["t2"], "t2", "b"]);
  });

  it("a record whose reconnect fails keeps its tabs: they are stored for the next start and come back when it connects", async () => {
    let refuse = true;
    fx.bridge.on("load_connections", () => [rec("a"), rec("b")]).on("connect", (a) => {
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
    expect(fx.bridge.calls.filter((c) => c.cmd === "connect").map((c) => (c.args.config as ConnectionConfig).id)).toEqual(["a", "b", "a", "b"]);

    // Connecting it by hand brings its tab back, active.
    refuse = false;
    await s.connectToDb(rec("b"));
    const st = s.getState();
    expect([st.tabs.map((t) => t.id), st.activeTabId, st.activeDataSourceId]).toEqual([["t1", "t2"], "t2", "b"]);
    expect(JSON.parse(localStorage.getItem("dovra-session")!).activeConnectionIds).toEqual(["a", "b"]);
  });

  it("a record deleted after its reconnect failed loses its stored tabs", async () => {
    fx.bridge.on("load_connections", () => [rec("a"), rec("b")]).on("connect", (a) => {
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
    fx.bridge.on("load_connections", () => [rec("a")]);
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [tab("t1", "a")], activeTabId: "t1", activeConnectionIds: ["a", "a"] }));
    const s = makeStore();
    await s.restoreSession();
    expect(fx.bridge.commands().filter((c) => c === "connect")).toHaveLength(1);
    expect(fx.bridge.commands()).not.toContain("disconnect");
    expect(s.getState().tabs.map((t) => t.id)).toEqual(["t1"]);
  });

  it.each([["not json"], ["null"]])("a session text %j reopens nothing", async (text) => {
    fx.bridge.on("load_connections", () => [rec("a")]);
    localStorage.setItem("dovra-session", text);
    const s = makeStore();
    await s.restoreSession();
    expect(fx.bridge.commands()).toEqual(["load_connections"]);
    expect(localStorage.getItem("dovra-session")).toBe(text);
  });

  it.each([
    ["an answer", () => Promise.resolve([rec("early")]), ["early"]],
    ["a failure", () => Promise.reject("Failed to read connections: x"), []],
  ])("the first restore uses %s asked for before the store existed, and asks no more", async (_l, early, ids) => {
    fx.bridge.on("load_connections", () => [rec("late")]);
    localStorage.setItem("dovra-session", JSON.stringify({ tabs: [], activeTabId: null, activeConnectionIds: ids }));
    const s = makeStore({ savedConnections: early() });
    await s.restoreSession();
    expect(s.getState().savedConnections.map((r) => r.id)).toEqual(ids);
    expect(fx.bridge.commands()).not.toContain("load_connections");
    expect(s.getState().restoring).toBe(false);
    await s.restoreSession();
    expect(fx.bridge.commands().filter((c) => c === "load_connections")).toHaveLength(1);
    expect(s.getState().savedConnections.map((r) => r.id)).toEqual(["late"]);
  });

  it("writes nothing while restoring and every tab change afterwards", async () => {
    fx.bridge.on("load_connections", () => {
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
