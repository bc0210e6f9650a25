import { LoaderCircle, Trash2 } from "lucide-react";
import DeleteMessage from "../grid/DeleteMessage";
import { deleteHeading } from "../grid/gridEditing";

interface Props {
  count: number;
  table: string;
  deleting: boolean;
  onCancel: () => void;
  onDelete: () => void;
}

export default function DeleteDialog({ count, table, deleting, onCancel, onDelete }: Props) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onMouseDown={onCancel}>
      <div
        data-testid="delete-dialog"
        onMouseDown={(e) => e.stopPropagation()}
        className="flex w-[360px] flex-col items-center gap-3 rounded-lg border border-border bg-sidebar p-5 text-center shadow-xl"
      >
        <div className="flex h-10 w-10 items-center justify-center rounded-full bg-[rgb(239_68_68/0.15)] text-[rgb(248,113,113)]">
          <Trash2 size={18} />
        </div>
        <div className="text-sm font-medium">{deleteHeading(count)}</div>
        <div className="text-xs text-text-secondary">
          <DeleteMessage count={count} table={table} />
        </div>
        <div className="flex gap-2 text-xs">
          <button type="button" onClick={onCancel} className="rounded border border-border px-3 py-1 hover:bg-accent">
            Cancel
          </button>
          <button
            type="button"
            data-testid="confirm-delete"
            disabled={deleting}
            onClick={onDelete}
            className="flex items-center gap-1 rounded bg-[rgb(220,38,38)] px-3 py-1 text-white disabled:opacity-50"
          >
            {deleting ? <LoaderCircle size={12} className="animate-spin" /> : <Trash2 size={12} />} Delete
          </button>
        </div>
      </div>
    </div>
  );
}
