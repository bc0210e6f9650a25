import { useMemo, useState, type ReactNode } from "react";
import { AlertCircle, LoaderCircle, Play } from "lucide-react";
import type { QueryResult } from "../model/types";
import CellEditor from "./CellEditor";
import DeleteConfirm from "./DeleteConfirm";
import DocumentCard from "./DocumentCard";
import { documentKey, idPosition } from "./documentCard";
import { exportCsv, exportJson } from "./exports";
import { exportFailedText, saveExport } from "./saveExport";
import GridBody from "./GridBody";
import type { BodyColumn } from "./gridBodyTypes";
import { editedRows, editKey, editTextOf, previewTitle } from "./gridEditing";
import {
  autoFitWidth,
  displayOrder,
  estimateWidth,
  exportIndexes,
  gridColumns,
  grouped,
  hasDuplicateNames,
  measureText,
  nextSort,
  ROW_HEIGHT,
  rowsCaption,
  selectionForMenu,
  type SortDir,
} from "./gridModel";
import PreviewDialog from "./PreviewDialog";
import ResultsToolbar from "./ResultsToolbar";
import RowMenu from "./RowMenu";
import { useResultsEdits, type ResultsEditsOptions } from "./useResultsEdits";
import { useRowSelection } from "./useRowSelection";

export interface ResultsGridProps {
  result: QueryResult | null | undefined;
  error?: string | null;
  loading: boolean;
  editableTable?: string | null;
  // The editable table as its statements name it (with its schema when the
  // query named one); the bare name when not given.
  editableRef?: string | null;
  dbType: string;
  database: string;
  rowIds?: readonly (string | null | undefined)[] | null;
  primaryKeys?: readonly string[];
  columnDefaults?: Readonly<Record<string, string | null>> | ReadonlyMap<string, string | null>;
  // A transaction is open: statements a save runs are stored only when it
  // commits.
  inTransaction?: boolean;
  // Runs the statements in order and resolves with the rows they changed.
  // `onEach`, when the host calls it, reports each statement that succeeded.
  onCommit?: ResultsEditsOptions["onCommit"];
  onMongoUpdate?: ResultsEditsOptions["onMongoUpdate"];
  onMongoDelete?: ResultsEditsOptions["onMongoDelete"];
  onMongoRefresh?: () => Promise<unknown> | void;
  isDark: boolean;
  totalRowCount?: number | null;
  totalRowCountLoading?: boolean;
}

interface EditingCell {
  row: number;
  col: number;
  value: string | null;
  isDefault: boolean;
}

