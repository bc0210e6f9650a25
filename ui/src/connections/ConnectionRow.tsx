import { Loader2, Pencil, Plug, Trash2, Unplug } from "lucide-react";
import TypeIcon from "../widgets/TypeIcon";
import type { ConnectionConfig } from "../model/types";
import { iconButtonClass } from "../widgets/styles";

interface Props {
  record: ConnectionConfig;
  connected: boolean;
  connecting: boolean;
  onName: () => void;
  onConnect: () => void;
  onDisconnect: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

export default function ConnectionRow({ record, connected, connecting, onName, onConnect, onDisconnect, onEdit, onDelete }: Props) {
  return (
    <div data-testid="connection-row" data-id={record.id} data-name={record.name} className="flex items-center gap-2 rounded-md px-2 py-1.5 hover:bg-accent/50">
      <TypeIcon dbType={record.db_type} size={16} />
      <button
        type="button"
        data-testid="row-name"
        title={connected ? "Go to this data source" : "Connect"}
        onClick={onName}
        className="flex min-w-0 flex-1 items-center gap-2 text-left"
      >
        <span className="truncate text-sm text-text-primary">{record.name}</span>
        <span className="shrink-0 text-[10px] text-text-muted">{record.db_type}</span>
        {connected && <span data-testid="row-connected" className="h-1.5 w-1.5 shrink-0 rounded-full bg-green-500" />}
      </button>
      {connecting ? (
        <Loader2 data-testid="row-spinner" size={14} className="animate-spin text-blue-400" />
      ) : connected ? (
        <button type="button" title="Disconnect" data-testid="row-disconnect" className={iconButtonClass} onClick={onDisconnect}>
          <Unplug size={14} />
        </button>
      ) : (
        <button type="button" title="Connect" data-testid="row-connect" className={iconButtonClass} onClick={onConnect}>
          <Plug size={14} />
        </button>
      )}
      <button type="button" title="Edit" data-testid="row-edit" className={iconButtonClass} onClick={onEdit}>
        <Pencil size={14} />
      </button>
      <button type="button" title="Delete" data-testid="row-delete" className={iconButtonClass} onClick={onDelete}>
        <Trash2 size={14} />
      </button>
    </div>
  );
}
