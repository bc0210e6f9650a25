import { ChevronLeft, ChevronRight } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { followDrag } from "../widgets/drag";
import { sidebarWidthAfter } from "./layout";

interface Props {
  width: number;
  hidden: boolean;
  onWidth: (w: number) => void;
  onToggle: () => void;
  children?: ReactNode;
}

export default function SidebarColumn({ width, hidden, onWidth, onToggle, children }: Props) {
  const column = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    setDragging(true);
    const start = width;
    followDrag(
      e,
      (dx) => {
        if (column.current) column.current.style.width = `${sidebarWidthAfter(start, dx)}px`;
      },
      (dx) => {
        setDragging(false);
        onWidth(sidebarWidthAfter(start, dx));
      },
    );
  };

  return (
    <div className="relative flex shrink-0">
      <aside
        ref={column}
        data-testid="sidebar"
        className={
          "flex shrink-0 select-none flex-col overflow-hidden bg-sidebar " + (hidden ? "" : "border-r border-border")
        }
        style={{ width: hidden ? 0 : width }}
      >
        {children}
      </aside>
      {!hidden && (
        <div
          data-testid="sidebar-handle"
          onMouseDown={startDrag}
          className={
            "w-1 shrink-0 cursor-col-resize " + (dragging ? "bg-highlight/40" : "bg-border hover:bg-highlight/40")
          }
        />
      )}
      <button
        type="button"
        data-testid="sidebar-toggle"
        title={hidden ? "Show sidebar" : "Hide sidebar"}
        onClick={onToggle}
        className="absolute top-1/2 z-10 flex h-10 w-5 -translate-y-1/2 items-center justify-center rounded-full border border-border bg-sidebar text-text-muted shadow-sm hover:border-highlight hover:text-highlight"
        style={{ right: "-0.625rem" }}
      >
        {hidden ? <ChevronRight size={12} /> : <ChevronLeft size={12} />}
      </button>
    </div>
  );
}
