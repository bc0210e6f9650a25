// Opening and closing saved records.
import type { ActiveConnection, ConnectionConfig } from "../model/types";
import { DEMO_ID, newEntry, withDeleted, withSet, type AppState, type StoreCore } from "./core";
import type { MqttFeed } from "./mqttFeed";

export function createConnections(core: StoreCore, mqtt: MqttFeed) {
  const { deps, log } = core;
  const state = () => core.getState();

  function closeUnused(connectionId: string, cmd = "disconnect"): void {
    deps.invoke(cmd, { connectionId }).catch((err) => log.error(`${cmd} failed:`, err));
  }

  // The record becomes open and active. A record whose reconnect failed at
  // start gets the tabs it had back.
  function opened(record: ConnectionConfig, entry: ActiveConnection): void {
    core.set((s) => {
      const patch: Partial<AppState> = {
        activeConnections: withSet(s.activeConnections, record.id, entry),
        activeDataSourceId: record.id,
      };
      if (!s.unrestored.ids.includes(record.id)) return patch;
      const back = s.unrestored.tabs.filter((t) => t.connectionId === record.id);
      patch.unrestored = {
        ids: s.unrestored.ids.filter((id) => id !== record.id),
        tabs: s.unrestored.tabs.filter((t) => t.connectionId !== record.id),
      };
      if (back.length > 0) {
        patch.tabs = [...s.tabs, ...back];
        patch.activeTabId = back[back.length - 1].id;
      }
      return patch;
    });
  }

  async function connectToDb(record: ConnectionConfig): Promise<string> {
    const open = state().activeConnections.get(record.id);
    if (open) {
      // A second connect would replace the entry and leave the first
      // connection open in the native side for the life of the process.
      core.set({ activeDataSourceId: record.id });
      return open.connectionId;
    }
    if (record.db_type === "mqtt") {
      return mqtt.connecting(async (firstTree) => {
        const connectionId = await deps.invoke<string>("mqtt_connect", { config: record });
        const tree = firstTree(connectionId);
        const already = state().activeConnections.get(record.id);
        if (already) {
          // Opened by another call while this one waited: keep that connection.
          closeUnused(connectionId, "mqtt_disconnect");
          core.set({ activeDataSourceId: record.id });
          return already.connectionId;
        }
        opened(record, { ...newEntry(connectionId, record, []), mqttRoot: tree });
        return connectionId;
      });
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
    const already = state().activeConnections.get(record.id);
    if (already) {
      // Opened by another call while this one waited: keep that connection.
      closeUnused(connectionId);
      core.set({ activeDataSourceId: record.id });
      return already.connectionId;
    }
    opened(record, newEntry(connectionId, record, databases));
    return connectionId;
  }

  async function connectDemoDb(): Promise<void> {
    if (state().activeConnections.has(DEMO_ID)) {
      core.set({ activeDataSourceId: DEMO_ID });
      return;
    }
    const [connectionId, record] = await deps.invoke<[string, ConnectionConfig]>("connect_demo");
    let databases: string[];
    try {
      databases = await deps.invoke<string[]>("get_databases", { connectionId });
    } catch (e) {
      // The native side answers the open demo's id while one is open: that
      // one may be in use here already.
      if (state().activeConnections.get(record.id)?.connectionId !== connectionId) closeUnused(connectionId);
      throw e;
    }
    const already = state().activeConnections.get(record.id);
    if (already) {
      if (already.connectionId !== connectionId) closeUnused(connectionId);
      core.set({ activeDataSourceId: record.id });
      return;
    }
    core.set((s) => ({
      savedConnections: s.savedConnections.some((c) => c.id === record.id)
        ? s.savedConnections
        : [...s.savedConnections, record],
      activeConnections: withSet(s.activeConnections, record.id, newEntry(connectionId, record, databases)),
      activeDataSourceId: record.id,
    }));
  }

  function disconnectFromDb(recordId: string): void {
    const entry = state().activeConnections.get(recordId);
    if (entry) {
      const cmd = entry.config.db_type === "mqtt" ? "mqtt_disconnect" : "disconnect";
      deps.invoke(cmd, { connectionId: entry.connectionId }).catch((e) => log.error(`${cmd} failed:`, e));
    }
    core.set((s) => {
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

  return { connectToDb, connectDemoDb, disconnectFromDb };
}
