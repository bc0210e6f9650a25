// The saved list: what "load_connections" answered, with the user's adds,
// edits, deletes and imports, each saved whole.
import type { ConnectionConfig } from "../model/types";
import { DEMO_ID, type StoreCore, type Unrestored } from "./core";
import { withCheckedTunnel, withClampedPorts } from "./records";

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

// What "load_connections" answers for a file it could not read whole: the
// records it could read, and why.
interface PartialAnswer {
  connections: ConnectionConfig[];
  error: string;
}

const isPartial = (a: unknown): a is PartialAnswer =>
  typeof a === "object" && a !== null && Array.isArray((a as PartialAnswer).connections) && typeof (a as PartialAnswer).error === "string";

export function loadErrorText(reason: string): string {
  return (
    `The saved connections could not all be read: ${reason}. ` +
    "The file is kept as it is, and set aside under a name with the time before anything is saved."
  );
}

export interface ImportOutcome {
  added: ConnectionConfig[];
  // The text of a failed save: the records are in the list, but not on disk.
  saveError: string | null;
}

export function createSavedRecords(core: StoreCore) {
  const { deps, log } = core;
  // Every change computes the new list from the loaded one: a change made
  // before the list has loaded would be computed from an empty list and its
  // save would overwrite every saved record. So changes wait for the load.
  let loaded: Promise<void> | null = null;
  let earlyAnswer = deps.savedConnections;

  // Asks for the saved list (the first time, the answer asked for before the
  // store existed) and sets it; a failure counts as an empty list.
  function load(): Promise<void> {
    const asked = earlyAnswer ?? deps.invoke<ConnectionConfig[]>("load_connections");
    earlyAnswer = undefined;
    // The demo database joins the list in memory when it opens; opened while
    // the list loaded, it stays in it.
    const settle = (answer: readonly ConnectionConfig[], loadError: string | null) =>
      core.set((s) => {
        const ids = new Set(answer.map((c) => c.id));
        const openOnly = s.savedConnections.filter((c) => c.id === DEMO_ID && !ids.has(c.id) && s.activeConnections.has(c.id));
        return { savedConnections: openOnly.length ? [...answer, ...openOnly] : answer, loadError };
      });
    const done = Promise.resolve(asked).then(
      (answer) => {
        if (isPartial(answer)) settle(answer.connections, loadErrorText(answer.error));
        else settle(Array.isArray(answer) ? (answer as ConnectionConfig[]) : [], null);
      },
      (e) => settle([], `The saved connections could not be read: ${String(e)}`),
    );
    loaded = done;
    return done;
  }

  const ready = () => loaded ?? load();

  async function saveList(change: (list: readonly ConnectionConfig[]) => readonly ConnectionConfig[]): Promise<string | null> {
    await ready();
    const list = change(core.getState().savedConnections).map(withClampedPorts);
    core.set((s) => ({ savedConnections: list, unrestored: withoutUnsaved(s.unrestored, list) }));
    try {
      await deps.invoke("save_connections", { connections: list });
      if (core.getState().saveError !== null) core.set({ saveError: null });
      return null;
    } catch (e) {
      log.error("saving the connections failed:", e);
      core.set({ saveError: String(e) });
      return String(e);
    }
  }

  async function addConnection(record: ConnectionConfig): Promise<ConnectionConfig> {
    const stored = withClampedPorts(record.id ? record : { ...record, id: core.newId() });
    await saveList((list) => [...list, stored]);
    return stored;
  }

  async function updateConnection(record: ConnectionConfig): Promise<void> {
    await saveList((list) => list.map((c) => (c.id === record.id ? record : c)));
  }

  async function deleteConnection(recordId: string): Promise<void> {
    await saveList((list) => list.filter((c) => c.id !== recordId));
  }

  async function importConnections(records: readonly ConnectionConfig[]): Promise<ImportOutcome> {
    let added: ConnectionConfig[] = [];
    const saveError = await saveList((list) => {
      added = uniqueImportNames(list, records, core.newId).map((r) => withClampedPorts(withCheckedTunnel(r)));
      return [...list, ...added];
    });
    return { added, saveError };
  }

  return {
    load,
    setSavedConnections(list: readonly ConnectionConfig[]) {
      loaded = Promise.resolve();
      earlyAnswer = undefined;
      core.set({ savedConnections: list });
    },
    dismissSaveError: () => core.set({ saveError: null }),
    dismissLoadError: () => core.set({ loadError: null }),
    addConnection,
    updateConnection,
    deleteConnection,
    importConnections,
  };
}

// A record deleted from the saved list is not tried again at the next start.
function withoutUnsaved(u: Unrestored, list: readonly ConnectionConfig[]): Unrestored {
  if (u.ids.length === 0) return u;
  const saved = new Set(list.map((c) => c.id));
  const ids = u.ids.filter((id) => saved.has(id));
  if (ids.length === u.ids.length) return u;
  return { ids, tabs: u.tabs.filter((t) => saved.has(t.connectionId)) };
}
