import { ChevronDown, ChevronRight, CircleCheck, CircleX, Clock, Copy } from "lucide-react";
import { useState } from "react";
import type { QueryLogEntry } from "../model/types";
import { useCopyFeedback } from "../widgets/useCopyFeedback";
import { formatDuration, formatLogTime, oneLine } from "./logFormat";

// Whether the row is expanded belongs to the panel, so a filter that hides
// the row for a while does not fold it.
export default function QueryLogRow({
  entry,
  expanded,
  onToggle,
}: {
  entry: QueryLogEntry;
  expanded: boolean;
  onToggle: () => void;
}) {
  const { copied, copy } = useCopyFeedback(1500);
  const [hover, setHover] = useState(false);
  const error = entry.status === "error";
  const duration = formatDuration(entry.executionTimeMs);
  return (
    <div
      data-testid="log-entry"
      className={"border-b border-border/50 " + (error ? "bg-[rgb(69_10_10/0.2)]" : "")}
    >
      <div
        className="flex cursor-pointer items-start gap-2 px-3 py-2 hover:bg-accent/30"
        onClick={onToggle}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
      >
        <span className="mt-0.5 shrink-0">
          {error ? <CircleX size={13} color="rgb(248 113 113)" /> : <CircleCheck size={13} color="rgb(74 222 128)" />}
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1">
            <span className="min-w-0 flex-1 truncate font-mono text-[11px] text-text-primary">{oneLine(entry.sql)}</span>
            {hover && (
              <button
                type="button"
                title="Copy SQL"
                onClick={(e) => {
                  e.stopPropagation();
                  copy(entry.sql);
                }}
              >
                {copied ? <CircleCheck size={11} color="rgb(74 222 128)" /> : <Copy size={11} />}
              </button>
            )}
            {expanded ? <ChevronDown size={11} /> : <ChevronRight size={11} />}
          </div>
          <div className="mt-0.5 flex flex-wrap items-center gap-1 text-[10px] text-text-muted">
            <Clock size={10} />
            <span>{formatLogTime(entry.timestamp)}</span>
            <span>·</span>
            <span className="font-mono text-text-secondary">{entry.connectionName}</span>
            <span>·</span>
            <span>{entry.database}</span>
            {duration && (
              <>
                <span>·</span>
                <span className="text-highlight">{duration}</span>
              </>
            )}
            {!error && entry.rowsAffected !== undefined && (
              <>
                <span>·</span>
                <span>{entry.rowsAffected.toLocaleString()} rows</span>
              </>
            )}
          </div>
        </div>
      </div>
      {expanded && (
        <div className="px-3 pb-2">
          <pre className="whitespace-pre-wrap break-all rounded border border-border/50 bg-bg p-2 font-mono text-[11px]">
            {entry.sql}
          </pre>
          {error && entry.error && (
            <div className="mt-1 whitespace-pre-wrap break-all rounded border border-[rgb(127_29_29/0.5)] bg-[rgb(69_10_10/0.3)] p-2 font-mono text-[11px] text-[rgb(248,113,113)]">
              {entry.error}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
