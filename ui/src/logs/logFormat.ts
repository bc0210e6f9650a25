import type { QueryLogEntry } from "../model/types";

export type LogFilter = "all" | "success" | "error";

export const oneLine = (sql: string) => sql.replace(/\s+/g, " ").trim();

export function formatLogTime(d: Date): string {
  // hourCycle, not hour12: some engines write midnight as "24" under hour12.
  return d.toLocaleTimeString("en-US", { hourCycle: "h23", hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

export function formatDuration(ms: number | undefined): string | null {
  if (ms === undefined) return null;
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(2)}s`;
}

export function filterLogs(logs: readonly QueryLogEntry[], filter: LogFilter): readonly QueryLogEntry[] {
  return filter === "all" ? logs : logs.filter((l) => l.status === filter);
}

export const errorCount = (logs: readonly QueryLogEntry[]) => logs.filter((l) => l.status === "error").length;

export const errorBadge = (n: number) => (n > 9 ? "9+" : String(n));