const EMPTY_RESULT: QueryResult = { columns: [], rows: [], row_count: 0, execution_time_ms: 0 };
const IDS = {
  scroll: "results-scroll",
  row: "grid-row",
  cell: "grid-cell",
  rowNumber: "grid-row-number",
  header: "grid-header-cell",
  selectAll: "grid-select-all",
  empty: "results-empty",
};
const HEADER_HEIGHT = 32;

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
  const mongo = dbType === "mongodb";
  const columns = useMemo(() => gridColumns(names), [names]);
  const fieldOrder = useMemo(() => [...new Set(names)], [names]);
  // Two columns of one name cannot be told apart by a statement: read-only.
  const editable = !!props.editableTable && !hasDuplicateNames(names);
  const table = props.editableTable ?? "";

  const selection = useRowSelection();
  const { sel, setSel } = selection;
  const [sort, setSort] = useState<{ col: number | null; dir: SortDir }>({ col: null, dir: "asc" });
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [widthMap, setWidthMap] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [viewMode, setViewMode] = useState<"grid" | "json">("grid");
  const [editing, setEditing] = useState<EditingCell | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const ed = useResultsEdits({
    rows: result.rows,
    names,
    mongo,
    dbType,
    database: props.database,
    table,
    tableRef: props.editableRef,
    editable,
    inTransaction: !!props.inTransaction,
    rowIds: props.rowIds,
    primaryKeys: props.primaryKeys,
    onCommit: props.onCommit,
    onMongoUpdate: props.onMongoUpdate,
    onMongoDelete: props.onMongoDelete,
    onMongoRefresh: props.onMongoRefresh,
  });
  const { rows, pending } = ed;

  // A new result resets the row state while it is drawn, not in an effect
  // after: edits keyed by the old rows' indexes must never be shown on, or
  // saved against, the new rows, not even for one frame.
  const [shownResult, setShownResult] = useState(props.result);
  if (shownResult !== props.result) {
    setShownResult(props.result);
    selection.reset();
    setSort((v) => (v.col === null && v.dir === "asc" ? v : { col: null, dir: "asc" }));
    setMenu(null);
    ed.reset();
    setEditing(null);
    setPreviewOpen(false);
  }

  const estimates = useMemo(() => columns.map((c) => estimateWidth(c.name, result.rows, c.index)), [columns, result.rows]);
  const widths = useMemo(() => columns.map((c) => widthMap.get(c.widthKey) ?? estimates[c.index]), [columns, widthMap, estimates]);
  const bodyColumns = useMemo<BodyColumn[]>(() => columns.map((c) => ({ pos: c.index, key: String(c.index), name: c.name })), [columns]);
  const order = useMemo(() => {
    const all = displayOrder(rows, sort.col, sort.dir);
    return ed.gone.size === 0 ? all : all.filter((i) => !ed.gone.has(i));
  }, [rows, sort, ed.gone]);
  const editedRowSet = useMemo(() => new Set(editedRows(pending.edits)), [pending.edits]);
  // Drawn rows are drawn again only when what they show of the edits changes.
  const editStamp = useMemo(() => ({}), [pending, editing, props.columnDefaults]);
  const setWidth = (col: number, width: number) => setWidthMap((m) => new Map(m).set(columns[col].widthKey, width));

  const exportRows = async (kind: "csv" | "json", all: boolean) => {
    const chosen = exportIndexes(sel.selected, all, rows.length)
      .filter((i) => !ed.gone.has(i))
      .map((i) => rows[i]);
    try {
      await saveExport(kind, props.editableTable || "query", () => (kind === "csv" ? exportCsv(names, chosen) : exportJson(names, chosen)));
    } catch (e) {
      ed.setStatus({ ok: false, text: exportFailedText(e) });
    }
  };

  // ---- editing ----
  const openEditor = (row: number, col: number) => {
    if (!editable || ed.saving) return;
    if (mongo && names[col] === "_id") return;
    const key = editKey(row, names[col]);
    const value = pending.edits.has(key) ? pending.edits.get(key)! : editTextOf(rows[row][col]);
    ed.setStatus(null);
    selection.none();
    setEditing({ row, col, value, isDefault: pending.defaults.has(key) });
  };
  const commitEditor = () => {
    const cell = editing;
    if (!cell) return;
    setEditing(null);
    ed.dispatch({ type: "cell", key: editKey(cell.row, names[cell.col]), value: cell.value, loaded: rows[cell.row][cell.col], isDefault: cell.isDefault });
  };

  // Edits wait while the rows are not editable (the tab moved to another
  // database): a save then would name a table of the wrong database.
  const pendingShown = editable && pending.edits.size > 0;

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
    pane = <div className="flex h-full items-center justify-center text-xs text-text-muted">Run a query to see results</div>;
  }
  if (pane) return pane;

  const jsonCapable = dbType === "mongodb" || dbType === "redis";
  const idPos = idPosition(names, dbType);
  const body: ReactNode =
    jsonCapable && viewMode === "json" ? (
      <div className="min-h-0 flex-1 overflow-auto p-2">
        {rows.length === 0 ? (
          <div className="px-1 py-2 text-xs text-text-muted">No rows returned</div>
        ) : (
          <div className="flex flex-col gap-2">
            {order.map((i) => (
              <DocumentCard
                key={documentKey(rows[i], idPos)}
                doc={ed.records[i]}
                fields={fieldOrder}
                index={i}
                selected={sel.selected.has(i)}
                edited={editedRowSet.has(i)}
                onToggleSelect={(e) => selection.press(i, e)}
                editable={editable}
                onFieldsChange={(index, changes) => ed.dispatch({ type: "card", index, changes })}
                isDark={isDark}
              />
            ))}
          </div>
        )}
      </div>
    ) : (
      <GridBody
        ids={IDS}
        columns={bodyColumns}
        widths={widths}
        rowHeight={ROW_HEIGHT}
        textCap={400}
        headerHeight={HEADER_HEIGHT}
        rows={rows}
        order={order}
        sortCol={sort.col}
        sortDir={sort.dir}
        selected={sel.selected}
        editable={editable}
        pendingOf={(row, col) => ed.pendingOf(row, names[col])}
        defaultShown={(row, col) => pending.defaults.has(editKey(row, names[col]))}
        editing={editing && { row: editing.row, col: editing.col }}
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
        stamp={editStamp}
        empty={order.length === 0 ? "No rows returned" : null}
        onSort={(c) => setSort((s) => nextSort(s, c))}
        onWidth={setWidth}
        onAutoFit={(c) => setWidth(c, autoFitWidth(names[c], result.rows, c, measureText))}
        onHeaderSelect={() => selection.toggle(rows.length, ed.gone)}
        onRowNumberPress={selection.press}
        onRowNumberEnter={selection.enter}
        onRowMenu={(index, e) => {
          e.preventDefault();
          setSel((s) => selectionForMenu(s, index));
          setMenu({ x: e.clientX, y: e.clientY });
        }}
        onCellPress={(_pos, _col, e) => {
          // A right-click keeps the selection: the row menu acts on all of it.
          if (e.button === 0) selection.none();
        }}
        onCellDoubleClick={openEditor}
      />
    );

  const n = sel.selected.size;
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="results-grid" data-editable={editable || undefined}>
      <ResultsToolbar
        caption={rowsCaption(result.row_count, props.totalRowCount, !!props.totalRowCountLoading, grouped)}
        counting={!!props.totalRowCountLoading}
        elapsedMs={result.execution_time_ms}
        editable={editable}
        pendingShown={pendingShown}
        editCount={pending.edits.size}
        status={ed.status}
        selectedCount={n}
        rowCount={rows.length}
        editing={editing !== null}
        jsonCapable={jsonCapable}
        viewMode={viewMode}
        onViewMode={setViewMode}
        saveError={ed.saveError}
        saving={ed.saving}
        onDelete={() => setConfirmOpen(true)}
        onExport={(kind) => void exportRows(kind, false)}
        onPreview={() => setPreviewOpen(true)}
        onSave={() => void ed.runSave()}
        onDiscard={() => {
          ed.dispatch({ type: "clear" });
          setEditing(null);
        }}
      />
      {body}
      {menu && (
        <RowMenu
          testId="row-menu"
          x={menu.x}
          y={menu.y}
          selectedCount={n}
          totalCount={rows.length}
          allCaption={`All ${rows.length} rows`}
          formats={["csv", "json"]}
          onExport={(kind, scope) => void exportRows(kind as "csv" | "json", scope === "all")}
          onSelectAll={() => selection.all(rows.length, ed.gone)}
          onDeselectAll={selection.none}
          onClose={() => setMenu(null)}
        />
      )}
      {previewOpen && pendingShown && (
        <PreviewDialog
          title={previewTitle(mongo, ed.previewCount)}
          text={ed.previewText()}
          highlight={!mongo}
          busy={ed.saving}
          commitLabel={
            <>
              <Play size={13} /> Run &amp; Save
            </>
          }
          onClose={() => setPreviewOpen(false)}
          onCommit={() => {
            setPreviewOpen(false);
            void ed.runSave();
          }}
        />
      )}
      {confirmOpen && (
        <DeleteConfirm
          testId="delete-confirm"
          count={n}
          table={table}
          deleting={ed.deleting}
          onCancel={() => setConfirmOpen(false)}
          onDelete={() => {
            if (!editable || n === 0 || ed.deleting) return;
            void ed.runDelete([...sel.selected].sort((a, b) => a - b)).then(({ ok, done, current }) => {
              setConfirmOpen(false);
              // The selection of a newer result is its own.
              if (!current) return;
              const gone = new Set(ok ? [...sel.selected] : done);
              setSel((s) => ({ selected: new Set([...s.selected].filter((i) => !gone.has(i))), anchor: s.anchor }));
            });
          }}
        />
      )}
    </div>
  );
}

