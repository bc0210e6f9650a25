// The start-up restore: the saved list, then the records and tabs of the
// stored session.
import type { ConnectionConfig, Tab } from "../model/types";
import type { StoreCore } from "./core";
import { readSession, SESSION_KEY } from "./session";

export function createSessionRestore(
  core: StoreCore,
  loadSaved: () => Promise<void>,
  connectToDb: (record: ConnectionConfig) => Promise<string>,
) {
  async function restoreSession(): Promise<void> {
    await loadSaved();
    const saved = core.getState().savedConnections;
    let text: string | null = null;
    try {
      text = core.storage?.getItem(SESSION_KEY) ?? null;
    } catch {
      text = null;
    }
    const session = readSession(text);
    if (!session) {
      core.set({ restoring: false });
      return;
    }
    // An id stored twice is one record: connecting it twice would open a
    // second connection only to close it again.
    const ids = [...new Set(session.activeConnectionIds)].filter((id) => saved.some((c) => c.id === id));
    const reopened = new Set<string>();
    const failed = new Set<string>();
    await Promise.all(
      ids.map(async (id) => {
        const record = saved.find((c) => c.id === id)!;
        try {
          await connectToDb(record);
          reopened.add(id);
        } catch {
          failed.add(id);
        }
      }),
    );
    const state = core.getState();
    // A record the user closed while other reconnects ran keeps no tabs.
    const kept = session.tabs.filter((t) => t && reopened.has(t.connectionId) && state.activeConnections.has(t.connectionId));
    // A record that did not reopen keeps its tabs for a later connect or the
    // next start, unless the user opened it meanwhile.
    const leftIds = [...failed].filter((id) => !state.activeConnections.has(id));
    const left = new Set(leftIds);
    const leftTabs: Tab[] = session.tabs.filter((t) => t && left.has(t.connectionId));
    const unrestored = { ids: leftIds, tabs: leftTabs };
    if (kept.length === 0) {
      // Nothing is written: the stored session already holds what is left.
      core.replaceQuietly({ ...core.getState(), unrestored });
      core.set({ restoring: false });
      return;
    }
    // The restore's own last change is the first one written.
    // Tabs the user opened while the reconnects ran stay, after the
    // restored ones; a preview tab opened meanwhile replaces a stored one.
    core.set((s) => {
      const keptIds = new Set(kept.map((t) => t.id));
      const opened = s.tabs.filter((t) => !keptIds.has(t.id));
      const newPreview = opened.some((t) => t.preview);
      const tabs = [...kept.filter((t) => !(newPreview && t.preview)), ...opened];
      const active = tabs.find((t) => t.id === session.activeTabId) ?? tabs[0];
      return { tabs, activeTabId: active.id, activeDataSourceId: active.connectionId, unrestored, restoring: false };
    });
  }

  return { restoreSession };
}
