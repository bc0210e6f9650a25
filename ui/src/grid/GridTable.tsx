import { useCallback, useEffect, useMemo, useRef, type MouseEvent, type ReactNode } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, ArrowUpDown } from "lucide-react";
import { followDrag } from "../widgets/drag";
import GridRow from "./GridRow";
import SelectAllCell from "./SelectAllCell";
import {
  COLUMN_OVERSCAN,
  dragWidth,
  ROW_HEIGHT,
  ROW_NUMBER_WIDTH,
  ROW_OVERSCAN,
  type SortDir,
} from "./gridModel";

export const HEADER_HEIGHT = 32;

export interface GridTableProps {
  names: readonly string[];
  rows: readonly (readonly unknown[])[];
  order: readonly number[];
  widths: readonly number[];
  sortCol: number | null;
  sortDir: SortDir;
  selected: ReadonlySet<number>;
  editable: boolean;
  // The pending edit of a cell, when it has one (undefined when it has none).
  pendingOf: (row: number, col: number) => string | null | undefined;
  defaultShown?: (row: number, col: number) => boolean;
  editorAt?: (row: number, col: number) => ReactNode | null;
  // The cell being edited: its row and column stay drawn while scrolled out
  // of view, so the editor keeps its text and its focus.
  pinned?: { row: number; col: number } | null;
  // Changes whenever what pendingOf, defaultShown or editorAt answer changes.
  stamp?: unknown;
  onSort: (col: number) => void;
  onWidth: (col: number, width: number) => void;
  onAutoFit: (col: number) => void;
  onHeaderSelect: () => void;
  onRowNumberPress: (row: number, e: MouseEvent) => void;
  onRowNumberEnter: (row: number) => void;
  onRowMenu: (row: number, e: MouseEvent) => void;
  onCellPress: () => void;
  onCellDoubleClick: (row: number, col: number) => void;
}

// The virtualised body: every column in the header, and only the rows and
// columns in view (plus an overscan) drawn below it.
function withPinned(range: Range, index: number): number[] {
  const out = defaultRangeExtractor(range);
  if (index < 0 || out.includes(index)) return out;
  return [...out, index].sort((a, b) => a - b);
}

