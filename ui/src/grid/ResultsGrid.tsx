import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { AlertCircle, AlertTriangle, Check, Download, Eye, LoaderCircle, Save, Trash2, Undo2 } from "lucide-react";
import type { QueryResult } from "../model/types";
import { save, writeTextFile } from "../ipc";
import { grouped } from "../table/tableLogic";
import { buildDeletes, buildUpdates, formatPreviewSql, mongoUpdatePreview, splitEditKey } from "../sql/builders";
import CellEditor from "./CellEditor";
import DeleteConfirm from "./DeleteConfirm";
import DocumentCard from "./DocumentCard";
import GridTable from "./GridTable";
import PreviewDialog from "./PreviewDialog";
import RowMenu from "./RowMenu";
import {
  autoFitWidth,
  csvText,
  displayOrder,
  estimateWidth,
  exportFileName,
  exportIndexes,
  gridColumns,
  hasDuplicateNames,
  jsonExportText,
  measureText,
  nextSort,
  pressRow,
  lazyRecords,
  rowsCaption,
  selectionForMenu,
  toggleAll,
  type Selection,
  type SortDir,
} from "./gridModel";
import {
  cardEdit,
  deleteButtonTitle,
  deleteStatus,
  dropSavedRows,
  editedRows,
  editKey,
  editTextOf,
  fieldsStatus,
  isUnchanged,
  mongoIdJson,
  mongoValueJson,
  previewTitle,
  saveStatus,
  unidentifiableRows,
  unidentifiableText,
  withEdit,
  withoutKey,
  type EditValue,
  type StatusMessage,
} from "./gridEditing";

export interface ResultsGridProps {
  result: QueryResult | null | undefined;
  error?: string | null;
  loading: boolean;
  editableTable?: string | null;
  dbType: string;
  database: string;
  rowIds?: readonly (string | null | undefined)[] | null;
  primaryKeys?: readonly string[];
  columnDefaults?: Readonly<Record<string, string | null>> | ReadonlyMap<string, string | null>;
  // Runs the statements in order and resolves with the rows they changed.
  // `onEach`, when the host calls it, reports each statement that succeeded.
  onCommit?: (statements: string[], onEach?: (index: number, rowCount: number) => void) => Promise<number>;
  onMongoUpdate?: (collection: string, idJson: string, field: string, valueJson: string) => Promise<unknown>;
  onMongoDelete?: (collection: string, idJsons: string[]) => Promise<number>;
  onMongoRefresh?: () => Promise<unknown> | void;
  isDark: boolean;
  totalRowCount?: number | null;
  totalRowCountLoading?: boolean;
}

interface EditingCell {
  row: number;
  col: number;
  value: EditValue;
  isDefault: boolean;
}

const NO_SELECTION: Selection = { selected: new Set(), anchor: null };
const NO_EDITS: ReadonlyMap<string, EditValue> = new Map();
const EMPTY_RESULT: QueryResult = { columns: [], rows: [], row_count: 0, execution_time_ms: 0 };

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? `Error: ${e.message}` : String(e));

function defaultOf(defaults: ResultsGridProps["columnDefaults"], column: string): string | null {
  if (!defaults) return null;
  const v = defaults instanceof Map ? defaults.get(column) : (defaults as Record<string, string | null>)[column];
  return typeof v === "string" ? v : null;
}

