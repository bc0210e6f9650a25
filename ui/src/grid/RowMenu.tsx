import { useRef } from "react";
import { Braces, FileSpreadsheet, ListChecks, SquareDashed } from "lucide-react";
import { rowMenuPosition, ROW_MENU_SIZE } from "./gridModel";
import { useDismiss } from "../shell/useDismiss";

interface Props {
  x: number;
  y: number;
  selectedCount: number;
  rowCount: number;
  onExport: (kind: "csv" | "json", all: boolean) => void;
  onSelectAll: () => void;
  onDeselectAll: () => void;
  onClose: () => void;
}

// The results grid's right-click menu: exports and whole-result selection.
export default function RowMenu({ x, y, selectedCount, rowCount, onExport, onSelectAll, onDeselectAll, onClose }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, onClose);

  const { left, top } = rowMenuPosition(x, y, { width: window.innerWidth, height: window.innerHeight });
  const item = (label: string, icon: JSX.Element, action: () => void) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        action();
        onClose();
      }}
      className="flex w-full items-center gap-2.5 px-3 py-1.5 text-left text-text-primary hover:bg-accent"
    >
      <span className="flex w-3.5 shrink-0 justify-center text-text-muted">{icon}</span>
      <span>{label}</span>
    </button>
  );
  const caption = (text: string) => (
    <div className="px-3 pb-1 pt-1.5 text-[10px] font-semibold uppercase tracking-wider text-text-muted">{text}</div>
  );
  const separator = <div className="my-1 h-px bg-border" />;

  return (
    <div
      ref={ref}
      role="menu"
      data-testid="row-menu"
      className="fixed z-[9999] rounded-lg border border-border bg-sidebar py-1 text-xs shadow-lg"
      style={{ left, top, minWidth: ROW_MENU_SIZE }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {selectedCount > 0 && (
        <>
          {caption(`${selectedCount} row${selectedCount > 1 ? "s" : ""} selected`)}
          {item("Export selected as CSV", <FileSpreadsheet size={12} />, () => onExport("csv", false))}
          {item("Export selected as JSON", <Braces size={12} />, () => onExport("json", false))}
          {separator}
        </>
      )}
      {caption(`All ${rowCount} rows`)}
      {item("Export all as CSV", <FileSpreadsheet size={12} />, () => onExport("csv", true))}
      {item("Export all as JSON", <Braces size={12} />, () => onExport("json", true))}
      {separator}
      {selectedCount < rowCount
        ? item("Select all rows", <ListChecks size={12} />, onSelectAll)
        : item("Deselect all", <SquareDashed size={12} />, onDeselectAll)}
    </div>
  );
}
