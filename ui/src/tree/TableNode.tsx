import { ChevronDown, ChevronRight, Columns3, ExternalLink, Pin, PinOff, Table } from "lucide-react";
import { useEffect, useRef } from "react";
import type { ColumnInfo, TableInfo } from "../model/types";

interface Props {
  table: TableInfo;
  pinned: boolean;
  expanded: boolean;
  columns: readonly ColumnInfo[] | undefined;
  // The nonce of a locate request for this row, while its pulse lasts.
  locateNonce: number | null;
  onToggleColumns: () => void;
  onOpen: (preview: boolean) => void;
  onTogglePin: () => void;
  onMenu: (x: number, y: number) => void;
}

const hoverButton = "rounded p-0.5 text-text-muted hover:bg-accent hover:text-text-primary";

export default function TableNode({ table, pinned, expanded, columns, locateNonce, onToggleColumns, onOpen, onTogglePin, onMenu }: Props) {
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (locateNonce !== null) row.current?.scrollIntoView({ block: "center", behavior: "smooth" });
  }, [locateNonce]);
  return (
    <>
      <div
        // A new key per locate request restarts the pulse from its beginning.
        key={locateNonce ?? "row"}
        ref={row}
        data-testid="table-node"
        data-table={table.name}
        className={
          "group flex cursor-pointer items-center gap-1 py-0.5 pr-1 text-xs text-text-primary " +
          (locateNonce !== null ? "animate-locate-pulse" : "hover:bg-accent/50")
        }
        style={{ paddingLeft: "2.25rem" }}
        onClick={() => onOpen(true)}
        onDoubleClick={() => onOpen(false)}
        onContextMenu={(e) => {
          e.preventDefault();
          onMenu(e.clientX, e.clientY);
        }}
      >
        <button
          type="button"
          data-testid="table-expand"
          title={expanded ? "Collapse columns" : "Expand columns"}
          className="shrink-0 text-text-muted"
          onClick={(e) => {
            e.stopPropagation();
            onToggleColumns();
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          {expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
        </button>
        <Table size={12} className="shrink-0 text-blue-300" />
        <span className="min-w-0 flex-1 truncate">{table.name}</span>
        {pinned && <Pin data-testid="table-pinned" size={10} className="shrink-0 fill-current text-highlight group-hover:hidden" />}
        <span className="hidden shrink-0 items-center gap-0.5 group-hover:flex" onDoubleClick={(e) => e.stopPropagation()}>
          <button
            type="button"
            data-testid="table-open"
            title="Open table"
            className={hoverButton}
            onClick={(e) => {
              e.stopPropagation();
              onOpen(false);
            }}
          >
            <ExternalLink size={11} />
          </button>
          <button
            type="button"
            data-testid="table-pin"
            title={pinned ? "Unpin" : "Pin table"}
            className={hoverButton}
            onClick={(e) => {
              e.stopPropagation();
              onTogglePin();
            }}
          >
            {pinned ? <PinOff size={11} /> : <Pin size={11} />}
          </button>
        </span>
      </div>
      {expanded &&
        columns?.map((c) => (
          <div key={c.name} data-testid="column-node" className="flex items-center gap-1.5 py-0.5 pr-2" style={{ paddingLeft: "3.5rem" }}>
            <Columns3 size={11} className="shrink-0 text-text-muted" />
            <span className="min-w-0 flex-1 truncate text-[11px] text-text-primary">{c.name}</span>
            <span className="max-w-[80px] shrink-0 truncate text-right text-[10px] text-text-muted">{c.data_type}</span>
          </div>
        ))}
    </>
  );
}
