import { useRef, type ReactNode } from "react";
import { menuPosition, MENU_WIDTH } from "./layout";
import { useDismiss } from "./useDismiss";

export type MenuEntry =
  | { separator: true }
  | { separator?: false; label: string; icon?: ReactNode; action: () => void; danger?: boolean; disabled?: boolean };

interface Props {
  x: number;
  y: number;
  entries: readonly MenuEntry[];
  onClose: () => void;
  width?: number;
  testId?: string;
}

// The page's one small menu, opened at the pointer. A press outside it or
// Escape closes it; an entry closes it after running.
export default function ContextMenu({ x, y, entries, onClose, width = MENU_WIDTH, testId }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, onClose);

  const { left, top } = menuPosition(x, y, entries.length, { width: window.innerWidth, height: window.innerHeight });
  return (
    <div
      ref={ref}
      role="menu"
      data-testid={testId}
      className="fixed z-[9999] rounded-lg border border-border bg-sidebar py-1 text-xs shadow-lg"
      style={{ left, top, minWidth: width }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {entries.map((entry, i) =>
        entry.separator ? (
          <div key={i} className="my-1 h-px bg-border" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            aria-disabled={entry.disabled || undefined}
            // Keeps the focus (and the selection) where the menu was opened.
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              if (entry.disabled) return;
              entry.action();
              onClose();
            }}
            className={
              "flex w-full items-center gap-2.5 px-3 py-1.5 text-left " +
              (entry.disabled
                ? "cursor-default opacity-40 " + (entry.danger ? "text-[rgb(248,113,113)]" : "text-text-primary")
                : entry.danger
                  ? "text-[rgb(248,113,113)] hover:bg-[rgb(239_68_68/0.1)]"
                  : "text-text-primary hover:bg-accent")
            }
          >
            <span className="flex w-3.5 shrink-0 justify-center text-text-muted">{entry.icon}</span>
            <span>{entry.label}</span>
          </button>
        ),
      )}
    </div>
  );
}
