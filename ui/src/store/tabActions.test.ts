import { describe, expect, it } from "vitest";
import { viewOptionsOf } from "./appStore";
import { makeStore, rec, type TestStore, useStoreFixture } from "../testing/storeFixture";

useStoreFixture();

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

describe("a new query tab", () => {
  it.each([
    ["on the active tab's database", async (s: TestStore) => {
      await s.connectToDb(rec("a"));
      s.openTableTab("a", "other", "t");
    }, ["a", "other"]],
    ["on the source's first database without a tab of its own", async (s: TestStore) => {
      await s.connectToDb(rec("a"));
    }, ["a", "main"]],
    ["on the first open source when none is active", async (s: TestStore) => {
      await s.connectToDb(rec("a"));
      await s.connectToDb(rec("b"));
      s.setActiveDataSourceId(null);
    }, ["a", "main"]],
    ["nowhere while nothing is open", async () => {}, null],
  ])("opens %s", async (_l, given, where) => {
    const s = makeStore();
    await given(s);
    const before = s.getState().tabs.length;
    s.openQueryTabHere();
    const st = s.getState();
    if (where === null) {
      expect(st.tabs).toHaveLength(before);
      return;
    }
    const tab = st.tabs.at(-1)!;
    expect([tab.type, tab.connectionId, tab.database, st.activeTabId]).toEqual(["query", ...where, tab.id]);
  });
});
