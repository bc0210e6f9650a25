import { ChevronDown, ChevronRight, CodeXml, Database } from "lucide-react";
import type { ReactNode } from "react";

interface Props {
  name: string;
  expanded: boolean;
  error: string | undefined;
  onToggle: () => void;
  onNewQuery: () => void;
  onMenu: (x: number, y: number) => void;
  children?: ReactNode;
}

export default function DatabaseNode({ name, expanded, error, onToggle, onNewQuery, onMenu, children }: Props) {
  return (
    <div data-testid="database-node" data-database={name}>
      <div
        data-testid="database-row"
        className="group flex cursor-pointer items-center gap-1.5 py-1 pr-1 text-xs text-text-primary hover:bg-accent/50"
        style={{ paddingLeft: "1.25rem" }}
        onClick={onToggle}
        onContextMenu={(e) => {
          e.preventDefault();
          onMenu(e.clientX, e.clientY);
        }}
      >
        {expanded ? <ChevronDown size={12} className="shrink-0 text-text-muted" /> : <ChevronRight size={12} className="shrink-0 text-text-muted" />}
        <Database size={12} className="shrink-0 text-yellow-400" />
        <span className="min-w-0 flex-1 truncate">{name}</span>
        <button
          type="button"
          title="New query"
          data-testid="database-new-query"
          className="hidden shrink-0 rounded p-0.5 text-text-muted hover:bg-accent hover:text-text-primary group-hover:block"
          onClick={(e) => {
            e.stopPropagation();
            onNewQuery();
          }}
        >
          <CodeXml size={11} />
        </button>
      </div>
      {expanded &&
        (error !== undefined ? (
          <div data-testid="database-error" className="break-all py-0.5 pr-2 text-[10px] text-red-400" style={{ paddingLeft: "2.5rem" }}>
            ⚠ {error}
          </div>
        ) : (
          children
        ))}
    </div>
  );
}
