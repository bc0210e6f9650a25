import { useCallback, useEffect, useId, useMemo, useRef } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range, type Rect } from "@tanstack/react-virtual";
import type { GridBodyProps } from "./gridBodyTypes";
import GridRow from "./GridRow";
import HeaderCell from "./HeaderCell";
import SelectAllCell from "./SelectAllCell";
import { COLUMN_OVERSCAN, ROW_NUMBER_WIDTH, ROW_OVERSCAN, rowSlots } from "./gridModel";

// The size each kind of body last had. A body made again (a reload, another
// tab of the same kind) starts from it instead of a guess, so its first draw
// already holds the rows and columns in view and it is not drawn again once
// its size is known.
const lastRects = new Map<string, Rect>();
const GUESS: Rect = { width: 1200, height: 600 };

// Where each column's cells sit, as one rule a column for the whole body
// rather than a style on every cell: cells of one column then share their
// computed style, which makes drawing a body far cheaper, and a change of
// widths draws no row again. Drawn cells follow one another in their row,
// after a spacer `gs<i>` as wide as the columns left of the first; they are
// no positioned boxes of their own, which WebKit would place again one by one
// after every scroll. `gc<i>` sizes a cell; `gt<i>` sets its text (one line,
// cut at `textCap` px).
function columnCss(scope: string, widths: readonly number[], rowHeight: number, textCap: number): string {
  let css = "";
  let left = ROW_NUMBER_WIDTH;
  widths.forEach((width, i) => {
    const at = `[data-grid="${scope}"] .g`;
    css += `${at}s${i}{width:${left - ROW_NUMBER_WIDTH}px}`;
    css += `${at}c${i}{width:${width}px}`;
    css += `${at}t${i}{line-height:${rowHeight - 1}px;padding-right:${Math.max(8, width - textCap - 8)}px}`;
    left += width;
  });
  return css;
}

function withPinned(range: Range, index: number): number[] {
  const out = defaultRangeExtractor(range);
  if (index < 0 || out.includes(index)) return out;
  return [...out, index].sort((a, b) => a - b);
}

