import { memo, type MouseEvent, type MutableRefObject } from "react";
import { X } from "lucide-react";
import type { GridBodyProps } from "./gridBodyTypes";
import { isNullish, ROW_NUMBER_WIDTH, rowStyle, shownText } from "./gridModel";

interface Props {
  index: number;
  // Display position.
  pos: number;
  row: readonly unknown[];
  top: number;
  isNew: boolean;
  selected: boolean;
  // Selected rows are tinted only while no cell range exists.
  tintSelected: boolean;
  // The drawn-column positions of the cell range on this row, if any.
  rangeFrom: number;
  rangeTo: number;
  colFrom: number;
  colTo: number;
  // A column drawn besides the run colFrom..colTo (the cell being edited).
  extraCol: number;
  totalWidth: number;
  stamp: unknown;
  ctx: MutableRefObject<GridBodyProps>;
}

const colOf = (e: MouseEvent) => {
  const cell = (e.target as HTMLElement).closest<HTMLElement>("[data-pos]");
  return cell ? Number(cell.dataset.pos) : null;
};

// One drawn row: its number and the columns in view. Memoised, so scrolling
// draws only the rows that come into view.
function GridRow(p: Props) {
  const b = p.ctx.current;
  const { ids, rowHeight } = b;
  const cells = [];
  const drawn: number[] = [];
  let holdsEditor = false;
  for (let c = p.colFrom; c <= p.colTo; c++) drawn.push(c);
  if (p.extraCol >= 0) drawn.push(p.extraCol);
  for (const i of drawn) {
    const column = b.columns[i];
    if (!column) continue;
    const pending = b.pendingOf(p.index, i);
    const hasPending = pending !== undefined;
    const ranged = i >= p.rangeFrom && i <= p.rangeTo;
    const editor = b.editorAt(p.index, i);
    // Cells follow one another in the row; only the edited cell drawn apart
    // from the run is placed, at its column's left edge. A cell holding an
    // editor or a pending mark is their containing block.
    const apart = i === p.extraCol;
    const place = apart ? "absolute top-0 " : hasPending || editor ? "relative flex-none " : "flex-none ";
    const at = apart ? { left: ROW_NUMBER_WIDTH + b.widths.slice(0, i).reduce((a, w) => a + w, 0) } : undefined;
    const cls =
      place +
      "h-full truncate border-r border-border/50 pl-2 " +
      (ranged ? "bg-[rgb(59_130_246/0.2)] " : hasPending ? "bg-highlight/10 " : "") +
      (hasPending ? "text-highlight " : "text-text-primary ") +
      (b.editable ? "cursor-text " : "") +
      `gc${i} `;
    if (editor) {
      holdsEditor = true;
      cells.push(
        <div
          key={column.key}
          data-testid={ids.cell}
          data-col={column.key}
          data-pos={i}
          className={cls + "flex items-center"}
          style={at}
        >
          {editor}
        </div>,
      );
      continue;
    }
    const value = hasPending ? pending : p.row[column.pos];
    const text = shownText(value);
    const look = isNullish(value) ? " italic !text-text-muted" : b.defaultShown(p.index, i) ? " italic" : "";
    cells.push(
      <div key={column.key} data-testid={ids.cell} data-col={column.key} data-pos={i} title={text} className={`${cls}gt${i}${look}`} style={at}>
        {text}
        {hasPending && <span className="absolute right-1 top-1 h-1 w-1 rounded-full bg-highlight" />}
      </div>,
    );
  }
  return (
    <div
      data-testid={ids.row}
      data-row-index={p.index}
      onContextMenu={(e) => p.ctx.current.onRowMenu(p.index, e)}
      onMouseDown={(e) => {
        const i = colOf(e);
        if (i !== null) p.ctx.current.onCellPress(p.pos, i, e);
      }}
      onMouseOver={(e) => {
        const i = colOf(e);
        if (i !== null) p.ctx.current.onCellEnter?.(p.pos, i);
      }}
      onDoubleClick={(e) => {
        const i = colOf(e);
        if (i !== null) p.ctx.current.onCellDoubleClick(p.index, i);
      }}
      className={
        "absolute left-0 flex select-none border-b border-border/50 font-mono text-xs " +
        (p.isNew
          ? "bg-[rgb(34_197_94/0.05)] shadow-[inset_2px_0_0_rgb(34,197,94)]"
          : p.selected && p.tintSelected
            ? "bg-highlight/15"
            : "hover:bg-accent/40")
      }
      style={rowStyle(p.top, p.totalWidth, rowHeight, holdsEditor)}
    >
      <div
        data-testid={ids.rowNumber}
        onMouseDown={(e) => {
          e.stopPropagation();
          p.ctx.current.onRowNumberPress(p.index, e);
        }}
        onMouseEnter={() => p.ctx.current.onRowNumberEnter(p.index)}
        className={
          "flex h-full flex-none cursor-pointer items-center justify-end border-r border-border pr-2 " +
          (p.selected ? "bg-highlight/20 text-highlight" : "text-text-muted")
        }
        style={{ width: ROW_NUMBER_WIDTH }}
      >
        {p.isNew ? (
          <button
            type="button"
            data-testid="discard-new-row"
            title="Discard this new row"
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => p.ctx.current.onDiscardNewRow?.()}
            className="rounded p-0.5 text-text-muted hover:text-[rgb(248,113,113)]"
          >
            <X size={11} />
          </button>
        ) : (
          p.index + 1
        )}
      </div>
      <div className={`flex-none gs${p.colFrom}`} />
      {cells}
    </div>
  );
}

export default memo(GridRow);
