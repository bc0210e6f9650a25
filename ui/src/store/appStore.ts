// The page's one state store. State is replaced, never changed in place, so
// views tell a change by identity. Decisions are taken on the state at an
// operation's start; what an operation learns after waiting for the native
// side is applied to the state current at that moment, and dropped when the
// record was closed (or closed and opened again) meanwhile.
import { createTableData } from "./tableData";
import { v4 as uuidv4 } from "uuid";
import type { EventCallback, UnlistenFn } from "../ipc";
import { createTopicNode, clearTopicMessages, decodePayloadBase64, insertTopicMessages, type TopicDelivery } from "../model/topicTree";
import { caseMapFor, fixIdentifierCase } from "../sql/identifierCase";
import * as T from "./tabs";
import { withCheckedTunnel, withClampedPorts } from "./records";
import { readSession, SESSION_KEY, sessionText } from "./session";
import type {
  ActiveConnection,
  ColumnInfo,
  ConnectionConfig,
  LocateTarget,
  MqttMessageEvent,
  QueryLogEntry,
  QueryResult,
  Tab,
  TableInfo,
} from "../model/types";

export const DEMO_ID = "dovra-demo";
export const MAX_LOG_ENTRIES = 500;
const COLUMN_SLICE = 8;
// Messages of a connection whose mqtt_connect has not answered yet wait here;
// the bound keeps a flood during a slow connect from growing without end.
const MAX_EARLY_MQTT_MESSAGES = 10000;
const MQTT_NOTIFY_INTERVAL_MS = 50;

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
  restoring: boolean;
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

export type LogInput = Omit<QueryLogEntry, "id" | "timestamp"> & Partial<Pick<QueryLogEntry, "id" | "timestamp">>;

const initialState: AppState = {
  savedConnections: [],
  activeConnections: new Map(),
  tabs: [],
  activeTabId: null,
  activeDataSourceId: null,
  locateTarget: null,
  queryLogs: [],
  lastTabByDataSource: new Map(),
  saveError: null,
  restoring: true,
};

