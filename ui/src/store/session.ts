import type { ActiveConnection, SessionState, Tab } from "../model/types";

export const SESSION_KEY = "dovra-session";

// Only the shape needed to decide what to reopen is checked; the tabs are
// taken as stored.
export function readSession(text: string | null): SessionState | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Partial<SessionState>;
  return {
    tabs: Array.isArray(v.tabs) ? (v.tabs as Tab[]) : [],
    activeTabId: typeof v.activeTabId === "string" ? v.activeTabId : null,
    activeConnectionIds: Array.isArray(v.activeConnectionIds) ? v.activeConnectionIds : [],
  };
}

// Records whose reconnect failed at start stay in the stored session with
// their tabs, after the open ones, so the next start tries them again.
export function sessionText(s: {
  tabs: readonly Tab[];
  activeTabId: string | null;
  activeConnections: ReadonlyMap<string, ActiveConnection>;
  unrestored?: { ids: readonly string[]; tabs: readonly Tab[] };
}): string {
  const open = [...s.activeConnections.keys()];
  const left = (s.unrestored?.ids ?? []).filter((id) => !s.activeConnections.has(id));
  const session: SessionState = {
    tabs: [...s.tabs, ...(s.unrestored?.tabs ?? [])],
    activeTabId: s.activeTabId,
    activeConnectionIds: [...open, ...left],
  };
  return JSON.stringify(session);
}
