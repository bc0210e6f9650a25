import { memo, type MutableRefObject, type ReactNode } from "react";
import { X } from "lucide-react";
import { editKey } from "../grid/gridEditing";
import { isNullish, ROW_NUMBER_WIDTH, rowStyle, shownText } from "../grid/gridModel";
import { ROW_HEIGHT, type Row } from "./tableLogic";

// What every row reads at the moment it draws; the row draws again only when
// one of its own properties changes.
export interface RowContext {
  visible: readonly string[];
  edits: ReadonlyMap<string, string | null>;
  defaults: ReadonlySet<string>;
  editorFor: (index: number, col: string) => ReactNode;
  onRowNumberPress: (index: number, e: React.MouseEvent) => void;
  onRowNumberEnter: (index: number) => void;
  onCellPress: (pos: number, col: number, e: React.MouseEvent) => void;
  onCellEnter: (pos: number, col: number) => void;
  onCellDoubleClick: (index: number, col: string) => void;
  onRowMenu: (e: React.MouseEvent) => void;
  onDiscardNewRow: () => void;
}

interface Props {
  index: number;
  pos: number;
  row: Row;
  top: number;
  isNew: boolean;
  selected: boolean;
  // Selected rows are tinted only while no cell range exists.
  tintSelected: boolean;
  // The visible-column positions of the cell range on this row, if any.
  rangeFrom: number;
  rangeTo: number;
  colFrom: number;
  colTo: number;
  lefts: readonly number[];
  widths: readonly number[];
  totalWidth: number;
  // The column being edited on this row, if any, and the editor's state.
  editingCol: string | null;
  editing: unknown;
  // Changes whenever the edits, the defaults or the editor's value change.
  stamp: unknown;
  ctx: MutableRefObject<RowContext>;
}

const colOf = (e: React.MouseEvent) => {
  const cell = (e.target as HTMLElement).closest<HTMLElement>("[data-pos]");
  return cell ? Number(cell.dataset.pos) : null;
};

function TableRow(p: Props) {
  const c = p.ctx.current;
  const cells = [];
  for (let i = p.colFrom; i <= p.colTo; i++) {
    const col = c.visible[i];
    if (col === undefined) continue;
    const left = p.lefts[i];
    const width = p.widths[i];
    const key = editKey(p.index, col);
    const hasEdit = c.edits.has(key);
    const ranged = i >= p.rangeFrom && i <= p.rangeTo;
    const cls =
      "absolute top-0 h-full truncate border-r border-border/50 pl-2 " +
      (ranged ? "bg-[rgb(59_130_246/0.2)] " : hasEdit ? "bg-highlight/10 " : "") +
      (hasEdit ? "text-highlight " : "text-text-primary ");
    if (p.editingCol === col) {
      cells.push(
        <div key={col} data-testid="table-cell" data-col={col} data-pos={i} className={cls} style={{ left, width }}>
          {c.editorFor(p.index, col)}
        </div>,
      );
      continue;
    }
    const value = hasEdit ? c.edits.get(key) : p.row[col];
    const text = shownText(value);
    // The text is cut at the cell's edge and at 320 px at most.
    const style = { left, width, lineHeight: `${ROW_HEIGHT - 1}px`, paddingRight: Math.max(8, width - 328) };
    const look = isNullish(value) ? "italic !text-text-muted" : c.defaults.has(key) ? "italic" : "";
    cells.push(
      <div key={col} data-testid="table-cell" data-col={col} data-pos={i} title={text} className={cls + look} style={style}>
        {text}
        {hasEdit && <span className="absolute right-1 top-1 h-1 w-1 rounded-full bg-highlight" />}
      </div>,
    );
  }
  return (
    <div
      data-testid="table-row"
      data-row-index={p.index}
      onContextMenu={(e) => p.ctx.current.onRowMenu(e)}
      onMouseDown={(e) => {
        const i = colOf(e);
        if (i !== null) p.ctx.current.onCellPress(p.pos, i, e);
      }}
      onMouseOver={(e) => {
        const i = colOf(e);
        if (i !== null) p.ctx.current.onCellEnter(p.pos, i);
      }}
      onDoubleClick={(e) => {
        const i = colOf(e);
        if (i !== null) p.ctx.current.onCellDoubleClick(p.index, p.ctx.current.visible[i]);
      }}
      className={
        "absolute left-0 select-none border-b border-border/50 font-mono text-xs " +
        (p.isNew
          ? "bg-[rgb(34_197_94/0.05)] shadow-[inset_2px_0_0_rgb(34,197,94)]"
          : p.selected && p.tintSelected
            ? "bg-highlight/15"
            : "hover:bg-accent/40")
      }
      style={rowStyle(p.top, p.totalWidth, ROW_HEIGHT, Boolean(p.editing))}
    >
      <div
        data-testid="row-number"
        onMouseDown={(e) => {
          e.stopPropagation();
          p.ctx.current.onRowNumberPress(p.index, e);
        }}
        onMouseEnter={() => p.ctx.current.onRowNumberEnter(p.index)}
        className={
          "absolute left-0 top-0 flex h-full cursor-pointer items-center justify-end border-r border-border pr-2 " +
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
            onClick={() => p.ctx.current.onDiscardNewRow()}
            className="rounded p-0.5 text-text-muted hover:text-[rgb(248,113,113)]"
          >
            <X size={11} />
          </button>
        ) : (
          p.index + 1
        )}
      </div>
      {cells}
    </div>
  );
}

export default memo(TableRow);
