// The tab operations of the store, and the per-tab state that outlives a
// tab's body (its view options, its open transaction).
import type { Tab } from "../model/types";
import { DEFAULT_VIEW_OPTIONS, withDeleted, withSet, type AppState, type StoreCore, type TabViewOptions } from "./core";
import * as T from "./tabs";

function tabState(s: AppState): T.TabState {
  return {
    tabs: s.tabs,
    activeTabId: s.activeTabId,
    activeDataSourceId: s.activeDataSourceId,
    lastTabByDataSource: s.lastTabByDataSource,
  };
}

export const viewOptionsOf = (s: AppState, tabId: string): TabViewOptions => s.tabViewOptions.get(tabId) ?? DEFAULT_VIEW_OPTIONS;

export function createTabActions(core: StoreCore) {
  function tabOp(op: (t: T.TabState) => T.TabState): void {
    core.set((s) => {
      const before = tabState(s);
      const after = op(before);
      return after === before ? null : after;
    });
  }

  return {
    setTabs: (tabs: readonly Tab[]) => core.set({ tabs }),
    setActiveTabId: (id: string | null) => core.set({ activeTabId: id }),
    setActiveDataSourceId: (id: string | null) => core.set({ activeDataSourceId: id }),
    openTableTab: (recordId: string, database: string, table: string, preview = false) =>
      tabOp((t) => T.openTableTab(t, recordId, database, table, preview)),
    promoteTab: (tabId: string) => tabOp((t) => T.promoteTab(t, tabId)),
    openQueryTab: (recordId: string, database: string, text = "") =>
      tabOp((t) => T.openQueryTab(t, core.newId(), recordId, database, text)),
    // "New query": on the active data source (else the first open one), on
    // the active tab's database when that tab is the source's, else on the
    // source's first database.
    openQueryTabHere: () =>
      tabOp((t) => {
        const { activeConnections } = core.getState();
        let recordId = t.activeDataSourceId && activeConnections.has(t.activeDataSourceId) ? t.activeDataSourceId : null;
        if (recordId === null) {
          const first = activeConnections.keys().next();
          if (first.done) return t;
          recordId = first.value;
        }
        const entry = activeConnections.get(recordId)!;
        const activeTab = t.tabs.find((x) => x.id === t.activeTabId);
        const database = activeTab && activeTab.connectionId === recordId ? activeTab.database : (entry.databases[0] ?? "");
        return T.openQueryTab(t, core.newId(), recordId, database);
      }),
    openMqttTopicTab: (recordId: string, topic: string) => tabOp((t) => T.openMqttTopicTab(t, recordId, topic)),
    selectTab: (tabId: string) => tabOp((t) => T.selectTab(t, tabId)),
    selectDataSource: (recordId: string) => tabOp((t) => T.selectDataSource(t, recordId)),
    closeTab: (tabId: string) => tabOp((t) => T.closeTab(t, tabId)),
    closeOtherTabs: (keepId: string, recordId: string) => tabOp((t) => T.closeOtherTabs(t, keepId, recordId)),
    reorderTabs: (recordId: string, ids: readonly string[]) => tabOp((t) => T.reorderTabs(t, recordId, ids)),
    updateTabQuery: (tabId: string, text: string) => tabOp((t) => T.updateTabQuery(t, tabId, text)),
    updateTabDatabase: (tabId: string, database: string) => tabOp((t) => T.updateTabDatabase(t, tabId, database)),
    // For the page's life only: a reload starts every table tab again at 100
    // rows with paging.
    updateViewOptions: (tabId: string, change: Partial<TabViewOptions>) =>
      core.set((s) => ({ tabViewOptions: withSet(s.tabViewOptions, tabId, { ...viewOptionsOf(s, tabId), ...change }) })),
    // The transaction a query tab has open, so that a body made again for the
    // same tab goes on with it.
    setOpenTransaction: (tabId: string, transactionId: string | null) =>
      core.set((s) => {
        if ((s.openTransactions.get(tabId) ?? null) === transactionId) return null;
        return {
          openTransactions:
            transactionId === null ? withDeleted(s.openTransactions, tabId) : withSet(s.openTransactions, tabId, transactionId),
        };
      }),
  };
}
