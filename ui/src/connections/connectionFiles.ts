// The connections file: what an export writes and what an import accepts.
import type { ConnectionConfig } from "../model/types";
import { plural } from "../text/plural";

export const KNOWN_TYPES: ReadonlySet<string> = new Set([
  "postgresql",
  "mysql",
  "sqlite",
  "csv",
  "mongodb",
  "redis",
  "mqtt",
]);

export interface ConnectionsExport {
  app: "dovra";
  version: 1;
  exportedAt: string;
  connections: ConnectionConfig[];
}

export const connectionCount = (n: number) => plural(n, "connection");

export function blankSecrets(record: ConnectionConfig): ConnectionConfig {
  const out: ConnectionConfig = { ...record, password: "" };
  const t = record.ssh_tunnel;
  if (t && typeof t === "object") out.ssh_tunnel = { ...t, password: "", passphrase: "" };
  return out;
}

// Two-space indent, no newline after the closing brace.
export function exportText(records: readonly ConnectionConfig[], includePasswords: boolean, now: Date): string {
  const doc: ConnectionsExport = {
    app: "dovra",
    version: 1,
    exportedAt: now.toISOString(),
    connections: records.map((r) => (includePasswords ? r : blankSecrets(r))),
  };
  return JSON.stringify(doc, null, 2);
}

export function exportFileName(now: Date): string {
  return `dovra-connections_${now.toISOString().slice(0, 10)}.json`;
}

const TEXT_KEYS = ["id", "host", "username", "password", "database"] as const;

// Keys missing from a record get the import defaults. So do known keys whose
// value the native side would refuse (a null host, a text port): it refuses
// the whole saved list for one such record, and every later save would fail.
// Any other key is kept as it came.
function withImportDefaults(raw: Record<string, unknown>): ConnectionConfig {
  const r: Record<string, unknown> = { ...raw };
  for (const k of TEXT_KEYS) if (typeof r[k] !== "string") r[k] = "";
  if (typeof r.port !== "number" || !Number.isFinite(r.port)) r.port = 0;
  if (r.filename !== undefined && r.filename !== null && typeof r.filename !== "string") r.filename = null;
  return r as unknown as ConnectionConfig;
}

// The records of a parsed import file: the value itself when it is an array,
// else its `connections` array; elements without a text name or a known type
// are dropped.
export function importedRecords(parsed: unknown): ConnectionConfig[] {
  const list = Array.isArray(parsed)
    ? parsed
    : parsed !== null && typeof parsed === "object" && Array.isArray((parsed as { connections?: unknown }).connections)
      ? ((parsed as { connections: unknown[] }).connections)
      : [];
  const kept: ConnectionConfig[] = [];
  for (const el of list) {
    if (el === null || typeof el !== "object" || Array.isArray(el)) continue;
    const r = el as Record<string, unknown>;
    if (typeof r.name !== "string" || typeof r.db_type !== "string" || !KNOWN_TYPES.has(r.db_type)) continue;
    kept.push(withImportDefaults(r));
  }
  return kept;
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export interface Status {
  ok: boolean;
  text: string;
}

export const STATUS_MS = 4000;

// The manager's status line: a new status replaces the shown one, and each
// is removed STATUS_MS after it was set unless another text shows by then.
export function createStatusLine(
  render: (s: Status | null) => void,
  timers: { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout } = globalThis,
) {
  let current: Status | null = null;
  const pending = new Set<ReturnType<typeof setTimeout>>();
  return {
    show(s: Status) {
      current = s;
      render(current);
      const t = timers.setTimeout(() => {
        pending.delete(t);
        if (current && current.text === s.text) {
          current = null;
          render(null);
        }
      }, STATUS_MS);
      pending.add(t);
    },
    dispose() {
      for (const t of pending) timers.clearTimeout(t);
      pending.clear();
    },
  };
}
