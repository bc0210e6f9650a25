import { AlertTriangle, Check, Download, Eye, LoaderCircle, Save, Trash2, Undo2 } from "lucide-react";
import ViewModeSwitch from "./ViewModeSwitch";
import { deleteButtonTitle, type StatusMessage } from "./gridEditing";

interface Props {
  caption: { rows: string; after: string | null };
  counting: boolean;
  elapsedMs: number;
  editable: boolean;
  pendingShown: boolean;
  editCount: number;
  status: StatusMessage | null;
  selectedCount: number;
  rowCount: number;
  editing: boolean;
  jsonCapable: boolean;
  viewMode: "grid" | "json";
  onViewMode: (m: "grid" | "json") => void;
  saveError: string | null;
  saving: boolean;
  onDelete: () => void;
  onExport: (kind: "csv" | "json") => void;
  onPreview: () => void;
  onSave: () => void;
  onDiscard: () => void;
}

const smallButton = "flex items-center gap-1 rounded px-2 py-0.5 disabled:opacity-50";

// The bar over a query's result: counts, the save's outcome, the change
// controls, the delete button and the exports.
export default function ResultsToolbar(p: Props) {
  const n = p.selectedCount;
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-3 border-b border-border bg-sidebar px-3 py-1.5 text-xs">
      <span className="flex items-center gap-1 text-green-400">
        <Check size={12} /> Success
      </span>
      <span className="text-text-secondary" data-testid="results-rows">
        {p.caption.rows}
        {p.caption.after && <span className={p.counting ? "ml-1 italic text-text-muted" : "ml-1"}>{p.caption.after}</span>}
      </span>
      <span className="text-text-muted">{p.elapsedMs}ms</span>
      {p.editable && !p.pendingShown && !p.status && <span className="text-text-muted">Double-click a cell to edit</span>}
      {!p.pendingShown && p.status && (
        <span data-testid="results-status" className={"flex items-center gap-1 " + (p.status.ok ? "text-green-400" : "text-yellow-400")}>
          {p.status.ok ? <Check size={12} /> : <AlertTriangle size={12} />}
          {p.status.text}
        </span>
      )}
      {n > 0 && !p.editing && (
        <span className="text-highlight" data-testid="results-selected">
          {n} / {p.rowCount} selected
        </span>
      )}
      {p.jsonCapable && <ViewModeSwitch mode={p.viewMode} onMode={p.onViewMode} />}
      <span className="flex-1" />
      {p.saveError && (
        <span data-testid="results-save-error" className="max-w-[320px] truncate text-red-400" title={p.saveError}>
          {p.saveError}
        </span>
      )}
      {p.editable && n > 0 && !p.editing && (
        <button type="button" title={deleteButtonTitle(n)} className={smallButton + " bg-red-600/80 text-white hover:bg-red-600"} onClick={p.onDelete}>
          <Trash2 size={12} /> Delete {n}
        </button>
      )}
      {p.rowCount > 0 && (
        <span className="flex items-center gap-1 text-text-muted">
          <Download size={12} />
          <button type="button" className="hover:text-text-primary" onClick={() => p.onExport("csv")}>
            CSV
          </button>
          <span>·</span>
          <button type="button" className="hover:text-text-primary" onClick={() => p.onExport("json")}>
            JSON
          </button>
        </span>
      )}
      {p.pendingShown && (
        <span className="flex items-center gap-1.5">
          <span className="text-highlight" data-testid="results-edit-count">
            {p.editCount} edited
          </span>
          <button type="button" disabled={p.saving} className={smallButton + " text-text-secondary hover:bg-accent"} onClick={p.onPreview}>
            <Eye size={12} /> Preview
          </button>
          <button type="button" disabled={p.saving} className={smallButton + " bg-highlight text-white"} onClick={p.onSave}>
            {p.saving ? <LoaderCircle size={12} className="animate-spin" /> : <Save size={12} />} Save
          </button>
          <button type="button" disabled={p.saving} className={smallButton + " text-text-secondary hover:bg-accent"} onClick={p.onDiscard}>
            <Undo2 size={12} /> Discard
          </button>
        </span>
      )}
    </div>
  );
}
