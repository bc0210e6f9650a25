import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { AlertCircle, Check, Download, LoaderCircle } from "lucide-react";
import type { QueryResult } from "../store/types";
import { save, writeTextFile } from "../ipc";
import DocumentCard from "./DocumentCard";
import GridTable from "./GridTable";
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
  rowRecord,
  rowsCaption,
  selectionForMenu,
  toggleAll,
  type Selection,
  type SortDir,
} from "./gridModel";

export interface ResultsGridProps {
  result: QueryResult | null | undefined;
  error?: string | null;
  loading: boolean;
  editableTable?: string | null;
  dbType: string;
  database: string;
  rowIds?: readonly (string | null | undefined)[] | null;
  primaryKeys?: readonly string[];
  columnDefaults?: Readonly<Record<string, string | null>>;
  onCommit?: (statements: string[]) => Promise<number>;
  onMongoUpdate?: (collection: string, idJson: string, field: string, valueJson: string) => Promise<unknown>;
  onMongoDelete?: (collection: string, idJsons: string[]) => Promise<number>;
  onMongoRefresh?: () => Promise<unknown> | void;
  isDark: boolean;
  totalRowCount?: number | null;
  totalRowCountLoading?: boolean;
}

const NO_SELECTION: Selection = { selected: new Set(), anchor: null };

// The lower pane of a query tab: the result of the latest run.
export default function ResultsGrid(props: ResultsGridProps) {
  const { result, error, loading } = props;
  if (loading)
    return (
      <div className="flex h-full items-center justify-center gap-2 text-xs text-text-muted">
        <LoaderCircle size={14} className="animate-spin" /> Running query…
      </div>
    );
  if (error)
    return (
      <div className="h-full overflow-auto p-3">
        <div className="error-box">
          <AlertCircle size={14} className="error-box-icon" />
          <div className="error-box-text" data-testid="results-error">
            {error}
          </div>
        </div>
      </div>
    );
  if (!result)
    return (
      <div className="flex h-full items-center justify-center text-xs text-text-muted">Run a query to see results</div>
    );
  return <ResultView {...props} result={result} />;
}

function ResultView(props: ResultsGridProps & { result: QueryResult }) {
  const { result, dbType, isDark } = props;
  const names = result.columns;
  const rows = result.rows;
  const columns = useMemo(() => gridColumns(names), [names]);
  // Two columns of one name cannot be told apart by a statement: read-only.
  const editable = !!props.editableTable && !hasDuplicateNames(names);

  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  const [sort, setSort] = useState<{ col: number | null; dir: SortDir }>({ col: null, dir: "asc" });
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [widthMap, setWidthMap] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [viewMode, setViewMode] = useState<"grid" | "json">("grid");
  const dragging = useRef(false);

  useEffect(() => {
    setSel(NO_SELECTION);
    setSort({ col: null, dir: "asc" });
    setMenu(null);
  }, [result]);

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
  const records = useMemo(() => rows.map((r) => rowRecord(names, r)), [rows, names]);

  const setWidth = useCallback(
    (col: number, width: number) =>
      setWidthMap((m) => {
        const next = new Map(m);
        next.set(columns[col].widthKey, width);
        return next;
      }),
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
        defaultPath: exportFileName(editable ? props.editableTable : null, kind),
        filters: [{ name: kind.toUpperCase(), extensions: [kind] }],
      });
      if (path) await writeTextFile(path, text);
    } catch {
      // A failed export shows nothing; the file is simply not written.
    }
  };

  const caption = rowsCaption(result.row_count, props.totalRowCount, !!props.totalRowCountLoading);
  const jsonCapable = dbType === "mongodb" || dbType === "redis";
  const showJson = jsonCapable && viewMode === "json";

  let body: ReactNode;
  if (showJson) {
    body = (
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
                edited={false}
                onToggleSelect={(e) => press(i, e)}
                editable={editable}
                isDark={isDark}
              />
            ))}
          </div>
        )}
      </div>
    );
  } else {
    body = (
      <GridTable
        names={names}
        rows={rows}
        order={order}
        widths={widths}
        sortCol={sort.col}
        sortDir={sort.dir}
        selected={sel.selected}
        editable={editable}
        pendingOf={() => undefined}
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
        onCellDoubleClick={() => undefined}
      />
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="results-grid">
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
        {sel.selected.size > 0 && (
          <span className="text-highlight" data-testid="results-selected">
            {sel.selected.size} / {rows.length} selected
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
      </div>
      {body}
      {menu && (
        <RowMenu
          x={menu.x}
          y={menu.y}
          selectedCount={sel.selected.size}
          rowCount={rows.length}
          onExport={(kind, all) => void exportRows(kind, all)}
          onSelectAll={() => setSel((s) => ({ selected: toggleAll(new Set(), rows.length), anchor: s.anchor }))}
          onDeselectAll={() => setSel((s) => ({ selected: new Set(), anchor: s.anchor }))}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
