import { useRef, type MouseEvent } from "react";
import { ArrowDown, ArrowUp, ArrowUpDown } from "lucide-react";
import { followDrag } from "../widgets/drag";
import { dragWidth } from "./gridModel";

interface Props {
  testId: string;
  dataCol: string;
  name: string;
  width: number;
  sorted: "asc" | "desc" | null;
  onSort: () => void;
  onWidth: (width: number) => void;
  onAutoFit: () => void;
}

// A column's header: a click sorts, the handle at its right edge resizes.
export default function HeaderCell(p: Props) {
  // A drag's mouseup over this cell ends in a click on it, wherever the drag
  // started: that click belongs to the drag and must not sort (a sort reloads
  // a table view and drops its pending edits).
  const resizing = useRef(false);
  const startResize = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const start = p.width;
    resizing.current = true;
    followDrag(
      e,
      (dx) => p.onWidth(dragWidth(start, dx)),
      (dx) => {
        p.onWidth(dragWidth(start, dx));
        // The click, if any, comes in the same task as the mouseup.
        setTimeout(() => {
          resizing.current = false;
        }, 0);
      },
    );
  };
  return (
    <div
      data-testid={p.testId}
      data-col={p.dataCol}
      onClick={() => {
        if (!resizing.current) p.onSort();
      }}
      className="group relative flex shrink-0 cursor-pointer select-none items-center gap-1 border-r border-border px-2 font-medium hover:bg-accent"
      style={{ width: p.width }}
    >
      <span className={"truncate " + (p.sorted ? "text-highlight" : "text-text-secondary")} title={p.name}>
        {p.name}
      </span>
      {p.sorted === "asc" ? (
        <ArrowUp size={11} className="shrink-0 text-highlight" />
      ) : p.sorted === "desc" ? (
        <ArrowDown size={11} className="shrink-0 text-highlight" />
      ) : (
        <ArrowUpDown size={11} className="shrink-0 text-text-muted opacity-0 group-hover:opacity-50" />
      )}
      <div
        data-testid="resize-handle"
        title="Drag to resize · double-click to auto-fit"
        className="absolute right-0 top-0 h-full w-[6px] cursor-col-resize hover:bg-highlight/40"
        onMouseDown={startResize}
        onClick={(e) => e.stopPropagation()}
        onDoubleClick={(e) => {
          e.stopPropagation();
          p.onAutoFit();
        }}
      />
    </div>
  );
}
