import { Plus, Settings } from "lucide-react";
import type { ActiveConnection, ConnectionConfig } from "../model/types";
import TypeIcon from "../widgets/TypeIcon";

interface Props {
  saved: readonly ConnectionConfig[];
  active: ReadonlyMap<string, ActiveConnection>;
  activeDataSourceId: string | null;
  onSelect: (recordId: string) => void;
  onMenu: (x: number, y: number, recordId: string) => void;
  onManage: () => void;
  onSettings: () => void;
}

const toolButton =
  "flex h-10 w-10 items-center justify-center rounded-lg text-text-muted hover:bg-accent/50 hover:text-highlight";

export default function ActivityRail({ saved, active, activeDataSourceId, onSelect, onMenu, onManage, onSettings }: Props) {
  const open = saved.filter((c) => active.has(c.id));
  return (
    <nav
      data-testid="activity-rail"
      className="flex shrink-0 flex-col items-center gap-1 border-r border-border bg-bg px-1.5 py-2"
    >
      {open.map((c) => (
        <button
          key={c.id}
          type="button"
          title={c.name}
          onClick={() => onSelect(c.id)}
          onContextMenu={(e) => {
            e.preventDefault();
            onMenu(e.clientX, e.clientY, c.id);
          }}
          className={
            "flex h-10 w-10 items-center justify-center rounded-lg " +
            (c.id === activeDataSourceId ? "bg-accent" : "hover:bg-accent/50")
          }
        >
          <TypeIcon dbType={c.db_type} size={19} />
        </button>
      ))}
      {active.size > 0 && <div className="my-0.5 h-px w-6 bg-border" />}
      <button type="button" title="Manage connections" onClick={onManage} className={toolButton}>
        <Plus size={18} />
      </button>
      <div className="flex-1" />
      <button type="button" title="Settings" data-testid="rail-settings" onClick={onSettings} className={toolButton}>
        <Settings size={18} />
      </button>
    </nav>
  );
}
