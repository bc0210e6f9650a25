import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createTopicNode, insertTopicMessage } from "../model/topicTree";
import type { ActiveConnection, ConnectionConfig, LocateTarget } from "../model/types";
import { PINNED_KEY } from "./pinned";
import StructureSidebar, { LOCATE_PULSE_MS, type StructureSidebarProps } from "./StructureSidebar";
import { useMount } from "../testing/mount";

const view = useMount();

let calls: unknown[][];

const record: ConnectionConfig = { id: "r", name: "Shop", db_type: "postgresql", host: "", port: 0, username: "", password: "", database: "" };

function entry(over: Partial<ActiveConnection> = {}): ActiveConnection {
  return {
    connectionId: "native-1",
    config: record,
    databases: ["shop"],
    expandedDbs: new Set(["shop"]),
    dbTables: new Map([["shop", [{ name: "orders" }, { name: "items" }]]]),
    expandedTables: new Set(),
    dbColumns: new Map(),
    dbErrors: new Map(),
    ...over,
  };
}

function props(over: Partial<StructureSidebarProps> = {}): StructureSidebarProps {
  const rec = (name: string) => (...a: unknown[]) => {
    calls.push([name, ...a]);
  };
  return {
    savedConnections: [record],
    activeConnections: new Map([["r", entry()]]),
    activeDataSourceId: "r",
    locateTarget: null,
    expandDatabase: async (...a) => rec("expandDatabase")(...a),
    expandTable: async (...a) => rec("expandTable")(...a),
    refreshTables: async (...a) => rec("refreshTables")(...a),
    openTableTab: rec("openTableTab"),
    openQueryTab: rec("openQueryTab"),
    openMqttTopicTab: rec("openMqttTopicTab"),
    disconnectFromDb: rec("disconnectFromDb"),
    deleteConnection: async (...a) => rec("deleteConnection")(...a),
    onEditTable: rec("onEditTable"),
    ...over,
  };
}

const render = (p: StructureSidebarProps) => act(() => view.root.render(<StructureSidebar {...p} />));
const all = (css: string) => [...view.host.querySelectorAll(css)] as HTMLElement[];
const one = (css: string) => view.host.querySelector(css) as HTMLElement;
const fire = (el: Element, type: string, init: MouseEventInit = {}) =>
  act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, ...init })));
const menuLabels = () => all("[data-testid=tree-menu] [role=menuitem]").map((b) => b.textContent);
const choose = (label: string) => fire(all("[data-testid=tree-menu] [role=menuitem]").find((b) => b.textContent === label)!, "click");

beforeEach(() => {
  localStorage.clear();
  calls = [];
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the structure tree", () => {
  it("pins a table once from the row and the menu, and shows only the record's own pins", async () => {
    localStorage.setItem(PINNED_KEY, JSON.stringify([{ id: "x", configId: "other", connectionName: "O", dbName: "shop", tableName: "orders", dbType: "mysql" }]));
    await render(props());
    expect(one("[data-testid=pinned-section]")).toBeNull();
    await fire(one('[data-table="orders"] [data-testid=table-pin]'), "click");
    await fire(one('[data-testid=table-node][data-table="orders"]'), "contextmenu", { clientX: 5, clientY: 5 });
    expect(menuLabels()).toContain("Unpin Table");
    expect(all("[data-testid=pinned-entry]").map((e) => e.dataset.table)).toEqual(["orders"]);
    const stored = JSON.parse(localStorage.getItem(PINNED_KEY)!);
    expect(stored).toHaveLength(2);
    expect(stored[1]).toMatchObject({ configId: "r", connectionName: "Shop", dbName: "shop", tableName: "orders", dbType: "postgresql" });
    await choose("Unpin Table");
    expect(one("[data-testid=pinned-section]")).toBeNull();
    expect(JSON.parse(localStorage.getItem(PINNED_KEY)!)).toHaveLength(1);
  });

  it("opens preview and permanent tabs and quoted templates; Edit Table hands over the native id", async () => {
    await render(props());
    const row = one('[data-table="orders"]');
    await fire(row, "click");
    await fire(row, "dblclick");
    await fire(row, "contextmenu");
    await choose("Select 100 rows");
    await fire(row, "contextmenu");
    await choose("Edit Table");
    await fire(one("[data-testid=database-row]"), "contextmenu");
    await choose("Refresh Tables");
    expect(calls).toEqual([
      ["openTableTab", "r", "shop", "orders", true],
      ["openTableTab", "r", "shop", "orders", false],
      ["openQueryTab", "r", "shop", 'SELECT * FROM "public"."orders" LIMIT 100;'],
      ["onEditTable", { connectionId: "native-1", dbType: "postgresql", database: "shop", tableName: "orders" }],
      ["refreshTables", "r", "shop"],
    ]);
  });

  it("pulses a located row for 2800 ms after the latest request, and not while the section is closed", async () => {
    vi.useFakeTimers();
    const locate = (nonce: number): LocateTarget => ({ configId: "r", dbName: "shop", tableName: "items", nonce });
    const pulsing = () => one('[data-table="items"]').classList.contains("animate-locate-pulse");
    await render(props({ locateTarget: locate(1) }));
    expect(pulsing()).toBe(true);
    act(() => vi.advanceTimersByTime(2000));
    await render(props({ locateTarget: locate(2) }));
    act(() => vi.advanceTimersByTime(LOCATE_PULSE_MS - 1));
    expect(pulsing()).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(pulsing()).toBe(false);
    await fire(one("[data-testid=structure-header]"), "click");
    await render(props({ locateTarget: locate(3) }));
    expect(one('[data-table="items"]')).toBeNull();
  });

  it("shows a database's load error, and MQTT topics sorted with their own expansion", async () => {
    await render(props({ activeConnections: new Map([["r", entry({ dbTables: new Map(), dbErrors: new Map([["shop", "permission denied"]]) })]]) }));
    expect(one("[data-testid=database-error]").textContent).toBe("⚠ permission denied");

    const mqtt = { ...record, id: "m", db_type: "mqtt" };
    const msg = { payload: "", qos: 0, retain: false, timestampMs: 0 };
    let tree = createTopicNode("", "");
    const waiting = props({ savedConnections: [mqtt], activeDataSourceId: "m", activeConnections: new Map([["m", { ...entry(), config: mqtt, databases: [], mqttRoot: tree }]]) });
    await render(waiting);
    expect(one("[data-testid=topics-waiting]").textContent).toBe("Waiting for messages…");
    for (const t of ["zeta/x", "alpha", "alpha"]) tree = insertTopicMessage(tree, t, msg);
    await render({ ...waiting, activeConnections: new Map([["m", { ...entry(), config: mqtt, databases: [], mqttRoot: tree }]]) });
    expect(all("[data-testid=topic-row]").map((r) => r.dataset.topic)).toEqual(["alpha", "zeta"]);
    expect(one("[data-testid=structure-count]").textContent).toBe("2");
    await fire(one('[data-topic="zeta"]'), "click");
    expect(one('[data-topic="zeta/x"]')).toBeNull();
    await fire(one('[data-topic="zeta"] [data-testid=topic-expand]'), "click");
    expect(one('[data-topic="zeta/x"]')).not.toBeNull();
    expect(calls).toEqual([["openMqttTopicTab", "m", "zeta"]]);
  });
});
