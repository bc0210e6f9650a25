import { useEffect, useRef, type MouseEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ChevronUp, ChevronsUpDown, X } from "lucide-react";
import CellEditor from "../grid/CellEditor";
import { editKey } from "../grid/gridEditing";
import { COLUMN_OVERSCAN, dragWidth, isNullish, ROW_NUMBER_WIDTH, ROW_OVERSCAN, shownText } from "../grid/gridModel";
import { followDrag } from "../shell/layout";
import { inRange, ROW_HEIGHT, type CellRange, type DisplayedRow, type SortDir } from "./tableLogic";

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
  const widths = p.visible.map(p.widthOf);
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
  const widthKey = widths.join(",");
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
            <div
              data-testid="table-select-all"
              title={allSelected ? "Deselect all" : "Select all"}
              onClick={p.onHeaderSelect}
              className={
                "flex shrink-0 cursor-pointer items-center justify-end border-r border-border pr-2 " +
                (p.selected.size > 0 ? "text-highlight" : "text-text-muted")
              }
              style={{ width: ROW_NUMBER_WIDTH }}
            >
              #
            </div>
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
          const isNew = index === p.newRow;
          const isSelected = p.selected.has(index);
          return (
            <div
              key={vr.key}
              data-testid="table-row"
              data-row-index={index}
              onContextMenu={p.onRowMenu}
              className={
                "absolute left-0 select-none border-b border-border/50 font-mono text-xs " +
                (isNew
                  ? "bg-[rgb(34_197_94/0.05)] shadow-[inset_2px_0_0_rgb(34,197,94)]"
                  : isSelected && !p.range
                    ? "bg-highlight/15"
                    : "hover:bg-accent/40")
              }
              style={{ top: vr.start, height: ROW_HEIGHT, width: totalWidth, minWidth: "100%" }}
            >
              <div
                data-testid="row-number"
                onMouseDown={(e) => p.onRowNumberPress(index, e)}
                onMouseEnter={() => p.onRowNumberEnter(index)}
                className={
                  "absolute left-0 top-0 flex h-full cursor-pointer items-center justify-end border-r border-border pr-2 " +
                  (isSelected ? "bg-highlight/20 text-highlight" : "text-text-muted")
                }
                style={{ width: ROW_NUMBER_WIDTH }}
              >
                {isNew ? (
                  <button
                    type="button"
                    data-testid="discard-new-row"
                    title="Discard this new row"
                    onMouseDown={(e) => e.stopPropagation()}
                    onClick={p.onDiscardNewRow}
                    className="rounded p-0.5 text-text-muted hover:text-[rgb(248,113,113)]"
                  >
                    <X size={11} />
                  </button>
                ) : (
                  index + 1
                )}
              </div>
              {cols.map((vc) => {
                const c = p.visible[vc.index];
                const key = editKey(index, c);
                const hasEdit = p.edits.has(key);
                const value = hasEdit ? p.edits.get(key) : row[c];
                const text = shownText(value);
                const ranged = inRange(p.range, vr.index, vc.index);
                const ed = p.editing && p.editing.rowIdx === index && p.editing.col === c ? p.editing : null;
                return (
                  <div
                    key={c}
                    data-testid="table-cell"
                    data-col={c}
                    onMouseDown={(e) => p.onCellPress(vr.index, vc.index, e)}
                    onMouseEnter={() => p.onCellEnter(vr.index, vc.index)}
                    onDoubleClick={() => p.onCellDoubleClick(index, c)}
                    className={
                      "absolute top-0 flex h-full items-center border-r border-border/50 px-2 " +
                      (ranged ? "bg-[rgb(59_130_246/0.2)] " : hasEdit ? "bg-highlight/10 " : "") +
                      (hasEdit ? "text-highlight" : "text-text-primary")
                    }
                    style={{ left: vc.start, width: vc.size }}
                  >
                    {ed ? (
                      // Tab commits like Enter: the focus stays, and leaving
                      // the input commits it.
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
                    ) : (
                      <>
                        <span className="block max-w-[320px] truncate" title={text}>
                          {isNullish(value) ? (
                            <span className="italic text-text-muted">NULL</span>
                          ) : p.defaults.has(key) ? (
                            <span className="italic">{text}</span>
                          ) : (
                            text
                          )}
                        </span>
                        {hasEdit && <span className="absolute right-1 top-1 h-1 w-1 rounded-full bg-highlight" />}
                      </>
                    )}
                  </div>
                );
              })}
            </div>
          );
        })}
      </div>
    </div>
  );
}
