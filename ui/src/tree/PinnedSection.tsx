import { ChevronDown, ChevronRight, Pin, PinOff, Table } from "lucide-react";
import type { PinnedTable } from "./pinned";

interface Props {
  pins: readonly PinnedTable[];
  open: boolean;
  onToggle: () => void;
  onOpen: (p: PinnedTable) => void;
  onUnpin: (id: string) => void;
}

export default function PinnedSection({ pins, open, onToggle, onOpen, onUnpin }: Props) {
  return (
    <div data-testid="pinned-section" className="border-b border-border">
      <button
        type="button"
        data-testid="pinned-header"
        className="flex w-full items-center gap-1.5 px-2 py-1.5 text-xs font-semibold text-text-secondary hover:bg-accent/50"
        onClick={onToggle}
      >
        {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
        <Pin size={12} className="text-highlight" />
        <span>Pinned</span>
        <span className="text-text-muted">{pins.length}</span>
      </button>
      {open &&
        pins.map((p) => (
          <div
            key={p.id}
            data-testid="pinned-entry"
            data-table={p.tableName}
            title={p.dbName}
            className="group flex cursor-pointer items-center gap-1.5 py-0.5 pl-5 pr-1 text-xs text-text-primary hover:bg-accent/50"
            onClick={() => onOpen(p)}
          >
            <Table size={12} className="shrink-0 text-blue-300" />
            <span className="min-w-0 truncate">{p.tableName}</span>
            <span className="min-w-0 flex-1 truncate text-[10px] text-text-muted">{p.dbName}</span>
            <button
              type="button"
              title="Unpin"
              data-testid="pinned-unpin"
              className="hidden shrink-0 rounded p-0.5 text-text-muted hover:bg-accent hover:text-text-primary group-hover:block"
              onClick={(e) => {
                e.stopPropagation();
                onUnpin(p.id);
              }}
            >
              <PinOff size={11} />
            </button>
          </div>
        ))}
    </div>
  );
}
