import type { Tab } from "../model/types";

// The tab part of the store's state. Every operation answers a new value and
// never changes the one it was given.
export interface TabState {
  tabs: readonly Tab[];
  activeTabId: string | null;
  activeDataSourceId: string | null;
  lastTabByDataSource: ReadonlyMap<string, string>;
}

function remember(m: ReadonlyMap<string, string>, recordId: string, tabId: string | null) {
  const next = new Map(m);
  if (tabId === null) next.delete(recordId);
  else next.set(recordId, tabId);
  return next;
}

function activate(s: TabState, tabs: readonly Tab[], tab: Tab): TabState {
  return {
    tabs,
    activeTabId: tab.id,
    activeDataSourceId: tab.connectionId,
    lastTabByDataSource: remember(s.lastTabByDataSource, tab.connectionId, tab.id),
  };
}

export const tableTabId = (recordId: string, database: string, table: string) =>
  `${recordId}:${database}:${table}`;
export const topicTabId = (recordId: string, topic: string) => `${recordId}:mqtt:${topic}`;

// At most one preview tab in the whole page: a new preview takes the old
// one's place.
export function openTableTab(s: TabState, recordId: string, database: string, table: string, preview = false): TabState {
  const id = tableTabId(recordId, database, table);
  const existing = s.tabs.find((t) => t.id === id);
  if (existing) {
    if (!preview && existing.preview) {
      const promoted = { ...existing, preview: false };
      return activate(s, s.tabs.map((t) => (t.id === id ? promoted : t)), promoted);
    }
    return activate(s, s.tabs, existing);
  }
  const tab: Tab = { id, title: table, type: "table", connectionId: recordId, database, table, preview };
  const previewIndex = preview ? s.tabs.findIndex((t) => t.preview) : -1;
  const tabs =
    previewIndex >= 0 ? s.tabs.map((t, i) => (i === previewIndex ? tab : t)) : [...s.tabs, tab];
  return activate(s, tabs, tab);
}

export function promoteTab(s: TabState, tabId: string): TabState {
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab || !tab.preview) return s;
  return { ...s, tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, preview: false } : t)) };
}

export function openQueryTab(s: TabState, id: string, recordId: string, database: string, text = ""): TabState {
  const tab: Tab = { id, title: "Query", type: "query", connectionId: recordId, database, query: text };
  return activate(s, [...s.tabs, tab], tab);
}

export function openMqttTopicTab(s: TabState, recordId: string, topic: string): TabState {
  const id = topicTabId(recordId, topic);
  const existing = s.tabs.find((t) => t.id === id);
  if (existing) return activate(s, s.tabs, existing);
  const tab: Tab = {
    id,
    title: topic === "" ? "/" : topic,
    type: "mqtt-topic",
    connectionId: recordId,
    database: "",
    topic,
  };
  return activate(s, [...s.tabs, tab], tab);
}

export function selectTab(s: TabState, tabId: string): TabState {
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab) return { ...s, activeTabId: tabId };
  return activate(s, s.tabs, tab);
}

export function selectDataSource(s: TabState, recordId: string): TabState {
  const own = s.tabs.filter((t) => t.connectionId === recordId);
  const remembered = s.lastTabByDataSource.get(recordId);
  const tab = own.find((t) => t.id === remembered) ?? own[own.length - 1];
  return { ...s, activeDataSourceId: recordId, activeTabId: tab ? tab.id : null };
}

export function closeTab(s: TabState, tabId: string): TabState {
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab) return s;
  const record = tab.connectionId;
  const k = s.tabs.filter((t) => t.connectionId === record).findIndex((t) => t.id === tabId);
  const tabs = s.tabs.filter((t) => t.id !== tabId);
  const rest = tabs.filter((t) => t.connectionId === record);
  const successor = rest[k] ?? rest[rest.length - 1] ?? null;
  const next: TabState = {
    ...s,
    tabs,
    lastTabByDataSource: remember(s.lastTabByDataSource, record, successor ? successor.id : null),
  };
  if (s.activeTabId === tabId) next.activeTabId = successor ? successor.id : null;
  return next;
}

export function closeOtherTabs(s: TabState, keepId: string, recordId: string): TabState {
  const tabs = s.tabs.filter((t) => t.connectionId !== recordId || t.id === keepId);
  return {
    ...s,
    tabs,
    activeTabId: keepId,
    lastTabByDataSource: remember(s.lastTabByDataSource, recordId, keepId),
  };
}

export function reorderTabs(s: TabState, recordId: string, ids: readonly string[]): TabState {
  const others = s.tabs.filter((t) => t.connectionId !== recordId);
  const byId = new Map(s.tabs.filter((t) => t.connectionId === recordId).map((t) => [t.id, t]));
  const ordered: Tab[] = [];
  for (const id of ids) {
    const t = byId.get(id);
    if (t) {
      ordered.push(t);
      byId.delete(id);
    }
  }
  return { ...s, tabs: [...others, ...ordered] };
}

function updateTab(s: TabState, tabId: string, change: Partial<Tab>): TabState {
  if (!s.tabs.some((t) => t.id === tabId)) return s;
  return { ...s, tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, ...change } : t)) };
}

export const updateTabQuery = (s: TabState, tabId: string, query: string) => updateTab(s, tabId, { query });
export const updateTabDatabase = (s: TabState, tabId: string, database: string) =>
  updateTab(s, tabId, { database });
