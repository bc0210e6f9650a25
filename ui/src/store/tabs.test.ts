import { describe, expect, it } from "vitest";
import * as T from "./tabs";
import type { TabState } from "./tabs";

const empty: TabState = { tabs: [], activeTabId: null, activeDataSourceId: null, lastTabByDataSource: new Map() };
const ids = (s: TabState) => s.tabs.map((t) => t.id);

function three(): TabState {
  let s = T.openQueryTab(empty, "q1", "A", "db");
  s = T.openQueryTab(s, "q2", "A", "db");
  return T.openQueryTab(s, "q3", "A", "db");
}

describe("the preview rule", () => {
  it("a new preview takes the place of the preview tab of another data source", () => {
    let s = T.openTableTab(empty, "A", "db", "a", true);
    s = T.openQueryTab(s, "q", "A", "db");
    s = T.openTableTab(s, "B", "db2", "b", true);
    expect(ids(s)).toEqual(["B:db2:b", "q"]);
    expect(s.tabs[0]).toMatchObject({ preview: true, title: "b", type: "table", connectionId: "B" });
    expect([s.activeTabId, s.activeDataSourceId]).toEqual(["B:db2:b", "B"]);
  });

  it("opening as permanent promotes the preview; opening as preview only activates a permanent tab", () => {
    let s = T.openTableTab(empty, "A", "db", "a", true);
    s = T.openTableTab(s, "A", "db", "a", false);
    expect(s.tabs).toHaveLength(1);
    expect(s.tabs[0].preview).toBe(false);
    s = T.openQueryTab(s, "q", "A", "db");
    s = T.openTableTab(s, "A", "db", "a", true);
    expect(s.tabs.map((t) => t.preview)).toEqual([false, undefined]);
    expect(s.activeTabId).toBe("A:db:a");
    expect(s.lastTabByDataSource.get("A")).toBe("A:db:a");
  });

  it("promoteTab makes a preview permanent and leaves others alone", () => {
    const s = T.openTableTab(empty, "A", "db", "a", true);
    expect(T.promoteTab(s, "A:db:a").tabs[0].preview).toBe(false);
    expect(T.promoteTab(s, "none")).toBe(s);
  });
});

describe("closeTab", () => {
  it.each([
    ["the middle tab activates its right neighbour", "q2", "q3", ["q1", "q3"]],
    ["the last tab activates the new last", "q3", "q2", ["q1", "q2"]],
  ])("%s", (_, close, successor, left) => {
    let s = T.selectTab(three(), close);
    s = T.closeTab(s, close);
    expect(ids(s)).toEqual(left);
    expect(s.activeTabId).toBe(successor);
    expect(s.activeDataSourceId).toBe("A");
  });

  it("the only tab leaves no active tab and the same data source", () => {
    const s = T.closeTab(T.openQueryTab(empty, "q", "A", "db"), "q");
    expect([s.activeTabId, s.activeDataSourceId, s.lastTabByDataSource.has("A")]).toEqual([null, "A", false]);
  });

  it("closing an inactive tab moves the remembered tab to its successor", () => {
    let s = T.selectTab(three(), "q3");
    s = T.closeTab(s, "q1");
    expect(s.activeTabId).toBe("q3");
    s = T.openQueryTab(s, "b1", "B", "db");
    s = T.selectDataSource(s, "A");
    expect(s.activeTabId).toBe("q2");
  });

  it("an unknown id changes nothing", () => {
    const s = three();
    expect(T.closeTab(s, "nope")).toBe(s);
  });
});

describe("other operations", () => {
  it("selectTab with an unknown id sets it as active and nothing else", () => {
    const s = T.selectTab(three(), "ghost");
    expect([s.activeTabId, s.activeDataSourceId]).toEqual(["ghost", "A"]);
  });

  it("selectDataSource falls back to the last tab, else none", () => {
    let s = T.openQueryTab(three(), "b1", "B", "db");
    s = { ...s, lastTabByDataSource: new Map() };
    expect(T.selectDataSource(s, "A").activeTabId).toBe("q3");
    expect(T.selectDataSource(s, "C")).toMatchObject({ activeTabId: null, activeDataSourceId: "C" });
  });

  it("closeOtherTabs keeps the other records' tabs", () => {
    let s = T.openQueryTab(three(), "b1", "B", "db");
    s = T.closeOtherTabs(s, "q2", "A");
    expect(ids(s)).toEqual(["q2", "b1"]);
    expect(s.activeTabId).toBe("q2");
    expect(s.lastTabByDataSource.get("A")).toBe("q2");
  });

  it("reorderTabs puts other records first, skips unknown ids and drops unnamed tabs", () => {
    let s = T.openQueryTab(empty, "b1", "B", "db");
    s = T.openQueryTab(s, "q1", "A", "db");
    s = T.openQueryTab(s, "q2", "A", "db");
    s = T.openQueryTab(s, "q3", "A", "db");
    expect(ids(T.reorderTabs(s, "A", ["q3", "q1", "q2"]))).toEqual(["b1", "q3", "q1", "q2"]);
    expect(ids(T.reorderTabs(s, "A", ["q2", "zz", "q1"]))).toEqual(["b1", "q2", "q1"]);
  });

  it("topic tabs have one id per topic and '/' as the caption of the empty topic", () => {
    let s = T.openMqttTopicTab(empty, "M", "");
    s = T.openMqttTopicTab(s, "M", "");
    expect(s.tabs).toEqual([
      { id: "M:mqtt:", title: "/", type: "mqtt-topic", connectionId: "M", database: "", topic: "" },
    ]);
  });

  it("updates the query and database of one tab", () => {
    let s = T.updateTabQuery(three(), "q2", "select 1");
    s = T.updateTabDatabase(s, "q2", "other");
    expect(s.tabs[1]).toMatchObject({ query: "select 1", database: "other" });
    expect(s.tabs[0].query).toBe("");
  });
});