function newEntry(connectionId: string, config: ConnectionConfig, databases: readonly string[]): ActiveConnection {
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

const tableKey = (database: string, table: string) => `${database}.${table}`;

function withAdded<T>(set: ReadonlySet<T>, v: T): Set<T> {
  const s = new Set(set);
  s.add(v);
  return s;
}
function withRemoved<T>(set: ReadonlySet<T>, v: T): Set<T> {
  const s = new Set(set);
  s.delete(v);
  return s;
}
function withSet<K, V>(m: ReadonlyMap<K, V>, k: K, v: V): Map<K, V> {
  const n = new Map(m);
  n.set(k, v);
  return n;
}
function withDeleted<K, V>(m: ReadonlyMap<K, V>, k: K): Map<K, V> {
  const n = new Map(m);
  n.delete(k);
  return n;
}

export function uniqueImportNames(
  saved: readonly ConnectionConfig[],
  imported: readonly ConnectionConfig[],
  newId: () => string,
): ConnectionConfig[] {
  const taken = new Set(saved.map((c) => c.name));
  return imported.map((record) => {
    const base = record.name ? record.name : "Imported connection";
    let candidate = base;
    for (let n = 2; taken.has(candidate); n++) candidate = `${base} (${n})`;
    taken.add(candidate);
    return { ...record, name: candidate, id: newId() };
  });
}

export type AppStore = ReturnType<typeof createAppStore>;

export function createAppStore(deps: StoreDeps) {
  const newId = deps.newId ?? (() => uuidv4());
  const now = deps.now ?? (() => Date.now());
  const log = deps.console ?? console;
  const storage = deps.storage === undefined ? safeLocalStorage() : deps.storage;

  const tableData = createTableData(deps.invoke);
  let state: AppState = initialState;
  const subscribers = new Set<() => void>();
  let lastSessionText: string | null = null;

  function getState(): AppState {
    fileMqttBacklog();
    return state;
  }

  function subscribe(fn: () => void): () => void {
    subscribers.add(fn);
    return () => subscribers.delete(fn);
  }

  function set(change: Partial<AppState> | ((s: AppState) => Partial<AppState> | null)): void {
    fileMqttBacklog();
    const patch = typeof change === "function" ? change(state) : change;
    if (!patch) return;
    const prev = state;
    state = { ...state, ...patch };
    if (
      !state.restoring &&
      (prev.tabs !== state.tabs ||
        prev.activeTabId !== state.activeTabId ||
        prev.activeConnections !== state.activeConnections)
    ) {
      writeSession();
    }
    for (const fn of [...subscribers]) fn();
  }

  function writeSession(): void {
    const text = sessionText(state);
    if (text === lastSessionText) return;
    lastSessionText = text;
    try {
      storage?.setItem(SESSION_KEY, text);
    } catch {
      // the session is a convenience; a full storage only loses it
    }
  }

  // Applies `change` to the entry of `recordId` only while it is still the
  // connection `connectionId` that the operation started on.
  function updateEntry(
    recordId: string,
    connectionId: string,
    change: (e: ActiveConnection) => ActiveConnection,
  ): void {
    set((s) => {
      const e = s.activeConnections.get(recordId);
      if (!e || e.connectionId !== connectionId) return null;
      return { activeConnections: withSet(s.activeConnections, recordId, change(e)) };
    });
  }

  // An answer for a record that was closed (or reopened) while it ran is
  // dropped: true while the record is still open on this connection.
  function stillOpen(recordId: string, connectionId: string): boolean {
    return state.activeConnections.get(recordId)?.connectionId === connectionId;
  }

  function tabState(s: AppState): T.TabState {
    return {
      tabs: s.tabs,
      activeTabId: s.activeTabId,
      activeDataSourceId: s.activeDataSourceId,
      lastTabByDataSource: s.lastTabByDataSource,
    };
  }
  function tabOp(op: (t: T.TabState) => T.TabState): void {
    set((s) => {
      const before = tabState(s);
      const after = op(before);
      return after === before ? null : after;
    });
  }

  // ---- saved records ----

  async function saveList(given: readonly ConnectionConfig[]): Promise<void> {
    const list = given.map(withClampedPorts);
    set({ savedConnections: list });
    try {
      await deps.invoke("save_connections", { connections: list });
      if (state.saveError !== null) set({ saveError: null });
    } catch (e) {
      log.error("saving the connections failed:", e);
      set({ saveError: String(e) });
    }
  }

  async function addConnection(record: ConnectionConfig): Promise<ConnectionConfig> {
    const stored = withClampedPorts(record.id ? record : { ...record, id: newId() });
    await saveList([...state.savedConnections, stored]);
    return stored;
  }

  async function updateConnection(record: ConnectionConfig): Promise<void> {
    await saveList(state.savedConnections.map((c) => (c.id === record.id ? record : c)));
  }

  async function deleteConnection(recordId: string): Promise<void> {
    await saveList(state.savedConnections.filter((c) => c.id !== recordId));
  }

  async function importConnections(records: readonly ConnectionConfig[]): Promise<ConnectionConfig[]> {
    const added = uniqueImportNames(state.savedConnections, records, newId).map((r) =>
      withClampedPorts(withCheckedTunnel(r)),
    );
    await saveList([...state.savedConnections, ...added]);
    return added;
  }

  // ---- MQTT events ----

  let mqttListener: Promise<void> | null = null;
  let stopMqttListener: UnlistenFn | null = null;
  let pendingMqttConnects = 0;
  let early: MqttMessageEvent[] = [];

  function delivery(ev: MqttMessageEvent): TopicDelivery {
    const message = {
      payload: decodePayloadBase64(ev.payload_base64),
      qos: ev.qos,
      retain: ev.retain,
      timestampMs: ev.timestamp_ms,
    };
    return { topic: ev.topic, message };
  }

  // Messages can arrive by the thousand a second. Each is taken at once into
  // a backlog that is filed into the trees before anyone reads or changes
  // the state, and at the latest when the script that delivered it ends; a
  // burst thus copies each tree node once instead of once a message.
  // Subscribers hear of new messages at most once per interval, so the views
  // draw batches instead of falling behind. The session does not hold topic
  // trees, so it is not written for them.
  let backlog: { recordId: string; connectionId: string; delivery: TopicDelivery }[] = [];
  let mqttNotify: ReturnType<typeof setTimeout> | null = null;
  function fileMqttBacklog(): void {
    if (backlog.length === 0) return;
    const byRecord = new Map<string, TopicDelivery[]>();
    for (const b of backlog) {
      const entry = state.activeConnections.get(b.recordId);
      if (entry?.connectionId !== b.connectionId || !entry.mqttRoot) continue;
      const deliveries = byRecord.get(b.recordId) ?? [];
      deliveries.push(b.delivery);
      byRecord.set(b.recordId, deliveries);
    }
    backlog = [];
    let connections = state.activeConnections;
    for (const [recordId, deliveries] of byRecord) {
      const entry = connections.get(recordId)!;
      connections = withSet(connections, recordId, { ...entry, mqttRoot: insertTopicMessages(entry.mqttRoot!, deliveries) });
    }
    if (connections === state.activeConnections) return;
    state = { ...state, activeConnections: connections };
    if (mqttNotify !== null) return;
    mqttNotify = setTimeout(() => {
      mqttNotify = null;
      for (const fn of [...subscribers]) fn();
    }, MQTT_NOTIFY_INTERVAL_MS);
  }

  function onMqttMessage(ev: MqttMessageEvent): void {
    if (!ev || typeof ev.connection_id !== "string") return;
    for (const [recordId, entry] of state.activeConnections) {
      if (entry.connectionId === ev.connection_id && entry.mqttRoot) {
        if (backlog.length === 0) queueMicrotask(fileMqttBacklog);
        backlog.push({ recordId, connectionId: ev.connection_id, delivery: delivery(ev) });
        return;
      }
    }
    // Possibly a connection whose mqtt_connect has not answered yet.
    if (pendingMqttConnects > 0) {
      early.push(ev);
      if (early.length > MAX_EARLY_MQTT_MESSAGES) early = early.slice(early.length - MAX_EARLY_MQTT_MESSAGES);
    }
  }

  // One listener for every MQTT connection, in place before the first
  // mqtt_connect is sent, so that no message the broker delivers at once is
  // lost while the page waits for the connection's id.
  function ensureMqttListener(): Promise<void> {
    if (!mqttListener) {
      mqttListener = deps
        .listen<MqttMessageEvent>("mqtt-message", (e) => onMqttMessage(e.payload))
        .then((off) => {
          stopMqttListener = off;
        });
      mqttListener.catch(() => {
        mqttListener = null;
      });
    }
    return mqttListener;
  }

  function mqttConnectEnded(): void {
    pendingMqttConnects -= 1;
    if (pendingMqttConnects === 0) early = [];
  }

  // ---- connections ----

  async function connectToDb(record: ConnectionConfig): Promise<string> {
    if (record.db_type === "mqtt") {
      const open = state.activeConnections.get(record.id);
      if (open) {
        set({ activeDataSourceId: record.id });
        return open.connectionId;
      }
      await ensureMqttListener();
      pendingMqttConnects += 1;
      try {
        const connectionId = await deps.invoke<string>("mqtt_connect", { config: record });
        const opened = state.activeConnections.get(record.id);
        if (opened) {
          // Opened by another call while this one waited: keep that connection.
          early = early.filter((ev) => ev.connection_id !== connectionId);
          closeUnused(connectionId, "mqtt_disconnect");
          set({ activeDataSourceId: record.id });
          return opened.connectionId;
        }
        const mine = early.filter((ev) => ev.connection_id === connectionId);
        early = early.filter((ev) => ev.connection_id !== connectionId);
        const entry: ActiveConnection = {
          ...newEntry(connectionId, record, []),
          mqttRoot: insertTopicMessages(createTopicNode("", ""), mine.map(delivery)),
        };
        set((s) => ({
          activeConnections: withSet(s.activeConnections, record.id, entry),
          activeDataSourceId: record.id,
        }));
        return connectionId;
      } finally {
        mqttConnectEnded();
      }
    }
    const open = state.activeConnections.get(record.id);
    if (open) {
      // A second connect would replace the entry and leave the first
      // connection open in the native side for the life of the process.
      set({ activeDataSourceId: record.id });
      return open.connectionId;
    }
    const connectionId = await deps.invoke<string>("connect", { config: record });
    let databases: string[];
    try {
      databases = await deps.invoke<string[]>("get_databases", { connectionId });
    } catch (e) {
      // Nothing holds this connection any more; an SSH tunnel would keep its
      // loopback port open to the database host.
      closeUnused(connectionId);
      throw e;
    }
    const opened = state.activeConnections.get(record.id);
    if (opened) {
      // Opened by another call while this one waited: keep that connection.
      closeUnused(connectionId);
      set({ activeDataSourceId: record.id });
      return opened.connectionId;
    }
    set((s) => ({
      activeConnections: withSet(s.activeConnections, record.id, newEntry(connectionId, record, databases)),
      activeDataSourceId: record.id,
    }));
    return connectionId;
  }

  function closeUnused(connectionId: string, cmd = "disconnect"): void {
    deps.invoke(cmd, { connectionId }).catch((err) => log.error(`${cmd} failed:`, err));
  }

  async function connectDemoDb(): Promise<void> {
    if (state.activeConnections.has(DEMO_ID)) {
      set({ activeDataSourceId: DEMO_ID });
      return;
    }
    const [connectionId, record] = await deps.invoke<[string, ConnectionConfig]>("connect_demo");
    let databases: string[];
    try {
      databases = await deps.invoke<string[]>("get_databases", { connectionId });
    } catch (e) {
      // The native side answers the open demo's id while one is open: that
      // one may be in use here already.
      if (state.activeConnections.get(record.id)?.connectionId !== connectionId) closeUnused(connectionId);
      throw e;
    }
    const opened = state.activeConnections.get(record.id);
    if (opened) {
      if (opened.connectionId !== connectionId) closeUnused(connectionId);
      set({ activeDataSourceId: record.id });
      return;
    }
    set((s) => ({
      savedConnections: s.savedConnections.some((c) => c.id === record.id)
        ? s.savedConnections
        : [...s.savedConnections, record],
      activeConnections: withSet(s.activeConnections, record.id, newEntry(connectionId, record, databases)),
      activeDataSourceId: record.id,
    }));
  }

  function disconnectFromDb(recordId: string): void {
    const entry = state.activeConnections.get(recordId);
    if (entry) {
      const cmd = entry.config.db_type === "mqtt" ? "mqtt_disconnect" : "disconnect";
      deps.invoke(cmd, { connectionId: entry.connectionId }).catch((e) => log.error(`${cmd} failed:`, e));
    }
    set((s) => {
      const activeConnections = entry ? withDeleted(s.activeConnections, recordId) : s.activeConnections;
      const tabs = s.tabs.filter((t) => t.connectionId !== recordId);
      const patch: Partial<AppState> = {
        activeConnections,
        tabs,
        lastTabByDataSource: withDeleted(s.lastTabByDataSource, recordId),
      };
      if (s.activeDataSourceId === recordId) {
        const next = activeConnections.keys().next();
        const nextId = next.done ? null : next.value;
        const own = nextId === null ? [] : tabs.filter((t) => t.connectionId === nextId);
        patch.activeDataSourceId = nextId;
        patch.activeTabId = own.length ? own[own.length - 1].id : null;
      }
      return patch;
    });
  }

  // ---- schema ----

  async function expandDatabase(recordId: string, database: string): Promise<void> {
    const entry = state.activeConnections.get(recordId);
    if (!entry) return;
    const cid = entry.connectionId;
    if (entry.expandedDbs.has(database)) {
      updateEntry(recordId, cid, (e) => ({ ...e, expandedDbs: withRemoved(e.expandedDbs, database) }));
      return;
    }
    if (entry.dbTables.has(database)) {
      updateEntry(recordId, cid, (e) => ({ ...e, expandedDbs: withAdded(e.expandedDbs, database) }));
      return;
    }
    await loadTablesAndExpand(recordId, cid, database);
  }

  // With `refresh`, the tables are fetched again and the columns loaded for
  // the old and new tables are forgotten, so a table created meanwhile shows.
  async function loadTablesAndExpand(recordId: string, cid: string, database: string, refresh = false): Promise<void> {
    const forget = (e: ActiveConnection, tables: readonly TableInfo[]) => {
      if (!refresh) return {};
      const keys = new Set([...(e.dbTables.get(database) ?? []), ...tables].map((t) => tableKey(database, t.name)));
      return {
        dbColumns: new Map([...e.dbColumns].filter(([k]) => !keys.has(k))),
        expandedTables: new Set([...e.expandedTables].filter((k) => !keys.has(k))),
      };
    };
    try {
      const tables = await deps.invoke<TableInfo[]>("get_tables", { connectionId: cid, database });
      updateEntry(recordId, cid, (e) => ({
        ...e,
        ...forget(e, tables),
        dbTables: withSet(e.dbTables, database, tables),
        dbErrors: withDeleted(e.dbErrors, database),
        expandedDbs: withAdded(e.expandedDbs, database),
      }));
    } catch (err) {
      updateEntry(recordId, cid, (e) => ({
        ...e,
        ...forget(e, []),
        dbTables: refresh ? withDeleted(e.dbTables, database) : e.dbTables,
        dbErrors: withSet(e.dbErrors, database, String(err)),
        expandedDbs: withAdded(e.expandedDbs, database),
      }));
    }
  }

  // "Refresh Tables": the database's tables are fetched again, whether they
  // were loaded before or not, and the node is shown expanded.
  async function refreshTables(recordId: string, database: string): Promise<void> {
    const entry = state.activeConnections.get(recordId);
    if (!entry) return;
    await loadTablesAndExpand(recordId, entry.connectionId, database, true);
  }

  async function expandTable(recordId: string, database: string, table: string): Promise<void> {
    const entry = state.activeConnections.get(recordId);
    if (!entry) return;
    const cid = entry.connectionId;
    const key = tableKey(database, table);
    if (entry.expandedTables.has(key)) {
      updateEntry(recordId, cid, (e) => ({ ...e, expandedTables: withRemoved(e.expandedTables, key) }));
      return;
    }
    if (entry.dbColumns.has(key)) {
      updateEntry(recordId, cid, (e) => ({ ...e, expandedTables: withAdded(e.expandedTables, key) }));
      return;
    }
    let columns: ColumnInfo[];
    try {
      columns = await deps.invoke<ColumnInfo[]>("get_columns", { connectionId: cid, database, table });
    } catch {
      return;
    }
    updateEntry(recordId, cid, (e) => ({
      ...e,
      dbColumns: withSet(e.dbColumns, key, columns),
      expandedTables: withAdded(e.expandedTables, key),
    }));
  }

  async function locateTable(recordId: string, database: string, table: string): Promise<void> {
    const entry = state.activeConnections.get(recordId);
    if (!entry) return;
    const cid = entry.connectionId;
    if (!entry.expandedDbs.has(database)) {
      if (entry.dbTables.has(database)) {
        updateEntry(recordId, cid, (e) => ({ ...e, expandedDbs: withAdded(e.expandedDbs, database) }));
      } else {
        await loadTablesAndExpand(recordId, cid, database);
        if (!stillOpen(recordId, cid)) return;
      }
    }
    set({ locateTarget: { configId: recordId, dbName: database, tableName: table, nonce: now() } });
  }

  async function loadSchemaForDb(recordId: string, database: string): Promise<void> {
    const entry = state.activeConnections.get(recordId);
    if (!entry || database === "") return;
    const cid = entry.connectionId;
    let tables = entry.dbTables.get(database);
    if (!tables) {
      const fetched = await deps.invoke<TableInfo[]>("get_tables", { connectionId: cid, database });
      tables = fetched;
      updateEntry(recordId, cid, (e) => ({
        ...e,
        dbTables: withSet(e.dbTables, database, fetched),
        dbErrors: withDeleted(e.dbErrors, database),
      }));
      if (!stillOpen(recordId, cid)) return;
    }
    const missing = tables.filter((t) => !entry.dbColumns.has(tableKey(database, t.name)));
    for (let i = 0; i < missing.length; i += COLUMN_SLICE) {
      const slice = missing.slice(i, i + COLUMN_SLICE);
      const answers = await Promise.allSettled(
        slice.map((t) => deps.invoke<ColumnInfo[]>("get_columns", { connectionId: cid, database, table: t.name })),
      );
      if (!stillOpen(recordId, cid)) return;
      updateEntry(recordId, cid, (e) => {
        const dbColumns = new Map(e.dbColumns);
        answers.forEach((a, j) => {
          if (a.status === "fulfilled") dbColumns.set(tableKey(database, slice[j].name), a.value);
        });
        return { ...e, dbColumns };
      });
    }
  }

  // ---- queries ----

  function openEntry(recordId: string): ActiveConnection {
    const entry = state.activeConnections.get(recordId);
    if (!entry) throw "Not connected";
    return entry;
  }

  async function executeQuery(recordId: string, database: string, text: string, queryId: string): Promise<QueryResult> {
    const entry = openEntry(recordId);
    const sent =
      entry.config.db_type === "postgresql" ? fixIdentifierCase(text, caseMapFor(entry, database)) : text;
    const base = { sql: sent, connectionName: entry.config.name, database };
    try {
      const result = await deps.invoke<QueryResult>("execute_query", {
        connectionId: entry.connectionId,
        database,
        query: sent,
        queryId,
      });
      addLog({
        ...base,
        status: "success",
        rowsAffected: result.row_count,
        executionTimeMs: result.execution_time_ms,
      });
      return result;
    } catch (e) {
      addLog({ ...base, status: "error", error: String(e) });
      throw e;
    }
  }

  async function cancelQuery(queryId: string): Promise<void> {
    try {
      await deps.invoke("cancel_query", { queryId });
    } catch (e) {
      log.error("cancel_query failed:", e);
    }
  }

  async function getPrimaryKeys(recordId: string, database: string, table: string): Promise<string[]> {
    const entry = state.activeConnections.get(recordId);
    if (!entry) return [];
    try {
      return await deps.invoke<string[]>("get_primary_keys", { connectionId: entry.connectionId, database, table });
    } catch {
      return [];
    }
  }

  async function mongoUpdateField(
    recordId: string,
    database: string,
    collection: string,
    idJson: string,
    field: string,
    valueJson: string,
  ): Promise<number | null> {
    const entry = openEntry(recordId);
    return tableData.mongoUpdateField(entry.connectionId, database, collection, idJson, field, valueJson);
  }

  async function mongoDeleteDocuments(
    recordId: string,
    database: string,
    collection: string,
    idJsons: readonly string[],
  ): Promise<number> {
    const entry = openEntry(recordId);
    return deps.invoke<number>("mongo_delete_documents", {
      connectionId: entry.connectionId,
      database,
      collection,
      idJsons,
    });
  }

  async function beginTransaction(recordId: string, database: string): Promise<string> {
    const entry = openEntry(recordId);
    return deps.invoke<string>("begin_transaction", { connectionId: entry.connectionId, database });
  }

  const executeInTransaction = (transactionId: string, query: string) =>
    deps.invoke<QueryResult>("execute_in_transaction", { transactionId, query });
  const commitTransaction = (transactionId: string) =>
    deps.invoke<QueryResult>("commit_transaction", { transactionId });
  const rollbackTransaction = (transactionId: string) =>
    deps.invoke<QueryResult>("rollback_transaction", { transactionId });

  async function publishMqtt(connectionId: string, topic: string, payload: string, qos = 0, retain = false) {
    await deps.invoke("mqtt_publish", { connectionId, topic, payload, qos, retain });
  }

  function clearMqttTopicHistory(recordId: string, topic: string): void {
    fileMqttBacklog();
    const entry = state.activeConnections.get(recordId);
    if (!entry?.mqttRoot) return;
    const root = clearTopicMessages(entry.mqttRoot, topic);
    if (root === entry.mqttRoot) return;
    updateEntry(recordId, entry.connectionId, (e) => (e.mqttRoot ? { ...e, mqttRoot: clearTopicMessages(e.mqttRoot, topic) } : e));
  }

  function addLog(input: LogInput): void {
    const entry: QueryLogEntry = { ...input, id: newId(), timestamp: new Date(now()) };
    set((s) => ({ queryLogs: [entry, ...s.queryLogs].slice(0, MAX_LOG_ENTRIES) }));
  }

  // ---- session ----

  let earlySavedConnections = deps.savedConnections;

  async function restoreSession(): Promise<void> {
    let saved: ConnectionConfig[] = [];
    const asked = earlySavedConnections ?? deps.invoke<ConnectionConfig[]>("load_connections");
    earlySavedConnections = undefined;
    try {
      const answer = await asked;
      if (Array.isArray(answer)) saved = answer;
    } catch {
      // no saved list: start empty
    }
    set({ savedConnections: saved });
    let text: string | null = null;
    try {
      text = storage?.getItem(SESSION_KEY) ?? null;
    } catch {
      text = null;
    }
    const session = readSession(text);
    if (session) {
      const reopened = new Set<string>();
      await Promise.all(
        session.activeConnectionIds.map(async (id) => {
          const record = saved.find((c) => c.id === id);
          if (!record) return;
          try {
            await connectToDb(record);
            reopened.add(id);
          } catch {
            // a record that does not reopen loses its tabs
          }
        }),
      );
      // A record the user closed while other reconnects ran keeps no tabs.
      const kept = session.tabs.filter(
        (t) => t && reopened.has(t.connectionId) && state.activeConnections.has(t.connectionId),
      );
      if (kept.length > 0) {
        // The restore's own last change is the first one written.
        // Tabs the user opened while the reconnects ran stay, after the
        // restored ones; a preview tab opened meanwhile replaces a stored one.
        set((s) => {
          const keptIds = new Set(kept.map((t) => t.id));
          const opened = s.tabs.filter((t) => !keptIds.has(t.id));
          const newPreview = opened.some((t) => t.preview);
          const tabs = [...kept.filter((t) => !(newPreview && t.preview)), ...opened];
          const active = tabs.find((t) => t.id === session.activeTabId) ?? tabs[0];
          return { tabs, activeTabId: active.id, activeDataSourceId: active.connectionId, restoring: false };
        });
        return;
      }
    }
    set({ restoring: false });
  }

  function dispose(): void {
    stopMqttListener?.();
    stopMqttListener = null;
    mqttListener = null;
  }

  return {
    getState,
    subscribe,
    tableData,
    dispose,
    restoreSession,
    setSavedConnections: (list: readonly ConnectionConfig[]) => set({ savedConnections: list }),
    setTabs: (tabs: readonly Tab[]) => set({ tabs }),
    setActiveTabId: (id: string | null) => set({ activeTabId: id }),
    setActiveDataSourceId: (id: string | null) => set({ activeDataSourceId: id }),
    dismissSaveError: () => set({ saveError: null }),
    addConnection,
    updateConnection,
    deleteConnection,
    importConnections,
    connectToDb,
    connectDemoDb,
    disconnectFromDb,
    expandDatabase,
    expandTable,
    refreshTables,
    locateTable,
    loadSchemaForDb,
    executeQuery,
    cancelQuery,
    getPrimaryKeys,
    mongoUpdateField,
    mongoDeleteDocuments,
    beginTransaction,
    executeInTransaction,
    commitTransaction,
    rollbackTransaction,
    publishMqtt,
    clearMqttTopicHistory,
    addLog,
    clearLogs: () => set({ queryLogs: [] }),
    openTableTab: (recordId: string, database: string, table: string, preview = false) =>
      tabOp((t) => T.openTableTab(t, recordId, database, table, preview)),
    promoteTab: (tabId: string) => tabOp((t) => T.promoteTab(t, tabId)),
    openQueryTab: (recordId: string, database: string, text = "") =>
      tabOp((t) => T.openQueryTab(t, newId(), recordId, database, text)),
    openMqttTopicTab: (recordId: string, topic: string) => tabOp((t) => T.openMqttTopicTab(t, recordId, topic)),
    selectTab: (tabId: string) => tabOp((t) => T.selectTab(t, tabId)),
    selectDataSource: (recordId: string) => tabOp((t) => T.selectDataSource(t, recordId)),
    closeTab: (tabId: string) => tabOp((t) => T.closeTab(t, tabId)),
    closeOtherTabs: (keepId: string, recordId: string) => tabOp((t) => T.closeOtherTabs(t, keepId, recordId)),
    reorderTabs: (recordId: string, ids: readonly string[]) => tabOp((t) => T.reorderTabs(t, recordId, ids)),
    updateTabQuery: (tabId: string, text: string) => tabOp((t) => T.updateTabQuery(t, tabId, text)),
    updateTabDatabase: (tabId: string, database: string) => tabOp((t) => T.updateTabDatabase(t, tabId, database)),
  };
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
