import { useEffect, useMemo, useRef, type MouseEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ChevronUp, ChevronsUpDown, X } from "lucide-react";
import CellEditor from "../grid/CellEditor";
import SelectAllCell from "../grid/SelectAllCell";
import { COLUMN_OVERSCAN, dragWidth, ROW_NUMBER_WIDTH, ROW_OVERSCAN } from "../grid/gridModel";
import { followDrag } from "../widgets/drag";
import { ROW_HEIGHT, type CellRange, type DisplayedRow, type SortDir } from "./tableLogic";
import TableRow, { type RowContext } from "./TableRow";

export interface CellEditing {
  rowIdx: number;
  col: string;
  value: string | null;
  // The value is the column's default expression, put there by the menu.
  isDefault: boolean;
}

const HEADER_HEIGHT = 30;
const rowSize = () => ROW_HEIGHT;
const FILTER_HEIGHT = 30;

interface Props {
  visible: readonly string[];
  widthOf: (c: string) => number;
  displayed: readonly DisplayedRow[];
  rowCount: number;
  sortCol: string | null;
  sortDir: SortDir;
  onSort: (c: string) => void;
  onWidth: (c: string, w: number) => void;
  onAutoFit: (c: string) => void;
  filterRow: boolean;
  filters: ReadonlyMap<string, string>;
  onFilter: (c: string, text: string) => void;
  selected: ReadonlySet<number>;
  onHeaderSelect: () => void;
  onRowNumberPress: (index: number, e: MouseEvent) => void;
  onRowNumberEnter: (index: number) => void;
  range: CellRange | null;
  onCellPress: (pos: number, col: number, e: MouseEvent) => void;
  onCellEnter: (pos: number, col: number) => void;
  onCellDoubleClick: (index: number, col: string) => void;
  onRowMenu: (e: MouseEvent) => void;
  edits: ReadonlyMap<string, string | null>;
  defaults: ReadonlySet<string>;
  newRow: number | null;
  onDiscardNewRow: () => void;
  editing: CellEditing | null;
  onEditorChange: (e: CellEditing) => void;
  onEditorCommit: () => void;
  onEditorCancel: () => void;
  columnDefaults: ReadonlyMap<string, string>;
  onDrawn: (last: number | null) => void;
  bindScroll: (top: () => void, bottom: () => void) => void;
  empty: string | null;
}

