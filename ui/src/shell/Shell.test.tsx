import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createAppStore } from "../store/appStore";
import { FakeBridge, flush } from "../testing/fakeBridge";
import { AppStoreContext } from "../store/useAppStore";
import { useMount } from "../testing/mount";
import Shell from "./Shell";

const view = useMount();
let bridge: FakeBridge;

async function mount() {
  const store = createAppStore({ invoke: bridge.invoke as never, listen: bridge.listen, storage: localStorage });
  await act(async () => {
    view.root.render(
      <AppStoreContext.Provider value={store}>
        <Shell />
      </AppStoreContext.Provider>,
    );
    await flush();
  });
  return store;
}

const byTestId = (id: string) => view.host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
const click = async (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent("click", { bubbles: true })));

beforeEach(() => {
  localStorage.clear();
  bridge = new FakeBridge().on("load_connections", () => []).on("save_connections", () => {
    throw "Failed to write connections: read-only file system";
  });
});

describe("the shell", () => {
  it("starts with the placeholder, restores the saved list and stores {} as settings", async () => {
    await mount();
    expect(bridge.commands()).toEqual(["load_connections"]);
    expect(byTestId("placeholder")!.textContent).toContain("No tab open");
    expect(byTestId("placeholder")!.textContent).toContain("Connect to a database and open a table or start a new query");
    expect(byTestId("sidebar")!.style.width).toBe("260px");
    expect(localStorage.getItem("dovra-settings")).toBe("{}");
    expect(document.documentElement.getAttribute("data-theme")).toBe("charcoal");
  });

  it("the settings dialog applies a theme and a font size at once", async () => {
    await mount();
    await click(byTestId("rail-settings")!);
    await click(view.host.querySelector('[data-theme-value="light"]')!);
    await click(view.host.querySelector('[data-font-size="lg"]')!);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(document.documentElement.style.fontSize).toBe("16px");
    expect(JSON.parse(localStorage.getItem("dovra-settings")!)).toEqual({ theme: "light", fontSize: "lg" });
    expect(view.host.querySelector('[data-theme-value="light"]')!.getAttribute("aria-pressed")).toBe("true");
  });

  it("shows a failed save of the connections as text, never as markup", async () => {
    bridge.on("save_connections", () => {
      throw "<img src=x onerror=alert(1)>";
    });
    const store = await mount();
    await act(async () => {
      await store.addConnection({ id: "a", name: "<b>x</b>", db_type: "sqlite", host: "", port: 0, username: "", password: "", database: "" });
    });
    expect(byTestId("save-error")!.firstElementChild!.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(view.host.querySelector("img")).toBeNull();
  });

  it("keeps every tab's body mounted and shows only the active one", async () => {
    bridge.on("connect", () => "n1").on("get_databases", () => ["main"]);
    const store = await mount();
    await act(async () => {
      await store.connectToDb({ id: "a", name: "A", db_type: "sqlite", host: "", port: 0, username: "", password: "", database: "" });
      store.openTableTab("a", "main", "orders");
      store.openTableTab("a", "main", "<script>t</script>", true);
    });
    const bodies = [...view.host.querySelectorAll('[data-testid="tab-body"]')] as HTMLElement[];
    expect(bodies).toHaveLength(2);
    expect(bodies.map((b) => b.parentElement!.style.display)).toEqual(["none", ""]);
    expect(view.host.querySelectorAll('[data-testid="tab"]')).toHaveLength(2);
    expect(view.host.querySelector("script")).toBeNull();
  });

  it("a tab moved into the split pane and back keeps its body, and with it its result", async () => {
    bridge.on("connect", () => "n1").on("get_databases", () => ["main"]);
    const store = await mount();
    await act(async () => {
      await store.connectToDb({ id: "a", name: "A", db_type: "sqlite", host: "", port: 0, username: "", password: "", database: "" });
      store.openTableTab("a", "main", "orders");
      store.openQueryTab("a", "main");
    });
    const tableTab = store.getState().tabs[0];
    const body = () => view.host.querySelector('[data-testid="tab-body"]') as HTMLElement;
    const before = body();
    before.dataset.mark = "same body";
    await act(async () => void view.host.querySelector(`[data-tab-id="${tableTab.id}"]`)!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    await click([...view.host.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === "Open in Split View")!);
    expect(byTestId("split-pane")!.contains(before)).toBe(true);
    expect(body()).toBe(before);
    await click(view.host.querySelector('[title="Close split view"]')!);
    expect(byTestId("split-pane")).toBeNull();
    expect(body()).toBe(before);
    expect(before.dataset.mark).toBe("same body");
  });

  // Two bodies of one connection, each on its own database: every call of a
  // body goes to the database of its own tab, whichever tab was opened last.
  it.each([
    ["the first tab opened", 0],
    ["the second tab opened", 1],
  ])("two query tabs of one record on two databases: %s runs and begins its transaction in its own", async (_, which) => {
    bridge
      .on("connect", () => "n1")
      .on("get_databases", () => ["one", "two"])
      .on("get_tables", () => [])
      .on("execute_query", () => ({ columns: ["n"], rows: [[1]], row_count: 1, execution_time_ms: 1 }))
      .on("begin_transaction", (a) => `tx-${a.database as string}`);
    const store = await mount();
    await act(async () => {
      await store.connectToDb({ id: "a", name: "A", db_type: "postgresql", host: "h", port: 5432, username: "u", password: "", database: "one" });
      store.openQueryTab("a", "one", "SELECT 1");
      store.openQueryTab("a", "two", "SELECT 2");
      await flush();
    });
    const tab = store.getState().tabs[which];
    await act(async () => {
      store.selectTab(tab.id);
      await flush();
    });
    // The bodies are loaded lazily, and slowly on a loaded machine.
    const shown = await vi.waitFor(async () => {
      await act(flush);
      const body = [...view.host.querySelectorAll('[data-testid="query-tab"]')].find(
        (b) => (b.parentElement as HTMLElement).style.display !== "none",
      );
      if (!body) throw new Error("no query tab body shown");
      return body;
    }, { timeout: 15000, interval: 50 });
    await click(shown.querySelector('[data-testid="run-query"]')!);
    await click(shown.querySelector('[data-testid="txn-begin"]')!);
    const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args.database);
    expect(sent("execute_query")).toEqual([tab.database]);
    expect(sent("begin_transaction")).toEqual([tab.database]);
    expect(store.getState().openTransactions.get(tab.id)).toBe(`tx-${tab.database}`);
  }, 30000);

  it("shows a tab in the split pane until it is activated or closed", async () => {
    bridge.on("connect", () => "n1").on("get_databases", () => ["main"]);
    const store = await mount();
    await act(async () => {
      await store.connectToDb({ id: "a", name: "A", db_type: "sqlite", host: "", port: 0, username: "", password: "", database: "" });
      store.openQueryTab("a", "main");
      store.openTableTab("a", "main", "orders");
    });
    const [queryTab] = store.getState().tabs;
    const tabEl = () => view.host.querySelector(`[data-tab-id="${queryTab.id}"]`)!;
    await act(async () => void tabEl().dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
    const item = [...view.host.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === "Open in Split View")!;
    await click(item);
    expect(byTestId("split-pane")!.textContent).toContain("Query");
    await act(async () => store.selectTab(queryTab.id));
    expect(byTestId("split-pane")).toBeNull();
  });
});
