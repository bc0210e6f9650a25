import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { v4 as uuidv4 } from "uuid";
import { LoaderCircle } from "lucide-react";
import DocumentCard from "../grid/DocumentCard";
import { exportIndexes, measureText, pressRow, toggleAll, valueText, type Selection } from "../grid/gridModel";
import { invoke, save, writeFile, writeTextFile } from "../ipc";
import { copyText } from "../ipc/clipboard";
import {
  buildDeletes,
  formatPreviewSql,
  mongoUpdatePreview,
  redisEditPreview,
  splitEditKey,
  tableRef,
} from "../sql/builders";
import type { LogInput } from "../store/appStore";
import { createLatestGate } from "../store/latest";
import type { ActiveConnection, QueryResult } from "../model/types";
import DeleteDialog from "./DeleteDialog";
import { cardEdit, editKey, mongoIdJson, unidentifiableRows, unidentifiableText, withoutKey } from "../grid/gridEditing";
import { commitCell, fieldUpdates, mongoLogText, redisLogText, rowCountWarning, sqlPlan } from "./editing";
import {
  buildWorkbook,
  copyTabText,
  EXPORT_FILTERS,
  exportCsv,
  exportJson,
  insertStatements,
  tableFileName,
  withEdits,
  type ExportFormat,
} from "./exports";
import PreviewDialog from "./PreviewDialog";
import TableFooter from "./TableFooter";
import TableGrid, { type CellEditing } from "./TableGrid";
import TableRowMenu from "./TableRowMenu";
import TableToolbar from "./TableToolbar";
import {
  autoFitWidth,
  displayedRows,
  estimateWidth,
  isDocumentMode,
  logText,
  rangeCells,
  readOnlyColumns,
  rowsFromAnswer,
  ROW_HEIGHT,
  shouldLoadMore,
  type CellRange,
  type Row,
  type SortDir,
} from "./tableLogic";

export interface TableViewProps {
  configId: string;
  database: string;
  table: string;
  activeConnections: ReadonlyMap<string, ActiveConnection>;
  addLog: (entry: LogInput) => void;
  pageSize: number;
  onPageSizeChange: (n: number) => void;
  infiniteScroll: boolean;
  onInfiniteScrollChange: (on: boolean) => void;
  isDark: boolean;
}

const NO_SELECTION: Selection = { selected: new Set(), anchor: null };
const EMPTY_EDITS: ReadonlyMap<string, string | null> = new Map();
const EMPTY_KEYS: ReadonlySet<string> = new Set();
const EMPTY_JSON: ReadonlyMap<string, string> = new Map();

type Scope = "selected" | "all";

