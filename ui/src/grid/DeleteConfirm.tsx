import { LoaderCircle, Trash2 } from "lucide-react";
import DialogFrame from "../widgets/DialogFrame";
import DeleteMessage from "./DeleteMessage";
import { deleteHeading } from "./gridEditing";

interface Props {
  testId: string;
  count: number;
  table: string;
  deleting: boolean;
  onCancel: () => void;
  onDelete: () => void;
}

// Asks before the selected rows are deleted.
export default function DeleteConfirm({ testId, count, table, deleting, onCancel, onDelete }: Props) {
  return (
    <DialogFrame testId={testId} onOutside={onCancel} className="w-[360px] p-5">
      <div className="mb-3 flex items-center gap-2 text-sm font-semibold text-text-primary">
        <Trash2 size={16} className="text-red-400" />
        {deleteHeading(count)}
      </div>
      <p className="mb-4 text-xs text-text-secondary">
        <DeleteMessage count={count} table={table} />
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className="rounded px-3 py-1.5 text-xs text-text-secondary hover:bg-accent" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          data-testid="confirm-delete"
          disabled={deleting}
          className="flex items-center gap-1.5 rounded bg-red-600 px-3 py-1.5 text-xs text-white disabled:opacity-50"
          onClick={onDelete}
        >
          {deleting && <LoaderCircle size={12} className="animate-spin" />}
          Delete
        </button>
      </div>
    </DialogFrame>
  );
}