// The table view's grid: 29 px rows and the visible columns, both
// virtualised, under a header that stays in place.
export default function TableGrid(p: Props) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const head = HEADER_HEIGHT + (p.filterRow ? FILTER_HEIGHT : 0);
  const widthKey = p.visible.map(p.widthOf).join(",");
  // Stable while no width changes, so rows that stay in view are not drawn
  // again while scrolling.
  const widths = useMemo(() => widthKey.split(",").filter((w) => w !== "").map(Number), [widthKey]);
  const lefts = useMemo(() => {
    const out: number[] = [];
    let x = ROW_NUMBER_WIDTH;
    for (const w of widths) {
      out.push(x);
      x += w;
    }
    return out;
  }, [widths]);
  const rowV = useVirtualizer({
    count: p.displayed.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: rowSize,
    overscan: ROW_OVERSCAN,
    scrollMargin: head,
    initialRect: { width: 1200, height: 600 },
  });
  const colV = useVirtualizer({
    horizontal: true,
    count: p.visible.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => widths[i] ?? 80,
    overscan: COLUMN_OVERSCAN,
    scrollMargin: ROW_NUMBER_WIDTH,
    initialRect: { width: 1200, height: 600 },
  });
  useEffect(() => {
    colV.measure();
  }, [widthKey, colV]);

  const items = rowV.getVirtualItems();
  const last = items.length > 0 ? items[items.length - 1].index : null;
  const { onDrawn, bindScroll } = p;
  useEffect(() => onDrawn(last), [last, onDrawn]);
  useEffect(
    () =>
      bindScroll(
        () => scrollRef.current?.scrollTo({ top: 0, left: 0 }),
        () => {
          const s = scrollRef.current;
          if (s) s.scrollTo({ top: s.scrollHeight, behavior: "smooth" });
        },
      ),
    [bindScroll],
  );

  const totalWidth = ROW_NUMBER_WIDTH + widths.reduce((a, b) => a + b, 0);
  const allSelected = p.rowCount > 0 && p.selected.size === p.rowCount;
  const cols = colV.getVirtualItems();
  const colFrom = cols.length > 0 ? cols[0].index : 0;
  const colTo = cols.length > 0 ? cols[cols.length - 1].index : -1;
  const rangeBox = p.range
    ? {
        r0: Math.min(p.range.r1, p.range.r2),
        r1: Math.max(p.range.r1, p.range.r2),
        c0: Math.min(p.range.c1, p.range.c2),
        c1: Math.max(p.range.c1, p.range.c2),
      }
    : null;
  const stamp = useMemo(() => ({}), [p.edits, p.defaults, p.visible]);
  const ctx = useRef<RowContext>(null as unknown as RowContext);
  ctx.current = {
    visible: p.visible,
    edits: p.edits,
    defaults: p.defaults,
    onRowNumberPress: p.onRowNumberPress,
    onRowNumberEnter: p.onRowNumberEnter,
    onCellPress: p.onCellPress,
    onCellEnter: p.onCellEnter,
    onCellDoubleClick: p.onCellDoubleClick,
    onRowMenu: p.onRowMenu,
    onDiscardNewRow: p.onDiscardNewRow,
    editorFor: (index, c) => {
      const ed = p.editing;
      if (!ed || ed.rowIdx !== index || ed.col !== c) return null;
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
            defaultText={p.columnDefaults.get(c) ?? null}
            onChange={(value, isDefault) => p.onEditorChange({ ...ed, value, isDefault: !!isDefault })}
            onCommit={p.onEditorCommit}
            onCancel={p.onEditorCancel}
          />
        </div>
      );
    },
  };

  const startResize = (c: string, e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const start = p.widthOf(c);
    followDrag(
      e,
      (dx) => p.onWidth(c, dragWidth(start, dx)),
      (dx) => p.onWidth(c, dragWidth(start, dx)),
    );
  };

  return (
    <div ref={scrollRef} data-testid="table-scroll" className="relative min-h-0 flex-1 overflow-auto">
      <div className="relative" style={{ width: totalWidth, minWidth: "100%", height: head + p.displayed.length * ROW_HEIGHT }}>
        <div className="sticky top-0 z-10 border-b border-border bg-sidebar text-xs" style={{ width: totalWidth, minWidth: "100%" }}>
          <div className="flex" style={{ height: HEADER_HEIGHT }}>
            <SelectAllCell testId="table-select-all" allSelected={allSelected} anySelected={p.selected.size > 0} onClick={p.onHeaderSelect} />
            {p.visible.map((c, i) => {
              const sorted = p.sortCol === c;
              return (
                <div
                  key={c}
                  data-testid="table-header-cell"
                  data-col={c}
                  onClick={() => p.onSort(c)}
                  className="group relative flex shrink-0 cursor-pointer select-none items-center gap-1 border-r border-border px-2 font-medium hover:bg-accent"
                  style={{ width: widths[i] }}
                >
                  <span className={"truncate " + (sorted ? "text-highlight" : "text-text-secondary")} title={c}>
                    {c}
                  </span>
                  {sorted ? (
                    p.sortDir === "asc" ? (
                      <ChevronUp size={12} className="shrink-0 text-highlight" />
                    ) : (
                      <ChevronDown size={12} className="shrink-0 text-highlight" />
                    )
                  ) : (
                    <ChevronsUpDown size={11} className="shrink-0 text-text-muted opacity-0 group-hover:opacity-50" />
                  )}
                  <div
                    data-testid="resize-handle"
                    title="Drag to resize · double-click to auto-fit"
                    className="absolute right-0 top-0 h-full w-1.5 cursor-col-resize hover:bg-highlight/40"
                    onMouseDown={(e) => startResize(c, e)}
                    onClick={(e) => e.stopPropagation()}
                    onDoubleClick={(e) => {
                      e.stopPropagation();
                      p.onAutoFit(c);
                    }}
                  />
                </div>
              );
            })}
          </div>
          {p.filterRow && (
            <div className="flex border-t border-border" style={{ height: FILTER_HEIGHT }}>
              <div className="shrink-0 border-r border-border" style={{ width: ROW_NUMBER_WIDTH }} />
              {p.visible.map((c, i) => {
                const text = p.filters.get(c) ?? "";
                return (
                  <div key={c} className="relative flex shrink-0 items-center border-r border-border px-1" style={{ width: widths[i] }}>
                    <input
                      data-testid="filter-input"
                      data-col={c}
                      value={text}
                      placeholder="Filter…"
                      onChange={(e) => p.onFilter(c, e.target.value)}
                      className="w-full rounded border border-border bg-surface px-1.5 py-0.5 pr-5 font-mono text-[11px] text-text-primary outline-none focus:border-highlight"
                    />
                    {text !== "" && (
                      <button
                        type="button"
                        title="Clear filter"
                        onClick={() => p.onFilter(c, "")}
                        className="absolute right-2 text-text-muted hover:text-text-primary"
                      >
                        <X size={10} />
                      </button>
                    )}
                  </div>
                );
              })}
            </div>
          )}
        </div>
        {p.empty !== null && (
          <div data-testid="table-empty" className="px-3 py-4 text-xs text-text-muted">
            {p.empty}
          </div>
        )}
        {items.map((vr) => {
          const { index, row } = p.displayed[vr.index];
          const inRows = rangeBox !== null && vr.index >= rangeBox.r0 && vr.index <= rangeBox.r1;
          const ed = p.editing && p.editing.rowIdx === index ? p.editing : null;
          return (
            <TableRow
              key={vr.key}
              index={index}
              pos={vr.index}
              row={row}
              top={vr.start}
              isNew={index === p.newRow}
              selected={p.selected.has(index)}
              tintSelected={p.range === null}
              rangeFrom={inRows ? rangeBox.c0 : -1}
              rangeTo={inRows ? rangeBox.c1 : -2}
              colFrom={colFrom}
              colTo={colTo}
              lefts={lefts}
              widths={widths}
              totalWidth={totalWidth}
              editingCol={ed ? ed.col : null}
              editing={ed}
              stamp={stamp}
              ctx={ctx}
            />
          );
        })}
      </div>
    </div>
  );
}
