import { memo, type MutableRefObject } from "react";
import type { GridTableProps } from "./GridTable";
import { isNullish, ROW_HEIGHT, ROW_NUMBER_WIDTH, rowStyle, shownText } from "./gridModel";

interface Props {
  index: number;
  row: readonly unknown[];
  top: number;
  selected: boolean;
  colFrom: number;
  colTo: number;
  // A column drawn besides the run colFrom..colTo (the cell being edited).
  extraCol?: number;
  lefts: readonly number[];
  widths: readonly number[];
  totalWidth: number;
  editable: boolean;
  stamp: unknown;
  ctx: MutableRefObject<GridTableProps>;
}

// One drawn row: its number and the columns in view. Memoised, so scrolling
// draws only the rows that come into view.
function GridRow({ index, row, top, selected, colFrom, colTo, extraCol = -1, lefts, widths, totalWidth, editable, ctx }: Props) {
  const p = ctx.current;
  const cells = [];
  const drawn: number[] = [];
  let holdsEditor = false;
  for (let c = colFrom; c <= colTo; c++) drawn.push(c);
  if (extraCol >= 0) drawn.push(extraCol);
  for (const c of drawn) {
    const left = lefts[c];
    const width = widths[c];
    const editor = p.editorAt?.(index, c);
    const pending = p.pendingOf(index, c);
    const hasPending = pending !== undefined;
    const value = hasPending ? pending : row[c];
    const cls =
      "absolute top-0 h-full truncate border-r border-border/50 pl-2 " +
      (hasPending ? "bg-highlight/10 text-highlight " : "text-text-primary ") +
      (editable ? "cursor-text " : "");
    if (editor) {
      holdsEditor = true;
      cells.push(
        <div key={c} data-testid="grid-cell" data-col={c} className={cls + "flex items-center pr-2"} style={{ left, width }}>
          {editor}
        </div>,
      );
      continue;
    }
    // Text is cut at the cell's edge and at 400 px at most.
    const style = { left, width, lineHeight: `${ROW_HEIGHT - 1}px`, paddingRight: Math.max(8, width - 408) };
    if (isNullish(value)) {
      cells.push(
        <div key={c} data-testid="grid-cell" data-col={c} title="NULL" className={cls + "text-[10px] italic !text-text-muted"} style={style}>
          NULL
        </div>,
      );
      continue;
    }
    const text = shownText(value);
    const italic = p.defaultShown?.(index, c) ? "italic" : "";
    cells.push(
      <div key={c} data-testid="grid-cell" data-col={c} title={text} className={cls + italic} style={style}>
        {text}
      </div>,
    );
  }
  return (
    <div
      data-testid="grid-row"
      data-row-index={index}
      onContextMenu={(e) => ctx.current.onRowMenu(index, e)}
      onMouseDown={(e) => {
        // A right-click keeps the selection: the row menu acts on all of it.
        if (e.button === 0 && (e.target as HTMLElement).closest("[data-col]")) ctx.current.onCellPress();
      }}
      onDoubleClick={(e) => {
        const cell = (e.target as HTMLElement).closest<HTMLElement>("[data-col]");
        if (cell) ctx.current.onCellDoubleClick(index, Number(cell.dataset.col));
      }}
      className={
        "absolute left-0 select-none border-b border-border/50 font-mono text-xs " +
        (selected ? "bg-highlight/15" : "hover:bg-accent/40")
      }
      style={rowStyle(top, totalWidth, ROW_HEIGHT, holdsEditor)}
    >
      <div
        data-testid="grid-row-number"
        onMouseDown={(e) => ctx.current.onRowNumberPress(index, e)}
        onMouseEnter={() => ctx.current.onRowNumberEnter(index)}
        className={
          "absolute left-0 top-0 flex h-full cursor-pointer items-center justify-end border-r border-border pr-2 " +
          (selected ? "text-highlight" : "text-text-muted")
        }
        style={{ width: ROW_NUMBER_WIDTH }}
      >
        {index + 1}
      </div>
      {cells}
    </div>
  );
}

export default memo(GridRow);
