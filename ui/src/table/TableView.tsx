import { useCallback, useMemo, useRef, useState, type MouseEvent } from "react";
import { LoaderCircle } from "lucide-react";
import CellEditor from "../grid/CellEditor";
import DeleteConfirm from "../grid/DeleteConfirm";
import GridBody from "../grid/GridBody";
import type { BodyColumn, CellRange } from "../grid/gridBodyTypes";
import { editKey } from "../grid/gridEditing";
import { measureText } from "../grid/gridModel";
import { rowsWithEdits } from "../grid/pendingEdits";
import PreviewDialog from "../grid/PreviewDialog";
import RowMenu from "../grid/RowMenu";
import { useRowSelection } from "../grid/useRowSelection";
import { listedTableRef } from "../sql/builders";
import type { LogInput } from "../store/appStore";
import type { TableData } from "../store/tableData";
import type { ActiveConnection } from "../model/types";
import { idPosition } from "../grid/documentCard";
import CardList from "./CardList";
import FilterRow, { FILTER_HEIGHT } from "./FilterRow";
import { previewTitleCount } from "./editing";
import TableFooter from "./TableFooter";
import TableToolbar from "./TableToolbar";
import {
  autoFitWidth,
  displayedRowsAfter,
  estimateHead,
  estimateWidth,
  isDocumentMode,
  readOnlyColumns,
  ROW_HEIGHT,
  type Row,
  type SortDir,
} from "./tableLogic";
import { usePageLoader } from "./usePageLoader";
import { useTableEdits } from "./useTableEdits";
import { useTableExports } from "./useTableExports";

export interface TableViewProps {
  configId: string;
  database: string;
  table: string;
  activeConnections: ReadonlyMap<string, ActiveConnection>;
  addLog: (entry: LogInput) => void;
  data: TableData;
  pageSize: number;
  onPageSizeChange: (n: number) => void;
  infiniteScroll: boolean;
  onInfiniteScrollChange: (on: boolean) => void;
  isDark: boolean;
}

const IDS = {
  scroll: "table-scroll",
  row: "table-row",
  cell: "table-cell",
  rowNumber: "row-number",
  header: "table-header-cell",
  selectAll: "table-select-all",
  empty: "table-empty",
};
const HEADER_HEIGHT = 30;
const LOADING_MORE_HEIGHT = 28;

// Under the last row while further rows load. It sits inside the scrolled
// content: a band that took room from the scroll area would resize it twice
// a load, and every drawn row would be laid out again each time.
const loadingMoreBand = (
  <div data-testid="loading-more" className="sticky left-0 flex w-fit items-center gap-2 px-3 text-xs text-text-muted" style={{ height: LOADING_MORE_HEIGHT }}>
    <LoaderCircle size={12} className="animate-spin" /> Loading more…
  </div>
);