// The virtualised body both grids share: the header, and only the rows and
// columns in view (plus an overscan) drawn below it.
export default function GridBody(p: GridBodyProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const head = p.headerHeight + (p.underHeader ? (p.underHeaderHeight ?? 0) : 0);
  const tailHeight = p.tail ? (p.tailHeight ?? 0) : 0;
  const pinnedRow = p.editing?.row;
  const pinnedCol = p.editing?.col ?? -1;
  const pinnedPos = useMemo(() => (pinnedRow === undefined ? -1 : p.order.indexOf(pinnedRow)), [pinnedRow, p.order]);
  const rowRange = useCallback((r: Range) => withPinned(r, pinnedPos), [pinnedPos]);
  const colRange = useCallback((r: Range) => withPinned(r, pinnedCol), [pinnedCol]);
  const rowHeight = p.rowHeight;
  const rowV = useVirtualizer({
    count: p.order.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: useCallback(() => rowHeight, [rowHeight]),
    overscan: ROW_OVERSCAN,
    rangeExtractor: rowRange,
    scrollMargin: head,
    initialRect: lastRects.get(p.ids.scroll) ?? GUESS,
  });
  const colV = useVirtualizer({
    horizontal: true,
    count: p.columns.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: (i) => p.widths[i] ?? 80,
    overscan: COLUMN_OVERSCAN,
    rangeExtractor: colRange,
    scrollMargin: ROW_NUMBER_WIDTH,
    initialRect: lastRects.get(p.ids.scroll) ?? GUESS,
  });
  useEffect(() => {
    const rect = rowV.scrollRect;
    // A body in a hidden tab measures nothing: that is no size to start from.
    if (rect && rect.width > 0 && rect.height > 0) lastRects.set(p.ids.scroll, rect);
  });
  // The columns are measured with the widths they were made with; only a
  // later change of widths measures them again (a needless measure right
  // after mounting draws the whole body a second time).
  const measuredWidths = useRef(p.widths);
  useEffect(() => {
    if (measuredWidths.current === p.widths) return;
    measuredWidths.current = p.widths;
    colV.measure();
  }, [p.widths, colV]);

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
  const slots = useRef<Map<number, number>>(new Map());
  slots.current = rowSlots(slots.current, rowItems.map((r) => r.index));
  // Rows are keyed by slot, so a row scrolled out hands its elements to the
  // one scrolled in instead of the page building new ones; the edited row
  // keeps its own key (its editor must not move) and comes last. They stand
  // in the DOM in slot order, not display order: a recycled row takes over
  // its slot's elements where they stand, where keyed children in display
  // order would make it a DOM move, which WebKit pays for by building the
  // row's boxes and styles anew.
  const keyed = rowItems
    .map((vr) => ({ vr, slot: p.order[vr.index] === pinnedRow ? Infinity : slots.current.get(vr.index)! }))
    .sort((a, b) => a.slot - b.slot);
  // The pinned row is drawn even far from the others; it is not the end of
  // what is drawn.
  const ends = rowItems.filter((r) => r.index !== pinnedPos || rowItems.length === 1);
  const last = ends.length > 0 ? ends[ends.length - 1].index : null;
  const { onDrawn, bindScroll } = p;
  useEffect(() => onDrawn?.(last), [last, onDrawn]);
  useEffect(
    () =>
      bindScroll?.(
        () => scrollRef.current?.scrollTo({ top: 0, left: 0 }),
        () => {
          const s = scrollRef.current;
          if (s) s.scrollTo({ top: s.scrollHeight, behavior: "smooth" });
        },
      ),
    [bindScroll],
  );
  const scope = useId();
  const columnRules = useMemo(() => columnCss(scope, p.widths, rowHeight, p.textCap), [scope, p.widths, rowHeight, p.textCap]);
  const rangeBox = p.range
    ? {
        r0: Math.min(p.range.r1, p.range.r2),
        r1: Math.max(p.range.r1, p.range.r2),
        c0: Math.min(p.range.c1, p.range.c2),
        c1: Math.max(p.range.c1, p.range.c2),
      }
    : null;
  // Rows read the latest handlers through this, so their own properties stay
  // equal while the user scrolls and drawn rows are not drawn again.
  const ctx = useRef(p);
  ctx.current = p;
  // Nor is the header, which a scroll does not change.
  const anySelected = p.selected.size > 0;
  const { ids, columns, widths, sortCol, sortDir, headerHeight } = p;
  const header = useMemo(
    () => (
      <div className="flex" style={{ height: headerHeight }}>
        <SelectAllCell testId={ids.selectAll} allSelected={allSelected} anySelected={anySelected} onClick={() => ctx.current.onHeaderSelect()} />
        {columns.map((c, i) => (
          <HeaderCell
            key={c.key}
            testId={ids.header}
            dataCol={c.key}
            name={c.name}
            width={widths[i]}
            sorted={sortCol === i ? sortDir : null}
            onSort={() => ctx.current.onSort(i)}
            onWidth={(w) => ctx.current.onWidth(i, w)}
            onAutoFit={() => ctx.current.onAutoFit(i)}
          />
        ))}
      </div>
    ),
    [ids.selectAll, ids.header, allSelected, anySelected, columns, widths, sortCol, sortDir, headerHeight],
  );

  return (
    <div ref={scrollRef} data-testid={p.ids.scroll} data-grid={scope} className="relative min-h-0 flex-1 overflow-auto">
      <style>{columnRules}</style>
      <div className="relative" style={{ width: totalWidth, minWidth: "100%", height: head + p.order.length * rowHeight + tailHeight }}>
        <div className="sticky top-0 z-10 border-b border-border bg-sidebar text-xs" style={{ width: totalWidth, minWidth: "100%" }}>
          {header}
          {p.underHeader}
        </div>
        {p.empty !== null && (
          <div data-testid={p.ids.empty} className="px-3 py-4 text-xs text-text-muted">
            {p.empty}
          </div>
        )}
        {keyed.map(({ vr, slot }) => {
          const index = p.order[vr.index];
          const key = slot === Infinity ? `p${index}` : slot;
          const inRange = rangeBox !== null && vr.index >= rangeBox.r0 && vr.index <= rangeBox.r1;
          return (
            <GridRow
              key={key}
              index={index}
              pos={vr.index}
              row={p.rows[index]}
              top={vr.start}
              isNew={index === p.newRow}
              selected={p.selected.has(index)}
              tintSelected={!p.range}
              rangeFrom={inRange ? rangeBox.c0 : -1}
              rangeTo={inRange ? rangeBox.c1 : -2}
              colFrom={colFrom}
              colTo={colTo}
              extraCol={index === pinnedRow && (pinnedCol < colFrom || pinnedCol > colTo) ? pinnedCol : -1}
              totalWidth={totalWidth}
              stamp={p.stamp}
              ctx={ctx}
            />
          );
        })}
        {p.tail && (
          <div className="absolute left-0" style={{ top: head + p.order.length * rowHeight, width: totalWidth, minWidth: "100%", height: tailHeight }}>
            {p.tail}
          </div>
        )}
      </div>
    </div>
  );
}
