import { useEffect, useRef, useState, type MouseEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { v4 as uuidv4, v7 as uuidv7 } from "uuid";
import { ChevronDown, ChevronUp, ChevronsUpDown, X } from "lucide-react";
import { COLUMN_OVERSCAN, dragWidth, isNullish, ROW_NUMBER_WIDTH, ROW_OVERSCAN, shownText } from "../grid/gridModel";
import { readText } from "../ipc";
import { copyText } from "../shell/copyText";
import { followDrag } from "../shell/layout";
import CellEditorMenu from "../sql/CellEditorMenu";
import { editKey } from "./editing";
import { inRange, ROW_HEIGHT, type CellRange, type DisplayedRow, type SortDir } from "./tableLogic";

export interface CellEditing {
  rowIdx: number;
  col: string;
  value: string | null;
  // The value is the column's default expression, put there by the menu.
  isDefault: boolean;
}

const HEADER_HEIGHT = 30;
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
  onEditorCommit: (e: CellEditing) => void;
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
    estimateSize: () => ROW_HEIGHT,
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
                      <CellInput
                        editing={ed}
                        defaultText={p.columnDefaults.get(c)}
                        onChange={p.onEditorChange}
                        onCommit={p.onEditorCommit}
                        onCancel={p.onEditorCancel}
                      />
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

function CellInput(p: {
  editing: CellEditing;
  defaultText: string | undefined;
  onChange: (e: CellEditing) => void;
  onCommit: (e: CellEditing) => void;
  onCancel: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const current = useRef(p.editing);
  current.current = p.editing;
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  useEffect(() => {
    input.current?.focus();
  }, []);

  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) p.onCommit(current.current);
    else p.onCancel();
  };
  const set = (value: string | null, isDefault = false) => {
    p.onChange({ ...current.current, value, isDefault });
    input.current?.focus();
  };

  return (
    <>
      <input
        ref={input}
        data-testid="cell-editor"
        value={p.editing.value ?? ""}
        placeholder="NULL"
        onChange={(e) => set(e.target.value)}
        onMouseDown={(e) => e.stopPropagation()}
        onDoubleClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === "Tab") {
            e.preventDefault();
            finish(true);
          } else if (e.key === "Escape") {
            e.preventDefault();
            finish(false);
          }
        }}
        onBlur={() => {
          if (!menu) finish(true);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
        className={
          "absolute inset-0 h-full w-full bg-surface px-2 font-mono text-xs text-text-primary outline-none ring-1 ring-highlight " +
          (p.editing.isDefault ? "italic" : "")
        }
      />
      {menu && (
        <CellEditorMenu
          x={menu.x}
          y={menu.y}
          onClose={() => {
            setMenu(null);
            input.current?.focus();
          }}
          onCopy={() => void copyText(current.current.value ?? "").catch(() => undefined)}
          onCut={() => {
            void copyText(current.current.value ?? "").catch(() => undefined);
            set("");
          }}
          onPaste={() => void readText().then((t) => set(t), () => undefined)}
          onSetNull={() => set(null)}
          hasDefault={p.defaultText !== undefined}
          onSetDefault={() => p.defaultText !== undefined && set(p.defaultText, true)}
          onGenerateUuid={(v) => set(v === "v4" ? uuidv4() : uuidv7())}
        />
      )}
    </>
  );
}
