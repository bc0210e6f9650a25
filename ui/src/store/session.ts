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

export function sessionText(s: {
  tabs: readonly Tab[];
  activeTabId: string | null;
  activeConnections: ReadonlyMap<string, ActiveConnection>;
}): string {
  const session: SessionState = {
    tabs: [...s.tabs],
    activeTabId: s.activeTabId,
    activeConnectionIds: [...s.activeConnections.keys()],
  };
  return JSON.stringify(session);
}
