import { describe, expect, it } from "vitest";
import { viewOptionsOf } from "./appStore";
import { makeStore, useStoreFixture } from "../testing/storeFixture";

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
