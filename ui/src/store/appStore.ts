// The page's one state store, composed of slices that share one state. State
// is replaced, never changed in place, so views tell a change by identity.
// Decisions are taken on the state at an operation's start; what an
// operation learns after waiting for the native side is applied to the state
// current at that moment, and dropped when the record was closed (or closed
// and opened again) meanwhile.
import { createCommands } from "./commands";
import { createConnections } from "./connections";
import { createCore, type AppState, type StoreDeps } from "./core";
import { createMqttFeed } from "./mqttFeed";
import { createSavedRecords } from "./savedRecords";
import { createSchemaTree } from "./schemaTree";
import { SESSION_KEY, sessionText } from "./session";
import { createSessionRestore } from "./sessionRestore";
import { createTabActions } from "./tabActions";
import { createTableData } from "./tableData";

export type { AppState, StoreDeps } from "./core";
export type { LogInput } from "./commands";
export { viewOptionsOf } from "./tabActions";

export type AppStore = ReturnType<typeof createAppStore>;

export function createAppStore(deps: StoreDeps) {
  let lastSessionText: string | null = null;

  // Once the restore has finished, the session is written on every change of
  // the tabs, the active tab or the open records.
  function onChange(prev: AppState, next: AppState): void {
    if (next.restoring) return;
    if (
      prev.tabs === next.tabs &&
      prev.activeTabId === next.activeTabId &&
      prev.activeConnections === next.activeConnections &&
      prev.unrestored === next.unrestored
    ) {
      return;
    }
    const text = sessionText(next);
    if (text === lastSessionText) return;
    lastSessionText = text;
    try {
      core.storage?.setItem(SESSION_KEY, text);
    } catch {
      // the session is a convenience; a full storage only loses it
    }
  }

  const core = createCore(deps, onChange);
  const mqtt = createMqttFeed(core, { closeRecord: (recordId) => connections.disconnectFromDb(recordId) });
  const saved = createSavedRecords(core);
  const connections = createConnections(core, mqtt);
  const restore = createSessionRestore(core, saved.load, connections.connectToDb);

  return {
    getState: core.getState,
    subscribe: core.subscribe,
    dispose: mqtt.dispose,
    restoreSession: restore.restoreSession,
    setSavedConnections: saved.setSavedConnections,
    dismissSaveError: saved.dismissSaveError,
    dismissLoadError: saved.dismissLoadError,
    addConnection: saved.addConnection,
    updateConnection: saved.updateConnection,
    deleteConnection: saved.deleteConnection,
    importConnections: saved.importConnections,
    ...connections,
    ...createSchemaTree(core),
    ...createCommands(core),
    publishMqtt: mqtt.publishMqtt,
    clearMqttTopicHistory: mqtt.clearMqttTopicHistory,
    ...createTabActions(core),
    tableData: createTableData(deps.invoke),
  };
}
