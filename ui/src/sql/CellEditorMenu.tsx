import { useRef, useState, type ReactNode } from "react";
import { ChevronRight, Clipboard, Copy, Eraser, Fingerprint, RotateCcw, Scissors } from "lucide-react";
import { CELL_MENU_WIDTH, CELL_SUBMENU_WIDTH, cellMenuPlacement } from "./cellMenu";
import { useDismiss } from "../widgets/useDismiss";

export interface CellEditorMenuProps {
  x: number;
  y: number;
  onClose: () => void;
  onCopy: () => void;
  onCut: () => void;
  onPaste: () => void;
  onSetNull: () => void;
  onSetDefault?: () => void;
  hasDefault?: boolean;
  onGenerateUuid?: (version: "v4" | "v7") => void;
}

// The menu both grids open on the input of the cell being edited. Presses on
// its items keep the focus in that input.
export default function CellEditorMenu(props: CellEditorMenuProps) {
  const { x, y, onClose, onGenerateUuid } = props;
  const ref = useRef<HTMLDivElement>(null);
  const [uuidOpen, setUuidOpen] = useState(false);
  const showDefault = !!props.hasDefault && !!props.onSetDefault;

  // The Escape that closes the menu goes no further: the cell input under
  // it would take it as "leave the editor" and drop what was typed.
  useDismiss(ref, onClose, { escape: "capture" });

  const place = cellMenuPlacement(
    x,
    y,
    { hasDefault: showDefault, hasUuid: !!onGenerateUuid },
    { width: window.innerWidth, height: window.innerHeight },
  );
  const run = (action: () => void) => () => {
    action();
    onClose();
  };
  const item = (label: string, icon: ReactNode, action: () => void, title?: string) => (
    <button
      type="button"
      role="menuitem"
      title={title}
      onMouseDown={(e) => e.preventDefault()}
      onClick={run(action)}
      className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-[12px] text-text-primary hover:bg-accent"
    >
      <span className="text-text-muted">{icon}</span>
      <span>{label}</span>
    </button>
  );

  return (
    <div
      ref={ref}
      role="menu"
      data-testid="cell-editor-menu"
      className="fixed rounded-[8px] border border-border bg-sidebar py-1 shadow-xl"
      style={{ left: place.left, top: place.top, minWidth: CELL_MENU_WIDTH, zIndex: 9999 }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {item("Copy", <Copy size={12} />, props.onCopy)}
      {item("Cut", <Scissors size={12} />, props.onCut)}
      {item("Paste", <Clipboard size={12} />, props.onPaste)}
      <div className="my-1 h-px bg-border" />
      {item("Set NULL", <Eraser size={12} />, props.onSetNull)}
      {showDefault && item("Set Default", <RotateCcw size={12} />, props.onSetDefault!)}
      {onGenerateUuid && (
        <div className="relative" onMouseEnter={() => setUuidOpen(true)} onMouseLeave={() => setUuidOpen(false)}>
          <button
            type="button"
            role="menuitem"
            onMouseDown={(e) => e.preventDefault()}
            className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-[12px] text-text-primary hover:bg-accent"
          >
            <span className="text-text-muted">
              <Fingerprint size={12} />
            </span>
            <span className="flex-1">UUID</span>
            <ChevronRight size={12} className="text-text-muted" />
          </button>
          {uuidOpen && (
            <div
              role="menu"
              className="absolute top-0 rounded-[8px] border border-border bg-sidebar py-1 shadow-xl"
              style={{ minWidth: CELL_SUBMENU_WIDTH, [place.submenuLeft ? "right" : "left"]: "100%" }}
            >
              {item("UUID v4", <Fingerprint size={12} />, () => onGenerateUuid("v4"), "Random")}
              {item("UUID v7", <Fingerprint size={12} />, () => onGenerateUuid("v7"), "Time-ordered, sortable")}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
