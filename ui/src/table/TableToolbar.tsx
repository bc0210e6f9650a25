import { Check, Columns3, Download, Eye, LoaderCircle, Plus, RefreshCw, RotateCcw, Search, Trash2 } from "lucide-react";
import ViewModeSwitch from "../grid/ViewModeSwitch";
import ColumnChooser from "./ColumnChooser";
import { changeCountText } from "./editing";
import type { ExportFormat } from "../grid/exports";
import { countsText } from "./tableLogic";
import { useState } from "react";

interface Props {
  database: string;
  table: string;
  docMode: boolean;
  viewMode: "grid" | "json";
  onViewMode: (m: "grid" | "json") => void;
  filterRow: boolean;
  onToggleFilterRow: () => void;
  columns: readonly string[];
  hidden: ReadonlySet<string>;
  onToggleColumn: (c: string) => void;
  onShowAll: () => void;
  canAddRow: boolean;
  onAddRow: () => void;
  dirty: boolean;
  loadedCount: number;
  total: number;
  elapsed: number;
  selectedCount: number;
  onDelete: () => void;
  // The selected rows are about to be replaced by another answer.
  deleteDisabled?: boolean;
  onExport: (f: ExportFormat) => void;
  edits: ReadonlyMap<string, string | null>;
  newRow: number | null;
  loading: boolean;
  onRevert: () => void;
  onPreview: () => void;
  onCommit: () => void;
  onRefresh: () => void;
}

const iconButton = "rounded p-1 hover:bg-accent";

export default function TableToolbar(p: Props) {
  const [chooser, setChooser] = useState(false);
  const n = p.selectedCount;
  const exports: [ExportFormat, string][] = [
    ["csv", "CSV"],
    ["json", "JSON"],
    ...(p.docMode ? [] : ([["sql", "SQL"]] as [ExportFormat, string][])),
    ["xlsx", "Excel"],
  ];
  return (
    <div data-testid="table-toolbar" className="flex shrink-0 items-center gap-2 border-b border-border bg-sidebar px-3 py-1.5 text-xs">
      <span className="truncate font-mono text-text-muted">
        {p.database}.<span className="text-text-primary">{p.table}</span>
      </span>
      <button
        type="button"
        data-testid="toggle-filter-row"
        title="Toggle filter row"
        onClick={p.onToggleFilterRow}
        className={iconButton + (p.filterRow ? " text-highlight" : " text-text-muted")}
      >
        <Search size={13} />
      </button>
      <div className="relative">
        <button
          type="button"
          data-testid="choose-columns"
          title="Choose visible columns"
          onClick={() => setChooser((o) => !o)}
          className={iconButton + (p.hidden.size > 0 || chooser ? " text-highlight" : " text-text-muted")}
        >
          <Columns3 size={13} />
        </button>
        {chooser && (
          <ColumnChooser
            columns={p.columns}
            hidden={p.hidden}
            onToggle={p.onToggleColumn}
            onShowAll={p.onShowAll}
            onClose={() => setChooser(false)}
          />
        )}
      </div>
      {!p.docMode && (
        <button
          type="button"
          data-testid="add-row"
          disabled={!p.canAddRow || p.loading}
          title={p.canAddRow ? "Add a new row" : "Finish or discard the current new row first"}
          onClick={p.onAddRow}
          className="flex items-center gap-1 rounded px-1.5 py-0.5 text-text-secondary hover:bg-accent disabled:opacity-40"
        >
          <Plus size={12} /> Add Row
        </button>
      )}
      {p.docMode && <ViewModeSwitch mode={p.viewMode} onMode={p.onViewMode} />}
      <div className="flex-1" />
      {!p.dirty && p.total > 0 && (
        <span data-testid="table-counts" className="text-text-muted">
          {countsText(p.loadedCount, p.total, p.elapsed)}
        </span>
      )}
      {n > 0 && <span className="text-highlight">{n} selected</span>}
      {n > 0 && !p.dirty && (
        <button
          type="button"
          data-testid="delete-rows"
          title={`Delete ${n} selected row${n > 1 ? "s" : ""}`}
          onClick={p.onDelete}
          disabled={p.deleteDisabled}
          className="flex items-center gap-1 rounded px-1.5 py-0.5 text-[rgb(248,113,113)] hover:bg-[rgb(239_68_68/0.1)]"
        >
          <Trash2 size={12} /> Delete {n}
        </button>
      )}
      {p.loadedCount > 0 && !p.dirty && (
        <span className="flex items-center gap-1 text-text-muted">
          <Download size={12} />
          {exports.map(([f, label], i) => (
            <span key={f}>
              {i > 0 && " · "}
              <button type="button" data-testid={`export-${f}`} onClick={() => p.onExport(f)} className="hover:text-highlight">
                {label}
              </button>
            </span>
          ))}
        </span>
      )}
      {p.dirty && (
        <>
          <span data-testid="change-count" className="text-text-muted">
            {changeCountText(p.edits, p.newRow)}
          </span>
          <button type="button" data-testid="revert" onClick={p.onRevert} className="flex items-center gap-1 rounded px-1.5 py-0.5 text-text-secondary hover:bg-accent">
            <RotateCcw size={12} /> Revert
          </button>
          <button
            type="button"
            data-testid="preview"
            title={p.docMode ? "Preview changes" : "Preview SQL"}
            onClick={p.onPreview}
            className={iconButton + " text-text-secondary"}
          >
            <Eye size={13} />
          </button>
          <button
            type="button"
            data-testid="commit"
            disabled={p.loading}
            onClick={p.onCommit}
            className="flex items-center gap-1 rounded bg-highlight px-2 py-0.5 text-white disabled:opacity-50"
          >
            {p.loading ? <LoaderCircle size={12} className="animate-spin" /> : <Check size={12} />} Commit
          </button>
        </>
      )}
      <button
        type="button"
        data-testid="refresh"
        title="Refresh"
        disabled={p.loading}
        onClick={p.onRefresh}
        className={iconButton + " text-text-muted disabled:opacity-50"}
      >
        {p.loading ? <LoaderCircle size={13} className="animate-spin" /> : <RefreshCw size={13} />}
      </button>
    </div>
  );
}