export default function GridTable(p: GridTableProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const pinnedRow = p.pinned?.row;
  const pinnedCol = p.pinned?.col ?? -1;
  const pinnedPos = useMemo(() => (pinnedRow === undefined ? -1 : p.order.indexOf(pinnedRow)), [pinnedRow, p.order]);
  const rowRange = useCallback((r: Range) => withPinned(r, pinnedPos), [pinnedPos]);
  const colRange = useCallback((r: Range) => withPinned(r, pinnedCol), [pinnedCol]);
  const rowV = useVirtualizer({
    count: p.order.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: ROW_OVERSCAN,
    rangeExtractor: rowRange,
    scrollMargin: HEADER_HEIGHT,
    initialRect: { width: 1200, height: 600 },
  });
  const colV = useVirtualizer({
    horizontal: true,
    count: p.names.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => p.widths[i] ?? 80,
    overscan: COLUMN_OVERSCAN,
    rangeExtractor: colRange,
    scrollMargin: ROW_NUMBER_WIDTH,
    initialRect: { width: 1200, height: 600 },
  });
  useEffect(() => {
    colV.measure();
  }, [p.widths, colV]);
  // Rows of a new result are shown from the top.
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [p.rows]);

  const totalWidth = ROW_NUMBER_WIDTH + p.widths.reduce((a, b) => a + b, 0);
  const allSelected = p.rows.length > 0 && p.selected.size === p.rows.length;
  // The drawn columns: the run of those in view, and the pinned one apart
  // when it lies outside that run.
  const inView = colV.getVirtualItems().filter((c) => c.index !== pinnedCol);
  let colFrom = inView.length ? inView[0].index : 0;
  let colTo = inView.length ? inView[inView.length - 1].index : -1;
  if (pinnedCol >= 0 && pinnedCol === colFrom - 1) colFrom = pinnedCol;
  else if (pinnedCol >= 0 && pinnedCol === colTo + 1) colTo = pinnedCol;
  const rowItems = rowV.getVirtualItems();
  const lefts = useMemo(() => {
    const out: number[] = [];
    let x = ROW_NUMBER_WIDTH;
    for (const w of p.widths) {
      out.push(x);
      x += w;
    }
    return out;
  }, [p.widths]);
  // Rows read the latest handlers through this, so their own properties stay
  // equal while the user scrolls and drawn rows are not drawn again.
  const ctx = useRef(p);
  ctx.current = p;

  // A drag that ends over the header cell would end in a click on it: that
  // click must not sort.
  const resized = useRef(false);
  const startResize = (col: number, e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const start = p.widths[col];
    followDrag(
      e,
      (dx) => p.onWidth(col, dragWidth(start, dx)),
      (dx) => {
        p.onWidth(col, dragWidth(start, dx));
        resized.current = true;
        setTimeout(() => {
          resized.current = false;
        }, 0);
      },
    );
  };

  return (
    <div ref={scrollRef} data-testid="results-scroll" className="relative min-h-0 flex-1 overflow-auto">
      <div
        className="relative"
        style={{ width: totalWidth, minWidth: "100%", height: HEADER_HEIGHT + p.order.length * ROW_HEIGHT }}
      >
        <div
          className="sticky top-0 z-10 flex border-b border-border bg-sidebar text-xs"
          style={{ height: HEADER_HEIGHT, width: totalWidth, minWidth: "100%" }}
        >
          <SelectAllCell testId="grid-select-all" allSelected={allSelected} anySelected={p.selected.size > 0} onClick={p.onHeaderSelect} />
          {p.names.map((name, c) => {
            const sorted = p.sortCol === c;
            return (
              <div
                key={c}
                data-testid="grid-header-cell"
                data-col={c}
                onClick={() => {
                  if (!resized.current) p.onSort(c);
                }}
                className="group relative flex shrink-0 cursor-pointer select-none items-center gap-1 border-r border-border px-2 font-medium hover:bg-accent"
                style={{ width: p.widths[c] }}
              >
                <span className={"truncate " + (sorted ? "text-highlight" : "text-text-secondary")} title={name}>
                  {name}
                </span>
                {sorted ? (
                  p.sortDir === "asc" ? (
                    <ArrowUp size={11} className="shrink-0 text-highlight" />
                  ) : (
                    <ArrowDown size={11} className="shrink-0 text-highlight" />
                  )
                ) : (
                  <ArrowUpDown size={11} className="shrink-0 text-text-muted opacity-0 group-hover:opacity-50" />
                )}
                <div
                  title="Drag to resize · double-click to auto-fit"
                  className="absolute right-0 top-0 h-full w-[6px] cursor-col-resize hover:bg-highlight/40"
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
        {p.order.length === 0 && (
          <div className="px-3 py-4 text-xs text-text-muted">No rows returned</div>
        )}
        {rowItems.map((vr) => {
          const index = p.order[vr.index];
          // Rows are keyed by slot, so a row scrolled out hands its elements
          // to the one scrolled in instead of the page building new ones. The
          // edited row keeps its own key: its editor must not move.
          const key = index === pinnedRow ? `p${index}` : vr.index % rowItems.length;
          return (
            <GridRow
              key={key}
              index={index}
              row={p.rows[index]}
              top={vr.start}
              selected={p.selected.has(index)}
              colFrom={colFrom}
              colTo={colTo}
              extraCol={index === pinnedRow && (pinnedCol < colFrom || pinnedCol > colTo) ? pinnedCol : -1}
              lefts={lefts}
              widths={p.widths}
              totalWidth={totalWidth}
              editable={p.editable}
              stamp={p.stamp}
              ctx={ctx}
            />
          );
        })}
      </div>
    </div>
  );
}
