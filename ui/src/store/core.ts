// What every slice of the store shares: the state, its one way of changing,
// the native side, and the immutable-update helpers.
import { v4 as uuidv4 } from "uuid";
import type { EventCallback, UnlistenFn } from "../ipc";
import type {
  ActiveConnection,
  ConnectionConfig,
  LocateTarget,
  QueryLogEntry,
  Tab,
} from "../model/types";

// Page size and infinite scroll of a table tab. They live for the page's life
// only (a reload starts every tab again at 100 rows with paging).
export interface TabViewOptions {
  pageSize: number;
  infiniteScroll: boolean;
}

export const DEMO_ID = "dovra-demo";

export const DEFAULT_VIEW_OPTIONS: TabViewOptions = { pageSize: 100, infiniteScroll: false };

// Records of the stored session whose reconnect failed at start, with their
// tabs: they stay in the stored session, so the next start tries them again
// and a query's text is never lost to a server that was down.
export interface Unrestored {
  ids: readonly string[];
  tabs: readonly Tab[];
}

export interface AppState {
  savedConnections: readonly ConnectionConfig[];
  activeConnections: ReadonlyMap<string, ActiveConnection>;
  tabs: readonly Tab[];
  activeTabId: string | null;
  activeDataSourceId: string | null;
  locateTarget: LocateTarget | null;
  queryLogs: readonly QueryLogEntry[];
  lastTabByDataSource: ReadonlyMap<string, string>;
  // The text of the last failed save of the saved list, until dismissed or a
  // later save succeeds.
  saveError: string | null;
  // Why the saved list could not be read whole at start, until dismissed.
  loadError: string | null;
  restoring: boolean;
  unrestored: Unrestored;
  // Per-tab state that outlives the tab's body, which is made anew when the
  // tab moves into or out of the split pane.
  tabViewOptions: ReadonlyMap<string, TabViewOptions>;
  openTransactions: ReadonlyMap<string, string>;
}

export interface StoreDeps {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn>;
  storage?: Storage | null;
  // The answer of a "load_connections" the page asked for before it first
  // rendered; the first restore uses it instead of asking again.
  savedConnections?: Promise<unknown>;
  newId?: () => string;
  now?: () => number;
  console?: Pick<Console, "error">;
}

export const initialState: AppState = {
  savedConnections: [],
  activeConnections: new Map(),
  tabs: [],
  activeTabId: null,
  activeDataSourceId: null,
  locateTarget: null,
  queryLogs: [],
  lastTabByDataSource: new Map(),
  saveError: null,
  loadError: null,
  restoring: true,
  unrestored: { ids: [], tabs: [] },
  tabViewOptions: new Map(),
  openTransactions: new Map(),
};

export type StateChange = Partial<AppState> | ((s: AppState) => Partial<AppState> | null);

export interface StoreCore {
  deps: StoreDeps;
  newId: () => string;
  now: () => number;
  log: Pick<Console, "error">;
  storage: Storage | null;
  getState(): AppState;
  // The state as it stands, without running beforeAccess: for the MQTT feed's
  // look-up of each arriving message, which must not file the backlog.
  peekState(): AppState;
  set(change: StateChange): void;
  // Replaces the state without telling anyone or writing the session; the
  // caller tells subscribers itself (the MQTT feed does so in batches).
  replaceQuietly(next: AppState): void;
  notify(): void;
  // Runs before every read or change of the state (the MQTT feed files its
  // backlog there).
  beforeAccess: (() => void) | null;
  // Applies `change` to the entry of `recordId` only while it is still the
  // connection `connectionId` that the operation started on.
  updateEntry(recordId: string, connectionId: string, change: (e: ActiveConnection) => ActiveConnection): void;
  // An answer for a record that was closed (or reopened) while it ran is
  // dropped: true while the record is still open on this connection.
  stillOpen(recordId: string, connectionId: string): boolean;
}

export function withAdded<T>(set: ReadonlySet<T>, v: T): Set<T> {
  const s = new Set(set);
  s.add(v);
  return s;
}
export function withRemoved<T>(set: ReadonlySet<T>, v: T): Set<T> {
  const s = new Set(set);
  s.delete(v);
  return s;
}
export function withSet<K, V>(m: ReadonlyMap<K, V>, k: K, v: V): Map<K, V> {
  const n = new Map(m);
  n.set(k, v);
  return n;
}
export function withDeleted<K, V>(m: ReadonlyMap<K, V>, k: K): Map<K, V> {
  const n = new Map(m);
  n.delete(k);
  return n;
}

export function newEntry(connectionId: string, config: ConnectionConfig, databases: readonly string[]): ActiveConnection {
  return {
    connectionId,
    config,
    databases,
    expandedDbs: new Set(),
    dbTables: new Map(),
    expandedTables: new Set(),
    dbColumns: new Map(),
    dbErrors: new Map(),
  };
}

export function createCore(
  deps: StoreDeps,
  onChange: (prev: AppState, next: AppState) => void,
): StoreCore & { subscribe(fn: () => void): () => void } {
  let state: AppState = initialState;
  const subscribers = new Set<() => void>();
  const core: StoreCore & { subscribe(fn: () => void): () => void } = {
    deps,
    newId: deps.newId ?? (() => uuidv4()),
    now: deps.now ?? (() => Date.now()),
    log: deps.console ?? console,
    storage: deps.storage === undefined ? safeLocalStorage() : deps.storage,
    beforeAccess: null,
    getState() {
      core.beforeAccess?.();
      return state;
    },
    peekState() {
      return state;
    },
    set(change) {
      core.beforeAccess?.();
      const patch = typeof change === "function" ? change(state) : change;
      if (!patch) return;
      const prev = state;
      state = { ...state, ...patch };
      onChange(prev, state);
      core.notify();
    },
    replaceQuietly(next) {
      state = next;
    },
    notify() {
      for (const fn of [...subscribers]) fn();
    },
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    updateEntry(recordId, connectionId, change) {
      core.set((s) => {
        const e = s.activeConnections.get(recordId);
        if (!e || e.connectionId !== connectionId) return null;
        return { activeConnections: withSet(s.activeConnections, recordId, change(e)) };
      });
    },
    stillOpen(recordId, connectionId) {
      return state.activeConnections.get(recordId)?.connectionId === connectionId;
    },
  };
  return core;
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