export default function TableView(props: TableViewProps) {
  const { configId, database, table, activeConnections, addLog, pageSize, infiniteScroll, isDark } = props;
  const entry = activeConnections.get(configId);
  const connectionId = entry?.connectionId;
  const engine = entry?.config.db_type ?? "";
  const connectionName = entry?.config.name ?? "";
  const docMode = isDocumentMode(engine);

  const [columns, setColumns] = useState<string[]>([]);
  const [rows, setRows] = useState<Row[]>([]);
  const [total, setTotal] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const [pagesLoaded, setPagesLoaded] = useState(0);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [exhausted, setExhausted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [primaryKeys, setPrimaryKeys] = useState<string[]>([]);
  const [sortCol, setSortCol] = useState<string | null>(null);
  const [sortDir, setSortDir] = useState<SortDir>("asc");
  const [filters, setFilters] = useState<ReadonlyMap<string, string>>(new Map());
  const [filterRow, setFilterRow] = useState(false);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [viewMode, setViewMode] = useState<"grid" | "json">("grid");
  const [widths, setWidths] = useState<ReadonlyMap<string, number>>(new Map());
  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  const [range, setRange] = useState<CellRange | null>(null);
  const [edits, setEdits] = useState<ReadonlyMap<string, string | null>>(EMPTY_EDITS);
  // Keys of edits that hold the column's default expression, and the exact
  // JSON of edits made in a document card.
  const [defaults, setDefaults] = useState<ReadonlySet<string>>(EMPTY_KEYS);
  const [cardJson, setCardJson] = useState<ReadonlyMap<string, string>>(EMPTY_JSON);
  const [editing, setEditing] = useState<CellEditing | null>(null);
  const [newRow, setNewRow] = useState<number | null>(null);
  const [previewOpen, setPreviewOpen] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [rowMenu, setRowMenu] = useState<{ x: number; y: number } | null>(null);

  const gate = useRef(createLatestGate()).current;
  // The keys belong to the table, not to a page: loading more rows after a
  // reload must not drop the reload's answer about them.
  const keysTicket = useRef(0);
  // The load of more rows in flight, if any: set before its state shows, so
  // two range reports in one pass cannot start the same page twice.
  const moreTicket = useRef<number | null>(null);
  // Set when loading more rows failed; the next scroll clears it and ticks.
  const retryAfterScroll = useRef(false);
  const scrollTop = useRef<(() => void) | null>(null);
  const scrollBottom = useRef<(() => void) | null>(null);

  const visible = useMemo(() => columns.filter((c) => !hidden.has(c)), [columns, hidden]);
  const displayed = useMemo(() => displayedRows(rows, filters, newRow), [rows, filters, newRow]);
  const dirty = edits.size > 0 || newRow !== null;
  const ref = tableRef(engine, database, table);
  const readOnly = useMemo(() => readOnlyColumns(engine), [engine]);

  const estimates = useMemo(() => new Map(visible.map((c) => [c, estimateWidth(c, rows)])), [visible, rows]);
  const widthOf = useCallback((c: string) => widths.get(c) ?? estimates.get(c) ?? 80, [widths, estimates]);

  const columnDefaults = useMemo(() => {
    const map = new Map<string, string>();
    for (const c of entry?.dbColumns.get(`${database}.${table}`) ?? []) {
      if (c.column_default !== null && c.column_default !== undefined) map.set(c.name, c.column_default);
    }
    return map;
  }, [entry, database, table]);

  const log = useCallback(
    (e: Omit<LogInput, "connectionName" | "database">) => addLog({ ...e, connectionName, database }),
    [addLog, connectionName, database],
  );

  // Only the inputs of a reload reload: a new log callback from the shell
  // must not drop the pending edits.
  const logNow = useRef(log);
  logNow.current = log;

  // Edits, the editor, the new row and the selection go with every reload
  // and page change.
  const dropChanges = () => {
    setEdits(EMPTY_EDITS);
    setDefaults(EMPTY_KEYS);
    setCardJson(EMPTY_JSON);
    setEditing(null);
    setNewRow(null);
    setSel(NO_SELECTION);
  };

  const fetchPage = useCallback(
    (page: number) =>
      invoke<QueryResult>("get_table_data", {
        connectionId,
        database,
        table,
        page,
        pageSize,
        sortCol,
        sortDir,
      }),
    [connectionId, database, table, pageSize, sortCol, sortDir],
  );

  const reload = useCallback(async () => {
    if (!connectionId) return;
    const ticket = gate.begin();
    const keysFor = ++keysTicket.current;
    retryAfterScroll.current = false;
    moreTicket.current = null;
    setLoadingMore(false);
    setLoading(true);
    setError(null);
    setWarning(null);
    dropChanges();
    setRows([]);
    setPagesLoaded(0);
    setExhausted(false);
    invoke<string[]>("get_primary_keys", { connectionId, database, table }).then(
      (keys) => keysTicket.current === keysFor && setPrimaryKeys(Array.isArray(keys) ? keys : []),
      () => keysTicket.current === keysFor && setPrimaryKeys([]),
    );
    const sql = logText(ref, sortCol, sortDir, pageSize, 0);
    try {
      const r = await fetchPage(0);
      if (!gate.isCurrent(ticket)) return;
      setColumns(r.columns);
      setTotal(r.row_count);
      setElapsed(r.execution_time_ms);
      setRows(rowsFromAnswer(r.columns, r.rows));
      setPagesLoaded(1);
      setExhausted(r.rows.length < pageSize);
      logNow.current({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
    } catch (e) {
      if (!gate.isCurrent(ticket)) return;
      setError(String(e));
      logNow.current({ sql, status: "error", error: String(e) });
    }
    setLoading(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connectionId, database, table, pageSize, sortCol, sortDir, ref, fetchPage, gate]);

  // The connection's name and kind also reload, as a reconnect does.
  useEffect(() => {
    void reload();
  }, [reload, engine, connectionName]);

  const goToPage = async (page: number) => {
    const ticket = gate.begin();
    setLoading(true);
    setError(null);
    setWarning(null);
    dropChanges();
    try {
      const r = await fetchPage(page);
      if (!gate.isCurrent(ticket)) return;
      setColumns(r.columns);
      setTotal(r.row_count);
      setElapsed(r.execution_time_ms);
      setRows(rowsFromAnswer(r.columns, r.rows));
      setPagesLoaded(page + 1);
      setExhausted(r.rows.length < pageSize);
      scrollTop.current?.();
    } catch (e) {
      if (!gate.isCurrent(ticket)) return;
      setError(String(e));
    }
    setLoading(false);
  };

  const loadMore = async () => {
    const ticket = gate.begin();
    moreTicket.current = ticket;
    setLoadingMore(true);
    const sql = logText(ref, sortCol, sortDir, pageSize, pagesLoaded * pageSize);
    try {
      const r = await fetchPage(pagesLoaded);
      if (!gate.isCurrent(ticket)) return;
      setRows((old) => [...old, ...rowsFromAnswer(r.columns, r.rows)]);
      setPagesLoaded((n) => n + 1);
      if (r.rows.length < pageSize) setExhausted(true);
      log({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
    } catch (e) {
      if (gate.isCurrent(ticket)) {
        setError(String(e));
        // Tried again only once the user scrolls, not in a loop against a
        // failing server.
        retryAfterScroll.current = true;
      }
    } finally {
      // Also when a reload overtook it: the reload never waits for it. A
      // later load's spinner stays.
      if (moreTicket.current === ticket) {
        moreTicket.current = null;
        setLoadingMore(false);
      }
    }
  };

  // The trigger is reckoned from the current values on every drawn-range
  // report and after every change of what is loaded, never from a flag that
  // two reports in one pass could leave unchanged.
  const lastDrawn = useRef<number | null>(null);
  const maybeLoadMore = useRef(() => {});
  useLayoutEffect(() => {
    maybeLoadMore.current = () => {
      if (!infiniteScroll || !connectionId || retryAfterScroll.current || moreTicket.current !== null) return;
      const go = shouldLoadMore({
        lastDrawn: lastDrawn.current,
        displayed: displayed.length,
        loaded: rows.length,
        total,
        busy: loading || loadingMore,
        exhausted,
        hasNewRow: newRow !== null,
      });
      if (go) void loadMore();
    };
  });
  const onDrawn = useCallback((last: number | null) => {
    if (retryAfterScroll.current && last !== lastDrawn.current) retryAfterScroll.current = false;
    lastDrawn.current = last;
    maybeLoadMore.current();
  }, []);
  useEffect(() => {
    maybeLoadMore.current();
  }, [infiniteScroll, connectionId, displayed.length, loading, loadingMore, exhausted, newRow, rows.length, total]);

  // ---- sorting, columns ----

  const sortBy = (c: string) => {
    if (sortCol === c) setSortDir((d) => (d === "asc" ? "desc" : "asc"));
    else {
      setSortCol(c);
      setSortDir("asc");
    }
  };

  const toggleColumn = (c: string) => {
    setHidden((h) => {
      const next = new Set(h);
      if (next.has(c)) next.delete(c);
      else if (columns.filter((x) => !h.has(x)).length > 1) next.add(c);
      return next;
    });
  };

  const setWidth = (c: string, w: number) => setWidths((m) => new Map(m).set(c, w));
  const autoFit = (c: string) => setWidth(c, autoFitWidth(c, rows, measureText));

  // ---- selection ----

  const dragSelect = useRef(false);
  const cellDrag = useRef(false);
  useEffect(() => {
    const up = () => {
      dragSelect.current = false;
      cellDrag.current = false;
    };
    window.addEventListener("mouseup", up);
    return () => window.removeEventListener("mouseup", up);
  }, []);

  const pressRowAt = (index: number, e: MouseEvent) => {
    if (e.button !== 0) return;
    const next = pressRow(sel, index, e);
    setSel({ selected: next.selected, anchor: next.anchor });
    dragSelect.current = next.drag;
  };
  const onRowNumberPress = (index: number, e: MouseEvent) => {
    setRange(null);
    if (index === newRow) return;
    pressRowAt(index, e);
  };
  const onRowNumberEnter = (index: number) => {
    if (!dragSelect.current || index === newRow) return;
    setSel((s) => (s.selected.has(index) ? s : { selected: new Set(s.selected).add(index), anchor: s.anchor }));
  };
  const onCellPress = (pos: number, col: number, e: MouseEvent) => {
    if (e.button !== 0) return;
    if (sel.selected.size > 0) setSel(NO_SELECTION);
    setRange({ r1: pos, c1: col, r2: pos, c2: col });
    cellDrag.current = true;
  };
  const onCellEnter = (pos: number, col: number) => {
    if (!cellDrag.current) return;
    setRange((r) => (r && (r.r2 !== pos || r.c2 !== col) ? { ...r, r2: pos, c2: col } : r));
  };
  const selectAll = () => setSel({ selected: toggleAll(new Set(), rows.length), anchor: sel.anchor });
  const deselectAll = () => setSel({ selected: new Set(), anchor: sel.anchor });

  // ---- editing ----

  const openEditor = (index: number, col: string) => {
    setRange(null);
    if (docMode && readOnly.includes(col)) return;
    if (sel.selected.size > 0) setSel(NO_SELECTION);
    const key = editKey(index, col);
    const loaded = rows[index]?.[col];
    const value = edits.has(key) ? edits.get(key)! : loaded === null || loaded === undefined ? null : valueText(loaded);
    setEditing({ rowIdx: index, col, value, isDefault: defaults.has(key) });
  };

  // The editor's latest value, also when it commits in the same event that
  // changed it.
  const editingNow = useRef<CellEditing | null>(null);
  editingNow.current = editing;
  const changeEditor = (ed: CellEditing | null) => {
    editingNow.current = ed;
    setEditing(ed);
  };

  const commitEditor = () => {
    const ed = editingNow.current;
    if (!ed) return;
    const key = editKey(ed.rowIdx, ed.col);
    setEdits((m) => commitCell(m, key, ed.value, rows[ed.rowIdx]?.[ed.col]));
    setDefaults((d) => {
      const next = new Set(d);
      if (ed.isDefault && ed.value !== null) next.add(key);
      else next.delete(key);
      return next;
    });
    setCardJson((m) => withoutKey(m, key));
    setEditing(null);
  };

  const addRow = () => {
    // During a reload the new row's index would land on a loaded row.
    if (newRow !== null || docMode || loading) return;
    // The new row stays the last loaded row: rows of a page still on its way
    // would go after it, so that page is asked for again once the new row
    // is saved or dropped.
    if (moreTicket.current !== null) {
      gate.invalidate();
      moreTicket.current = null;
      setLoadingMore(false);
    }
    const record: Row = {};
    for (const c of columns) record[c] = null;
    const index = rows.length;
    setRows((r) => [...r, record]);
    setNewRow(index);
    setSel(NO_SELECTION);
    if (visible.length > 0) setEditing({ rowIdx: index, col: visible[0], value: null, isDefault: false });
    requestAnimationFrame(() => scrollBottom.current?.());
  };

  const removeRowEdits = (index: number) => {
    const prefix = `${index}:`;
    const keep = <V,>(m: ReadonlyMap<string, V>) => new Map([...m].filter(([k]) => !k.startsWith(prefix)));
    setEdits((m) => keep(m));
    setCardJson((m) => keep(m));
    setDefaults((d) => new Set([...d].filter((k) => !k.startsWith(prefix))));
  };

  const discardNewRow = () => {
    if (newRow === null) return;
    removeRowEdits(newRow);
    setRows((r) => r.slice(0, newRow));
    if (editing?.rowIdx === newRow) setEditing(null);
    setNewRow(null);
  };

  const onCardChange = (index: number, changes: Record<string, unknown>) => {
    const texts = new Map(edits);
    const exact = new Map(cardJson);
    const defs = new Set(defaults);
    for (const [field, value] of Object.entries(changes)) {
      const key = editKey(index, field);
      const { text, json } = cardEdit(value);
      texts.set(key, text);
      exact.set(key, json);
      defs.delete(key);
    }
    setEdits(texts);
    setCardJson(exact);
    setDefaults(defs);
  };

  const revert = () => {
    setEdits(EMPTY_EDITS);
    setDefaults(EMPTY_KEYS);
    setCardJson(EMPTY_JSON);
    setEditing(null);
    setError(null);
    setWarning(null);
    if (newRow !== null) {
      setRows((r) => r.slice(0, newRow));
      setNewRow(null);
    }
  };

  const plan = () =>
    sqlPlan({ engine, database, table, columns, rows, edits, newRow, primaryKeys, defaults });

  const previewText = (forClipboard: boolean): { count: number; text: string } => {
    if (engine === "mongodb") {
      const parts = mongoUpdatePreview(table, rows, edits);
      return { count: parts.length, text: parts.join("\n\n") };
    }
    if (engine === "redis") {
      const parts = redisEditPreview(rows, edits);
      return { count: parts.length, text: parts.join("\n\n") };
    }
    const { statements } = plan();
    return {
      count: statements.length,
      text: forClipboard ? statements.join(";\n") : statements.map(formatPreviewSql).join(";\n\n"),
    };
  };

  const commitSql = async () => {
    const p = plan();
    const stuck = engine === "mysql" ? unidentifiableRows(engine, columns, rows, p.updatedRows, null, primaryKeys) : [];
    if (stuck.length > 0) {
      setError(unidentifiableText(stuck, "saved"));
      return;
    }
    setLoading(true);
    setError(null);
    setWarning(null);
    const warnings: string[] = [];
    const saved: number[] = [];
    for (let i = 0; i < p.statements.length; i++) {
      const sql = p.statements[i];
      try {
        const r = await invoke<QueryResult>("execute_query", { connectionId, database, query: sql, queryId: uuidv4() });
        log({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
        const inserting = i === 0 && p.insertFor !== null;
        if (inserting) {
          // Saved: a later failure and a second commit must not insert it again.
          removeRowEdits(p.insertFor!);
          setRows((rs) => rs.slice(0, p.insertFor!));
          setNewRow(null);
          setEditing((ed) => (ed?.rowIdx === p.insertFor ? null : ed));
        } else {
          saved.push(p.updatedRows[i - (p.insertFor === null ? 0 : 1)]);
          const w = rowCountWarning(sql, r.row_count);
          if (w) warnings.push(w);
        }
      } catch (e) {
        // What ran is stored; only the rest waits for the next commit.
        for (const row of saved) removeRowEdits(row);
        setError(String(e));
        log({ sql: p.statements.join(";\n"), status: "error", error: String(e) });
        if (warnings.length > 0) setWarning(warnings.join("\n"));
        setLoading(false);
        return;
      }
    }
    await reload();
    if (warnings.length > 0) setWarning(warnings.join("\n"));
  };

  const commitFields = async () => {
    if (edits.size === 0) return;
    setLoading(true);
    setError(null);
    setWarning(null);
    const updates = fieldUpdates(engine, edits, cardJson);
    const sql = engine === "mongodb" ? mongoLogText(table, updates.length) : redisLogText(updates.length);
    try {
      for (const u of updates) {
        const row = rows[u.index];
        if (engine === "mongodb") {
          await invoke("mongo_update_field", {
            connectionId,
            database,
            collection: table,
            idJson: mongoIdJson(row),
            field: u.field,
            valueJson: u.valueJson,
          });
        } else {
          await invoke("redis_update_field", {
            connectionId,
            database,
            key: row?.key === null || row?.key === undefined ? "" : String(row.key),
            field: u.field,
            valueJson: u.valueJson,
          });
        }
      }
    } catch (e) {
      setError(String(e));
      log({ sql, status: "error", error: String(e) });
      setLoading(false);
      return;
    }
    log({ sql, status: "success", rowsAffected: updates.length });
    await reload();
  };

  const commit = () => {
    if (!dirty || loading) return;
    void (docMode ? commitFields() : commitSql());
  };

  const deleteSelected = async () => {
    const indexes = [...sel.selected].sort((a, b) => a - b);
    setDeleting(true);
    setError(null);
    setWarning(null);
    const warnings: string[] = [];
    try {
      if (engine === "mongodb") {
        const n = await invoke<number>("mongo_delete_documents", {
          connectionId,
          database,
          collection: table,
          idJsons: indexes.map((i) => mongoIdJson(rows[i])),
        });
        log({ sql: `db.${table}.deleteMany`, status: "success", rowsAffected: n });
      } else if (engine === "redis") {
        const keys = indexes.map((i) => (rows[i]?.key === null || rows[i]?.key === undefined ? "" : String(rows[i].key)));
        const n = await invoke<number>("redis_delete_keys", { connectionId, database, keys });
        log({ sql: `DEL ${keys.length} key${keys.length > 1 ? "s" : ""}`, status: "success", rowsAffected: n });
      } else {
        const stuck = engine === "mysql" ? unidentifiableRows(engine, columns, rows, indexes, null, primaryKeys) : [];
        if (stuck.length > 0) throw unidentifiableText(stuck, "deleted");
        for (const sql of buildDeletes(engine, database, table, columns, rows, indexes, null, primaryKeys)) {
          const r = await invoke<QueryResult>("execute_query", { connectionId, database, query: sql, queryId: uuidv4() });
          log({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
          const w = rowCountWarning(sql, r.row_count);
          if (w) warnings.push(w);
        }
      }
    } catch (e) {
      setError(String(e));
      if (warnings.length > 0) setWarning(warnings.join("\n"));
      setDeleteOpen(false);
      setDeleting(false);
      return;
    }
    setSel(NO_SELECTION);
    setDeleteOpen(false);
    setDeleting(false);
    await reload();
    if (warnings.length > 0) setWarning(warnings.join("\n"));
  };

  // ---- exports and copies ----

  const exportRows = async (format: ExportFormat, scope: Scope) => {
    const indexes = exportIndexes(sel.selected, scope === "all", rows.length);
    const chosen = indexes.map((i) => rows[i]);
    let data: string | Uint8Array;
    try {
      if (format === "csv") data = exportCsv(columns, chosen);
      else if (format === "json") data = exportJson(chosen);
      else if (format === "sql") data = insertStatements(engine, database, table, columns, chosen);
      else data = buildWorkbook(await import("xlsx"), table, columns, chosen);
    } catch {
      return;
    }
    try {
      const path = await save({ defaultPath: tableFileName(table, format), filters: [EXPORT_FILTERS[format]] });
      if (!path) return;
      if (typeof data === "string") await writeTextFile(path, data);
      else await writeFile(path, data);
    } catch {
      // A file that cannot be written ends the export silently.
    }
  };

  const copyRows = (kind: "text" | "csv" | "sql", source: "range" | "selected") => {
    let picked: { index: number; row: Row }[];
    let cols: string[];
    if (source === "range" && range) {
      const r = rangeCells(range, displayed, visible);
      picked = r.rows;
      cols = r.columns;
    } else {
      picked = [...sel.selected].sort((a, b) => a - b).map((index) => ({ index, row: rows[index] }));
      cols = visible;
    }
    const values = withEdits(picked, cols, edits);
    const text =
      kind === "text"
        ? copyTabText(cols, values)
        : kind === "csv"
          ? exportCsv(cols, values)
          : insertStatements(engine, database, table, cols, values);
    void copyText(text).catch(() => undefined);
  };

  // ---- layout ----

  const onRowMenu = (e: MouseEvent) => {
    e.preventDefault();
    setRowMenu({ x: e.clientX, y: e.clientY });
  };

  const empty = !loading && displayed.length === 0 && error === null;
  const preview = previewOpen ? previewText(false) : null;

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
        onAddRow={addRow}
        dirty={dirty}
        loadedCount={rows.length}
        total={total}
        elapsed={elapsed}
        selectedCount={sel.selected.size}
        onDelete={() => setDeleteOpen(true)}
        onExport={(f) => void exportRows(f, "selected")}
        edits={edits}
        newRow={newRow}
        loading={loading}
        onRevert={revert}
        onPreview={() => setPreviewOpen(true)}
        onCommit={commit}
        onRefresh={() => void reload()}
      />
      {error !== null && (
        <div data-testid="table-error" className="whitespace-pre-wrap border-b border-[rgb(239_68_68/0.3)] bg-[rgb(239_68_68/0.1)] px-3 py-1.5 text-xs text-[rgb(248,113,113)]">
          {error}
        </div>
      )}
      {warning !== null && (
        <div data-testid="table-warning" className="whitespace-pre-wrap border-b border-[rgb(245_158_11/0.3)] bg-[rgb(245_158_11/0.1)] px-3 py-1.5 text-xs text-[rgb(251,191,36)]">
          {warning}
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
            visible={visible}
            selected={sel.selected}
            edits={edits}
            readOnly={readOnly}
            isDark={isDark}
            onToggleSelect={pressRowAt}
            onFieldsChange={onCardChange}
            onDrawn={onDrawn}
            bindScroll={(top) => (scrollTop.current = top)}
            empty={empty ? (rows.length === 0 ? "Table is empty" : "No rows match the filter") : null}
          />
        ) : (
          <TableGrid
            visible={visible}
            widthOf={widthOf}
            displayed={displayed}
            rowCount={rows.length}
            sortCol={sortCol}
            sortDir={sortDir}
            onSort={sortBy}
            onWidth={setWidth}
            onAutoFit={autoFit}
            filterRow={filterRow}
            filters={filters}
            onFilter={(c, text) => setFilters((m) => new Map(m).set(c, text))}
            selected={sel.selected}
            onHeaderSelect={() => setSel({ selected: toggleAll(sel.selected, rows.length), anchor: sel.anchor })}
            onRowNumberPress={onRowNumberPress}
            onRowNumberEnter={onRowNumberEnter}
            range={range}
            onCellPress={onCellPress}
            onCellEnter={onCellEnter}
            onCellDoubleClick={openEditor}
            onRowMenu={onRowMenu}
            edits={edits}
            defaults={defaults}
            newRow={newRow}
            onDiscardNewRow={discardNewRow}
            editing={editing}
            onEditorChange={changeEditor}
            onEditorCommit={commitEditor}
            onEditorCancel={() => setEditing(null)}
            columnDefaults={columnDefaults}
            onDrawn={onDrawn}
            bindScroll={(top, bottom) => {
              scrollTop.current = top;
              scrollBottom.current = bottom;
            }}
            empty={empty ? (rows.length === 0 ? "Table is empty" : "No rows match the filter") : null}
          />
        )}
        {loadingMore && (
          <div data-testid="loading-more" className="flex items-center justify-center gap-2 border-t border-border py-1.5 text-xs text-text-muted">
            <LoaderCircle size={12} className="animate-spin" /> Loading more…
          </div>
        )}
      </div>
      <TableFooter
        infiniteScroll={infiniteScroll}
        pagesLoaded={pagesLoaded}
        loadedCount={rows.length}
        total={total}
        pageSize={pageSize}
        busy={loading || loadingMore}
        onPrev={() => void goToPage(pagesLoaded - 2)}
        onNext={() => void goToPage(pagesLoaded)}
        onPageSize={(n) => n !== pageSize && props.onPageSizeChange(n)}
        onToggleInfinite={() => props.onInfiniteScrollChange(!infiniteScroll)}
      />
      {rowMenu && (
        <TableRowMenu
          x={rowMenu.x}
          y={rowMenu.y}
          selectedCount={sel.selected.size}
          totalCount={rows.length}
          hasCellSel={range !== null}
          hideSql={docMode}
          onCopy={() => copyRows("text", "range")}
          onCopyCSV={() => copyRows("csv", "range")}
          onCopyInsertSQL={() => copyRows("sql", "range")}
          onCopyRows={() => copyRows("text", "selected")}
          onCopyRowsCSV={() => copyRows("csv", "selected")}
          onCopyRowsInsertSQL={() => copyRows("sql", "selected")}
          onExport={(f, scope) => void exportRows(f, scope)}
          onSelectAll={selectAll}
          onDeselectAll={deselectAll}
          onClose={() => setRowMenu(null)}
        />
      )}
      {preview && (
        <PreviewDialog
          docMode={docMode}
          count={preview.count}
          text={preview.text}
          clipboardText={() => previewText(true).text}
          loading={loading}
          onClose={() => setPreviewOpen(false)}
          onCommit={() => {
            setPreviewOpen(false);
            commit();
          }}
        />
      )}
      {deleteOpen && (
        <DeleteDialog
          count={sel.selected.size}
          table={table}
          deleting={deleting}
          onCancel={() => setDeleteOpen(false)}
          onDelete={() => void deleteSelected()}
        />
      )}
    </div>
  );
}


function CardList(p: {
  displayed: readonly { index: number; row: Row }[];
  visible: readonly string[];
  selected: ReadonlySet<number>;
  edits: ReadonlyMap<string, string | null>;
  readOnly: readonly string[];
  isDark: boolean;
  onToggleSelect: (index: number, e: MouseEvent) => void;
  onFieldsChange: (index: number, changes: Record<string, unknown>) => void;
  onDrawn: (last: number | null) => void;
  bindScroll: (top: () => void) => void;
  empty: string | null;
}) {
  const el = useRef<HTMLDivElement>(null);
  const { onDrawn, bindScroll } = p;
  // Further pages are reckoned as if every row were a grid row, so with the
  // taller cards they load well before the last card shows.
  const reckon = useCallback(() => {
    const s = el.current;
    if (!s || p.displayed.length === 0) return onDrawn(null);
    const last = Math.floor((s.scrollTop + s.clientHeight) / ROW_HEIGHT) + 20;
    onDrawn(Math.min(p.displayed.length - 1, last));
  }, [onDrawn, p.displayed.length]);
  useEffect(reckon, [reckon]);
  useEffect(() => bindScroll(() => el.current?.scrollTo({ top: 0, left: 0 })), [bindScroll]);
  const edited = useMemo(() => new Set([...p.edits.keys()].map((k) => splitEditKey(k).row)), [p.edits]);
  // One object per row for as long as its values stay, so a card colours its
  // JSON again only when its row changed.
  const docs = useMemo(
    () =>
      p.displayed.map(({ index, row }) => {
        const doc: Record<string, unknown> = {};
        for (const c of p.visible) doc[c] = row[c];
        return { index, doc };
      }),
    [p.displayed, p.visible],
  );
  return (
    <div ref={el} onScroll={reckon} data-testid="card-list" className="flex min-h-0 flex-1 flex-col gap-2 overflow-auto p-3">
      {p.empty !== null && <div className="py-6 text-center text-xs text-text-muted">{p.empty}</div>}
      {docs.map(({ index, doc }) => {
        return (
          <DocumentCard
            key={index}
            doc={doc}
            index={index}
            selected={p.selected.has(index)}
            edited={edited.has(index)}
            editable
            readOnlyFields={p.readOnly}
            isDark={p.isDark}
            onFieldsChange={p.onFieldsChange}
            onToggleSelect={(e) => p.onToggleSelect(index, e)}
          />
        );
      })}
    </div>
  );
}
