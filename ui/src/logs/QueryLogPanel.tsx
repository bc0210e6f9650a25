import { Clock, Trash2, X } from "lucide-react";
import { useState } from "react";
import type { QueryLogEntry } from "../model/types";
import { errorCount, filterLogs, type LogFilter } from "./logFormat";
import QueryLogRow from "./QueryLogRow";

const FILTERS: LogFilter[] = ["all", "success", "error"];

export default function QueryLogPanel({
  logs,
  onClose,
  onClear,
}: {
  logs: readonly QueryLogEntry[];
  onClose: () => void;
  onClear: () => void;
}) {
  const [filter, setFilter] = useState<LogFilter>("all");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const toggle = (id: string) =>
    setExpanded((ids) => {
      const next = new Set(ids);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const shown = filterLogs(logs, filter);
  const errors = errorCount(logs);
  return (
    <div data-testid="log-panel" className="flex h-full min-h-0 flex-col border-l border-border bg-sidebar">
      <div className="flex items-center gap-2 border-b border-border px-3 py-2">
        <span className="flex-1 text-xs font-semibold text-text-primary">SQL Query Logs</span>
        <span className="rounded bg-accent px-1.5 text-[10px] text-text-muted">{logs.length}</span>
        {errors > 0 && (
          <span className="rounded bg-[rgb(69_10_10/0.4)] px-1.5 text-[10px] text-[rgb(248,113,113)]">{errors} err</span>
        )}
        <button
          type="button"
          title="Clear logs"
          disabled={logs.length === 0}
          onClick={onClear}
          className="text-text-muted hover:text-text-primary disabled:opacity-30"
        >
          <Trash2 size={13} />
        </button>
        <button type="button" title="Close" data-testid="log-close" onClick={onClose} className="text-text-muted hover:text-text-primary">
          <X size={13} />
        </button>
      </div>
      <div className="flex gap-1 border-b border-border px-3 py-1.5">
        {FILTERS.map((f) => (
          <button
            key={f}
            type="button"
            onClick={() => setFilter(f)}
            className={
              "rounded px-2 py-0.5 text-[11px] " +
              (f === filter ? "bg-highlight font-medium text-bg" : "text-text-muted hover:text-text-primary")
            }
          >
            {f[0].toUpperCase() + f.slice(1)}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {shown.length === 0 ? (
          <div className="flex h-32 flex-col items-center justify-center gap-2 text-xs text-text-muted">
            <Clock size={20} className="opacity-30" />
            {logs.length === 0 ? "No queries yet" : "No matching logs"}
          </div>
        ) : (
          shown.map((e) => (
            <QueryLogRow key={e.id} entry={e} expanded={expanded.has(e.id)} onToggle={() => toggle(e.id)} />
          ))
        )}
      </div>
    </div>
  );
}