// The lower pane of a query tab: the result of the latest run, and the edits
// made to it. The state lives here, not in the rows' view, so widths, the view
// mode and a save's message outlive the re-run that follows the save.
export default function ResultsGrid(props: ResultsGridProps) {
  const { error, loading, dbType, isDark } = props;
  const result = props.result ?? EMPTY_RESULT;
  const names = result.columns;
  const rows = result.rows;
  const mongo = dbType === "mongodb";
  const columns = useMemo(() => gridColumns(names), [names]);
  // Two columns of one name cannot be told apart by a statement: read-only.
  const editable = !!props.editableTable && !hasDuplicateNames(names);
  const table = props.editableTable ?? "";

  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  const [sort, setSort] = useState<{ col: number | null; dir: SortDir }>({ col: null, dir: "asc" });
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [widthMap, setWidthMap] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [viewMode, setViewMode] = useState<"grid" | "json">("grid");
  const [edits, setEdits] = useState<ReadonlyMap<string, EditValue>>(NO_EDITS);
  // Edit keys set to the column default, and the exact JSON of card edits.
  const [defaultKeys, setDefaultKeys] = useState<ReadonlySet<string>>(() => new Set());
  const [cardJson, setCardJson] = useState<ReadonlyMap<string, string>>(() => new Map());
  const [editing, setEditing] = useState<EditingCell | null>(null);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [status, setStatus] = useState<StatusMessage | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const dragging = useRef(false);

  // A new result resets the row state while it is drawn, not in an effect
  // after: edits keyed by the old rows' indexes must never be shown on, or
  // saved against, the new rows, not even for one frame.
  const [shownResult, setShownResult] = useState(props.result);
  if (shownResult !== props.result) {
    setShownResult(props.result);
    setSel(NO_SELECTION);
    setSort((v) => (v.col === null && v.dir === "asc" ? v : { col: null, dir: "asc" }));
    setMenu(null);
    setEdits(NO_EDITS);
    setDefaultKeys((k) => (k.size ? new Set() : k));
    setCardJson((m) => (m.size ? new Map() : m));
    setEditing(null);
    setPreviewOpen(false);
    setSaveError(null);
  }

  useEffect(() => {
    const end = () => {
      dragging.current = false;
    };
    window.addEventListener("mouseup", end);
    return () => window.removeEventListener("mouseup", end);
  }, []);

  const estimates = useMemo(() => columns.map((c) => estimateWidth(c.name, rows, c.index)), [columns, rows]);
  const widths = useMemo(
    () => columns.map((c) => widthMap.get(c.widthKey) ?? estimates[c.index]),
    [columns, widthMap, estimates],
  );
  const order = useMemo(() => displayOrder(rows, sort.col, sort.dir), [rows, sort]);
  const records = useMemo(() => lazyRecords(names, rows), [rows, names]);
  const editedRowSet = useMemo(() => new Set(editedRows(edits)), [edits]);
  // Drawn rows are drawn again only when what they show of the edits changes.
  const editStamp = useMemo(() => ({}), [edits, defaultKeys, editing, props.columnDefaults]);

  const setWidth = useCallback(
    (col: number, width: number) =>
      setWidthMap((m) => new Map(m).set(columns[col].widthKey, width)),
    [columns],
  );

  const press = (index: number, e: MouseEvent) => {
    if (e.button !== 0) return;
    const next = pressRow(sel, index, e);
    dragging.current = next.drag;
    setSel({ selected: next.selected, anchor: next.anchor });
  };
  const enter = (index: number) => {
    if (!dragging.current || sel.selected.has(index)) return;
    setSel((s) => ({ selected: new Set(s.selected).add(index), anchor: s.anchor }));
  };

  const exportRows = async (kind: "csv" | "json", all: boolean) => {
    const indexes = exportIndexes(sel.selected, all, rows.length);
    const text = kind === "csv" ? csvText(names, rows, indexes) : jsonExportText(names, rows, indexes);
    try {
      const path = await save({
        defaultPath: exportFileName(props.editableTable, kind),
        filters: [{ name: kind.toUpperCase(), extensions: [kind] }],
      });
      if (path) await writeTextFile(path, text);
    } catch {
      // A failed export shows nothing; the file is simply not written.
    }
  };

  // ---- editing ----
  const openEditor = (row: number, col: number) => {
    if (!editable || saving) return;
    if (mongo && names[col] === "_id") return;
    const key = editKey(row, names[col]);
    const value = edits.has(key) ? edits.get(key)! : editTextOf(rows[row][col]);
    setStatus(null);
    setSel((s) => ({ selected: new Set(), anchor: s.anchor }));
    setEditing({ row, col, value, isDefault: defaultKeys.has(key) });
  };

  const commitEditor = () => {
    const cell = editing;
    if (!cell) return;
    setEditing(null);
    const key = editKey(cell.row, names[cell.col]);
    const unchanged = !cell.isDefault && isUnchanged(rows[cell.row][cell.col], cell.value);
    if (!unchanged && edits.get(key) === cell.value && defaultKeys.has(key) === cell.isDefault) return;
    setEdits((m) => withEdit(m, key, unchanged ? undefined : cell.value));
    setDefaultKeys((s) => {
      const next = new Set(s);
      if (cell.isDefault && !unchanged) next.add(key);
      else next.delete(key);
      return next;
    });
    setCardJson((m) => withoutKey(m, key));
  };

  const applyCardFields = (index: number, changes: Record<string, unknown>) => {
    let nextEdits = new Map(edits);
    const nextJson = new Map(cardJson);
    for (const [field, value] of Object.entries(changes)) {
      const key = editKey(index, field);
      const { text, json } = cardEdit(value);
      nextEdits = withEdit(nextEdits, key, text);
      nextJson.set(key, json);
    }
    setEdits(nextEdits);
    setCardJson(nextJson);
  };

  const statements = () =>
    buildUpdates(dbType, props.database, table, names, records, edits, props.rowIds, props.primaryKeys, defaultKeys);

  // Edits wait while the rows are not editable (the tab moved to another
  // database): a save then would name a table of the wrong database.
  const pendingShown = editable && edits.size > 0;

  const runSave = async () => {
    if (!pendingShown || saving) return;
    setSaving(true);
    setSaveError(null);
    setStatus(null);
    try {
      if (mongo) {
        let remaining = new Map(edits);
        let sent = 0;
        try {
          for (const [key, edit] of edits) {
            const { row, column } = splitEditKey(key);
            await props.onMongoUpdate!(table, mongoIdJson(records[row]), column, mongoValueJson(edit, cardJson.get(key)));
            sent++;
            // A stored field is not sent again by a later save.
            remaining = withEdit(remaining, key, undefined);
          }
        } catch (e) {
          setEdits(remaining);
          throw e;
        }
        setEdits(NO_EDITS);
        setStatus(fieldsStatus(sent));
        await props.onMongoRefresh?.();
        return;
      }
      const rowsEdited = editedRows(edits);
      const bad = unidentifiableRows(dbType, names, records, rowsEdited, props.rowIds, props.primaryKeys);
      if (bad.length > 0) {
        setSaveError(unidentifiableText(bad, "saved"));
        return;
      }
      const list = statements();
      const counts: number[] = [];
      let n: number;
      try {
        n = await props.onCommit!(list, (_i, c) => counts.push(c));
      } catch (e) {
        // Rows whose statements ran are stored; only the others stay pending.
        setEdits((m) => dropSavedRows(m, rowsEdited.slice(0, counts.length)));
        throw e;
      }
      setEdits(NO_EDITS);
      setStatus(saveStatus(n, list.length, counts));
    } catch (e) {
      setSaveError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const runDelete = async () => {
    if (!editable || sel.selected.size === 0 || deleting) return;
    setDeleting(true);
    setSaveError(null);
    setStatus(null);
    const indexes = [...sel.selected].sort((a, b) => a - b);
    const counts: number[] = [];
    try {
      let n: number;
      if (mongo) {
        n = await props.onMongoDelete!(table, indexes.map((i) => mongoIdJson(records[i])));
        await props.onMongoRefresh?.();
      } else {
        const bad = unidentifiableRows(dbType, names, records, indexes, props.rowIds, props.primaryKeys);
        if (bad.length > 0) {
          setConfirmOpen(false);
          setSaveError(unidentifiableText(bad, "deleted"));
          return;
        }
        const list = buildDeletes(dbType, props.database, table, names, records, indexes, props.rowIds, props.primaryKeys);
        try {
          n = await props.onCommit!(list, (_i, c) => counts.push(c));
        } catch (e) {
          // Rows already deleted leave the selection, so a retry skips them.
          const done = new Set(indexes.slice(0, counts.length));
          setSel((s) => ({ selected: new Set([...s.selected].filter((i) => !done.has(i))), anchor: s.anchor }));
          throw e;
        }
      }
      setSel((s) => ({ selected: new Set(), anchor: s.anchor }));
      setConfirmOpen(false);
      setStatus(deleteStatus(n, indexes.length, mongo ? undefined : counts));
    } catch (e) {
      setConfirmOpen(false);
      setSaveError(errorText(e));
    } finally {
      setDeleting(false);
    }
  };

  const previewText = () =>
    mongo
      ? mongoUpdatePreview(table, records, edits).join("\n\n")
      : statements()
          .map((s) => formatPreviewSql(s) + ";")
          .join("\n\n");
  const previewCount = mongo ? edits.size : editedRows(edits).length;

  // ---- pane ----
  let pane: ReactNode;
  if (loading) {
    pane = (
      <div className="flex h-full items-center justify-center gap-2 text-xs text-text-muted">
        <LoaderCircle size={14} className="animate-spin" /> Running query…
      </div>
    );
  } else if (error) {
    pane = (
      <div className="h-full overflow-auto p-3">
        <div className="error-box">
          <AlertCircle size={14} className="error-box-icon" />
          <div className="error-box-text" data-testid="results-error">
            {error}
          </div>
        </div>
      </div>
    );
  } else if (!props.result) {
    pane = (
      <div className="flex h-full items-center justify-center text-xs text-text-muted">Run a query to see results</div>
    );
  }
  if (pane) return pane;

  const caption = rowsCaption(result.row_count, props.totalRowCount, !!props.totalRowCountLoading, grouped);
  const jsonCapable = dbType === "mongodb" || dbType === "redis";
  const showJson = jsonCapable && viewMode === "json";
  const pendingOf = (row: number, col: number) => {
    const key = editKey(row, names[col]);
    return edits.has(key) ? edits.get(key)! : undefined;
  };

  const body: ReactNode = showJson ? (
    <div className="min-h-0 flex-1 overflow-auto p-2">
      {rows.length === 0 ? (
        <div className="px-1 py-2 text-xs text-text-muted">No rows returned</div>
      ) : (
        <div className="flex flex-col gap-2">
          {order.map((i) => (
            <DocumentCard
              key={i}
              doc={records[i]}
              index={i}
              selected={sel.selected.has(i)}
              edited={editedRowSet.has(i)}
              onToggleSelect={(e) => press(i, e)}
              editable={editable}
              onFieldsChange={applyCardFields}
              isDark={isDark}
            />
          ))}
        </div>
      )}
    </div>
  ) : (
    <GridTable
      names={names}
      rows={rows}
      order={order}
      widths={widths}
      sortCol={sort.col}
      sortDir={sort.dir}
      selected={sel.selected}
      editable={editable}
      pendingOf={pendingOf}
      stamp={editStamp}
      defaultShown={(row, col) => defaultKeys.has(editKey(row, names[col]))}
      pinned={editing && { row: editing.row, col: editing.col }}
      editorAt={(row, col) =>
        editing && editing.row === row && editing.col === col ? (
          <CellEditor
            value={editing.value}
            defaultText={defaultOf(props.columnDefaults, names[col])}
            onChange={(value, isDefault) => setEditing((c) => c && { ...c, value, isDefault: !!isDefault })}
            onCommit={commitEditor}
            onCancel={() => setEditing(null)}
          />
        ) : null
      }
      onSort={(c) => setSort((s) => nextSort(s, c))}
      onWidth={setWidth}
      onAutoFit={(c) => setWidth(c, autoFitWidth(names[c], rows, c, measureText))}
      onHeaderSelect={() => setSel((s) => ({ selected: toggleAll(s.selected, rows.length), anchor: s.anchor }))}
      onRowNumberPress={press}
      onRowNumberEnter={enter}
      onRowMenu={(index, e) => {
        e.preventDefault();
        setSel((s) => selectionForMenu(s, index));
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      onCellPress={() => {
        if (sel.selected.size > 0) setSel((s) => ({ selected: new Set(), anchor: s.anchor }));
      }}
      onCellDoubleClick={openEditor}
    />
  );

  const n = sel.selected.size;
  const smallButton = "flex items-center gap-1 rounded px-2 py-0.5 disabled:opacity-50";
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="results-grid" data-editable={editable || undefined}>
      <div className="flex shrink-0 flex-wrap items-center gap-3 border-b border-border bg-sidebar px-3 py-1.5 text-xs">
        <span className="flex items-center gap-1 text-green-400">
          <Check size={12} /> Success
        </span>
        <span className="text-text-secondary" data-testid="results-rows">
          {caption.rows}
          {caption.after && (
            <span className={props.totalRowCountLoading ? "ml-1 italic text-text-muted" : "ml-1"}>{caption.after}</span>
          )}
        </span>
        <span className="text-text-muted">{result.execution_time_ms}ms</span>
        {editable && !pendingShown && !status && <span className="text-text-muted">Double-click a cell to edit</span>}
        {!pendingShown && status && (
          <span
            data-testid="results-status"
            className={"flex items-center gap-1 " + (status.ok ? "text-green-400" : "text-yellow-400")}
          >
            {status.ok ? <Check size={12} /> : <AlertTriangle size={12} />}
            {status.text}
          </span>
        )}
        {n > 0 && !editing && (
          <span className="text-highlight" data-testid="results-selected">
            {n} / {rows.length} selected
          </span>
        )}
        {jsonCapable && (
          <div className="flex overflow-hidden rounded border border-border">
            {(["grid", "json"] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                title={mode === "grid" ? "Grid view" : "JSON view"}
                onClick={() => setViewMode(mode)}
                className={
                  "px-2 py-0.5 " + (viewMode === mode ? "bg-highlight text-white" : "text-text-muted hover:bg-accent")
                }
              >
                {mode === "grid" ? "Grid" : "JSON"}
              </button>
            ))}
          </div>
        )}
        <span className="flex-1" />
        {saveError && (
          <span data-testid="results-save-error" className="max-w-[320px] truncate text-red-400" title={saveError}>
            {saveError}
          </span>
        )}
        {editable && n > 0 && !editing && (
          <button
            type="button"
            title={deleteButtonTitle(n)}
            className={smallButton + " bg-red-600/80 text-white hover:bg-red-600"}
            onClick={() => setConfirmOpen(true)}
          >
            <Trash2 size={12} /> Delete {n}
          </button>
        )}
        {rows.length > 0 && (
          <span className="flex items-center gap-1 text-text-muted">
            <Download size={12} />
            <button type="button" className="hover:text-text-primary" onClick={() => void exportRows("csv", false)}>
              CSV
            </button>
            <span>·</span>
            <button type="button" className="hover:text-text-primary" onClick={() => void exportRows("json", false)}>
              JSON
            </button>
          </span>
        )}
        {pendingShown && (
          <span className="flex items-center gap-1.5">
            <span className="text-highlight" data-testid="results-edit-count">
              {edits.size} edited
            </span>
            <button
              type="button"
              disabled={saving}
              className={smallButton + " text-text-secondary hover:bg-accent"}
              onClick={() => setPreviewOpen(true)}
            >
              <Eye size={12} /> Preview
            </button>
            <button
              type="button"
              disabled={saving}
              className={smallButton + " bg-highlight text-white"}
              onClick={() => void runSave()}
            >
              {saving ? <LoaderCircle size={12} className="animate-spin" /> : <Save size={12} />} Save
            </button>
            <button
              type="button"
              disabled={saving}
              className={smallButton + " text-text-secondary hover:bg-accent"}
              onClick={() => {
                setEdits(NO_EDITS);
                setDefaultKeys(new Set());
                setCardJson(new Map());
                setEditing(null);
              }}
            >
              <Undo2 size={12} /> Discard
            </button>
          </span>
        )}
      </div>
      {body}
      {menu && (
        <RowMenu
          x={menu.x}
          y={menu.y}
          selectedCount={n}
          rowCount={rows.length}
          onExport={(kind, all) => void exportRows(kind, all)}
          onSelectAll={() => setSel((s) => ({ selected: toggleAll(new Set(), rows.length), anchor: s.anchor }))}
          onDeselectAll={() => setSel((s) => ({ selected: new Set(), anchor: s.anchor }))}
          onClose={() => setMenu(null)}
        />
      )}
      {previewOpen && pendingShown && (
        <PreviewDialog
          title={previewTitle(mongo, previewCount)}
          text={previewText()}
          mongo={mongo}
          saving={saving}
          onClose={() => setPreviewOpen(false)}
          onRunAndSave={() => {
            setPreviewOpen(false);
            void runSave();
          }}
        />
      )}
      {confirmOpen && (
        <DeleteConfirm
          count={n}
          table={table}
          deleting={deleting}
          onCancel={() => setConfirmOpen(false)}
          onDelete={() => void runDelete()}
        />
      )}
    </div>
  );
}