// One table, collection or key group a page at a time: the grid kit with the
// table's toolbar, filter row and footer.
export default function TableView(props: TableViewProps) {
  const { configId, database, table, activeConnections, addLog, pageSize, infiniteScroll, isDark } = props;
  const entry = activeConnections.get(configId);
  const engine = entry?.config.db_type ?? "";
  const connectionName = entry?.config.name ?? "";
  const docMode = isDocumentMode(engine);
  const readOnly = useMemo(() => readOnlyColumns(engine), [engine]);
  const ref = listedTableRef(engine, database, table);

  const [sortCol, setSortCol] = useState<string | null>(null);
  const [sortDir, setSortDir] = useState<SortDir>("asc");
  const [filters, setFilters] = useState<ReadonlyMap<string, string>>(new Map());
  const [filterRow, setFilterRow] = useState(false);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [viewMode, setViewMode] = useState<"grid" | "json">("grid");
  const [widths, setWidths] = useState<ReadonlyMap<string, number>>(new Map());
  const [range, setRange] = useState<CellRange | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [rowMenu, setRowMenu] = useState<{ x: number; y: number } | null>(null);
  const selection = useRowSelection();
  const { sel } = selection;

  const log = useCallback(
    (e: Omit<LogInput, "connectionName" | "database">) => addLog({ ...e, connectionName, database }),
    [addLog, connectionName, database],
  );
  const resetEdits = useRef(() => {});
  const newRowGone = useRef((_index: number) => {});
  const loader = usePageLoader({
    data: props.data,
    connectionId: entry?.connectionId,
    database,
    table,
    tableRef: ref,
    // PostgreSQL reads the key's table name as SQL, along search_path: it
    // gets the listed table's qualified name.
    keyTable: engine === "postgresql" ? ref : table,
    pageSize,
    sortCol,
    sortDir,
    infiniteScroll,
    reloadKey: `${engine}\u0000${connectionName}`,
    onReset: () => resetEdits.current(),
    onNewRowGone: (index) => newRowGone.current(index),
    log,
  });
  const { columns, allColumns, rows, newRow, loading } = loader;

  const visible = useMemo<BodyColumn[]>(
    () => columns.map((name, pos) => ({ pos, key: name, name })).filter((c) => !hidden.has(c.name)),
    [columns, hidden],
  );
  const visibleNames = useMemo(() => visible.map((c) => c.name), [visible]);
  const edits = useTableEdits({
    data: props.data,
    connectionId: entry?.connectionId,
    engine,
    database,
    table,
    docMode,
    readOnly,
    loader,
    visible: visibleNames,
    log,
    onRowsGone: selection.truncate,
    onRowsDeleted: selection.remove,
    onEditStart: selection.none,
  });
  resetEdits.current = () => {
    edits.reset();
    selection.reset();
  };
  newRowGone.current = edits.newRowGone;
  // While another answer is on its way the rows shown are about to go: they
  // are not edited, selected or deleted meanwhile.
  const locked = loader.replacing;
  const { pending, editing } = edits;
  const lastDisplayed = useRef<Parameters<typeof displayedRowsAfter>[0]>(null);
  const displayed = useMemo(() => {
    const out = displayedRowsAfter(lastDisplayed.current, columns, rows, filters, newRow);
    lastDisplayed.current = { columns, rows, filters, newRow, out };
    return out;
  }, [columns, rows, filters, newRow]);
  const order = useMemo(() => displayed.map((d) => d.index), [displayed]);
  loader.setDisplayedCount(displayed.length);
  const exports = useTableExports({
    engine,
    database,
    table,
    allColumns,
    rows,
    selected: sel.selected,
    range,
    displayed,
    visible,
    pending,
    listedColumns: entry?.dbColumns.get(`${database}.${table}`),
    readColumns: () => (entry ? props.data.columns(entry.connectionId, database, table) : Promise.resolve([])),
    onError: loader.setError,
  });

  const head = useRef<readonly Row[] | null>(null);
  head.current = estimateHead(head.current, rows);
  const estimateRows = head.current;
  const estimates = useMemo(() => visible.map((c) => estimateWidth(c.name, c.pos, estimateRows)), [visible, estimateRows]);
  const widthKey = visible.map((c, i) => widths.get(c.name) ?? estimates[i]).join(",");
  const widthList = useMemo(() => (widthKey === "" ? [] : widthKey.split(",").map(Number)), [widthKey]);
  const setWidth = (i: number, w: number) => setWidths((m) => new Map(m).set(visible[i].name, w));

  const columnDefaults = useMemo(() => {
    const map = new Map<string, string>();
    for (const c of entry?.dbColumns.get(`${database}.${table}`) ?? []) {
      if (c.column_default !== null && c.column_default !== undefined) map.set(c.name, c.column_default);
    }
    return map;
  }, [entry, database, table]);

  const sortBy = (i: number) => {
    const c = visible[i].name;
    if (sortCol === c) setSortDir((d) => (d === "asc" ? "desc" : "asc"));
    else {
      setSortCol(c);
      setSortDir("asc");
    }
  };
  const toggleColumn = (c: string) =>
    setHidden((h) => {
      const next = new Set(h);
      if (next.has(c)) next.delete(c);
      else if (columns.filter((x) => !h.has(x)).length > 1) next.add(c);
      return next;
    });

  // ---- selection and cell ranges ----
  const cellDrag = useRef(false);
  const onRowNumberPress = (index: number, e: MouseEvent) => {
    setRange(null);
    if (index !== newRow && !locked) selection.press(index, e);
  };
  const onCellPress = (pos: number, col: number, e: MouseEvent) => {
    if (e.button !== 0) return;
    selection.none();
    setRange({ r1: pos, c1: col, r2: pos, c2: col });
    cellDrag.current = true;
    window.addEventListener("mouseup", () => (cellDrag.current = false), { once: true });
  };
  const onCellEnter = (pos: number, col: number) => {
    if (!cellDrag.current) return;
    setRange((r) => (r && (r.r2 !== pos || r.c2 !== col) ? { ...r, r2: pos, c2: col } : r));
  };

  const editStamp = useMemo(() => ({}), [pending, editing, columnDefaults]);
  const editorAt = (row: number, col: number) => {
    const ed = editing;
    if (!ed || ed.row !== row || ed.col !== visible[col]?.name) return null;
    return (
      // Tab commits like Enter: the focus stays, and leaving the input
      // commits it.
      <div
        className={"absolute inset-0 " + (ed.isDefault ? "italic" : "")}
        onKeyDownCapture={(e) => {
          if (e.key !== "Tab") return;
          e.preventDefault();
          (e.target as HTMLElement).blur();
        }}
      >
        <CellEditor
          value={ed.value}
          defaultText={columnDefaults.get(ed.col) ?? null}
          onChange={(value, isDefault) => edits.changeEditing(ed, value, !!isDefault)}
          onCommit={edits.commitEditor}
          onCancel={() => edits.setEditing(null)}
        />
      </div>
    );
  };
  const editingPos = editing ? visible.findIndex((c) => c.name === editing.col) : -1;
  const bindScroll = useCallback(
    (top: () => void, bottom?: () => void) => {
      loader.scrollTop.current = top;
      if (bottom) loader.scrollBottom.current = bottom;
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const empty = !loading && displayed.length === 0 && loader.error === null;
  const emptyText = empty ? (rows.length === 0 ? "Table is empty" : "No rows match the filter") : null;
  const preview = previewOpen ? edits.previewText(false) : null;
  const sortPos = sortCol === null ? null : visible.findIndex((c) => c.name === sortCol);

  return (
    <div data-testid="table-view" className="flex h-full min-h-0 flex-col">
      <TableToolbar
        database={database}
        table={table}
        docMode={docMode}
        viewMode={viewMode}
        onViewMode={setViewMode}
        filterRow={filterRow}
        onToggleFilterRow={() => setFilterRow((f) => !f)}
        columns={columns}
        hidden={hidden}
        onToggleColumn={toggleColumn}
        onShowAll={() => setHidden(new Set())}
        canAddRow={newRow === null}
        onAddRow={edits.addRow}
        dirty={edits.dirty}
        loadedCount={rows.length}
        total={loader.total}
        elapsed={loader.elapsed}
        selectedCount={sel.selected.size}
        onDelete={() => !locked && setDeleteOpen(true)}
        deleteDisabled={locked}
        onExport={(f) => void exports.exportRows(f, "selected")}
        edits={pending.edits}
        newRow={newRow}
        loading={loading}
        onRevert={edits.revert}
        onPreview={() => setPreviewOpen(true)}
        onCommit={edits.commit}
        onRefresh={() => void loader.reload()}
      />
      {loader.error !== null && (
        <div data-testid="table-error" className="whitespace-pre-wrap border-b border-[rgb(239_68_68/0.3)] bg-[rgb(239_68_68/0.1)] px-3 py-1.5 text-xs text-[rgb(248,113,113)]">
          {loader.error}
        </div>
      )}
      {loader.warning !== null && (
        <div data-testid="table-warning" className="whitespace-pre-wrap border-b border-[rgb(245_158_11/0.3)] bg-[rgb(245_158_11/0.1)] px-3 py-1.5 text-xs text-[rgb(251,191,36)]">
          {loader.warning}
        </div>
      )}
      <div className="relative flex min-h-0 flex-1 flex-col">
        {loading && rows.length === 0 ? (
          <div className="flex flex-1 items-center justify-center gap-2 text-xs text-text-muted">
            <LoaderCircle size={14} className="animate-spin" /> Loading…
          </div>
        ) : docMode && viewMode === "json" ? (
          <CardList
            displayed={displayed}
            idPos={idPosition(allColumns, engine)}
            visible={visible}
            selected={sel.selected}
            editedRows={rowsWithEdits(pending)}
            readOnly={readOnly}
            isDark={isDark}
            onToggleSelect={(i, e) => !locked && selection.press(i, e)}
            onFieldsChange={edits.onCardChange}
            onDrawn={loader.onDrawn}
            bindScroll={bindScroll}
            empty={emptyText}
            tail={loader.loadingMore ? loadingMoreBand : null}
          />
        ) : (
          <GridBody
            ids={IDS}
            columns={visible}
            widths={widthList}
            rowHeight={ROW_HEIGHT}
            textCap={320}
            headerHeight={HEADER_HEIGHT}
            rows={rows}
            order={order}
            sortCol={sortPos}
            sortDir={sortDir}
            selected={sel.selected}
            range={range}
            newRow={newRow}
            editable
            pendingOf={(row, col) => {
              const key = editKey(row, visible[col].name);
              return pending.edits.has(key) ? pending.edits.get(key)! : undefined;
            }}
            defaultShown={(row, col) => pending.defaults.has(editKey(row, visible[col].name))}
            editing={editing && editingPos >= 0 ? { row: editing.row, col: editingPos } : null}
            editorAt={editorAt}
            stamp={editStamp}
            underHeader={
              filterRow ? (
                <FilterRow visible={visible} widths={widthList} filters={filters} onFilter={(c, t) => setFilters((m) => new Map(m).set(c, t))} />
              ) : null
            }
            underHeaderHeight={FILTER_HEIGHT}
            tail={loader.loadingMore ? loadingMoreBand : null}
            tailHeight={LOADING_MORE_HEIGHT}
            empty={emptyText}
            onSort={sortBy}
            onWidth={setWidth}
            onAutoFit={(i) => setWidth(i, autoFitWidth(visible[i].name, visible[i].pos, rows, measureText))}
            onHeaderSelect={() => !locked && selection.toggle(rows.length)}
            onRowNumberPress={onRowNumberPress}
            onRowNumberEnter={(i) => i !== newRow && !locked && selection.enter(i)}
            onRowMenu={(_row, e) => {
              e.preventDefault();
              setRowMenu({ x: e.clientX, y: e.clientY });
            }}
            onCellPress={onCellPress}
            onCellEnter={onCellEnter}
            onCellDoubleClick={(row, col) => {
              setRange(null);
              edits.openEditor(row, visible[col].name);
            }}
            onDiscardNewRow={edits.discardNewRow}
            onDrawn={loader.onDrawn}
            bindScroll={bindScroll}
          />
        )}
      </div>
      <TableFooter
        infiniteScroll={infiniteScroll}
        pagesLoaded={loader.pagesLoaded}
        loadedCount={rows.length}
        total={loader.total}
        pageSize={pageSize}
        busy={loading || loader.loadingMore}
        onPrev={() => void loader.goToPage(loader.pagesLoaded - 2)}
        onNext={() => void loader.goToPage(loader.pagesLoaded)}
        onPageSize={(n) => n !== pageSize && props.onPageSizeChange(n)}
        onToggleInfinite={() => props.onInfiniteScrollChange(!infiniteScroll)}
      />
      {rowMenu && (
        <RowMenu
          testId="table-row-menu"
          x={rowMenu.x}
          y={rowMenu.y}
          reach={240}
          selectedCount={sel.selected.size}
          totalCount={rows.length}
          allCaption={`All ${rows.length} rows (this page)`}
          formats={docMode ? ["csv", "json", "xlsx"] : ["csv", "json", "sql", "xlsx"]}
          hasCellSel={range !== null}
          onCopyRange={(kind) => void exports.copyRows(kind, "range")}
          onCopyRows={(kind) => void exports.copyRows(kind, "selected")}
          onExport={(f, scope) => void exports.exportRows(f, scope)}
          onSelectAll={() => !locked && selection.all(rows.length)}
          onDeselectAll={selection.none}
          onClose={() => setRowMenu(null)}
        />
      )}
      {preview && (
        <PreviewDialog
          title={`${docMode ? "Preview changes" : "Preview SQL"} — ${previewTitleCount(preview.count)}`}
          text={preview.text}
          clipboardText={() => edits.previewText(true).text}
          highlight={false}
          busy={loading}
          commitLabel="Commit"
          onClose={() => setPreviewOpen(false)}
          onCommit={() => {
            setPreviewOpen(false);
            edits.commit();
          }}
        />
      )}
      {deleteOpen && (
        <DeleteConfirm
          testId="delete-dialog"
          count={sel.selected.size}
          table={table}
          deleting={edits.deleting || locked}
          onCancel={() => setDeleteOpen(false)}
          onDelete={() =>
            void edits.deleteRows([...sel.selected].sort((a, b) => a - b)).then((done) => {
              setDeleteOpen(false);
              if (done) selection.reset();
            })
          }
        />
      )}
    </div>
  );
}
