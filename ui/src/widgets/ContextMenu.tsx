import type { ReactNode } from "react";
import { menuPosition, MENU_WIDTH } from "./menuPosition";
import MenuPanel from "./MenuPanel";
import { MENU_ITEM_CLASS, MENU_SEPARATOR_CLASS, menuIcon } from "./menuParts";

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
  const { left, top } = menuPosition(x, y, entries.length, { width: window.innerWidth, height: window.innerHeight });
  return (
    <MenuPanel testId={testId} left={left} top={top} minWidth={width} onClose={onClose}>
      {entries.map((entry, i) =>
        entry.separator ? (
          <div key={i} className={MENU_SEPARATOR_CLASS} />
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
              MENU_ITEM_CLASS +
              (entry.disabled
                ? "cursor-default opacity-40 " + (entry.danger ? "text-[rgb(248,113,113)]" : "text-text-primary")
                : entry.danger
                  ? "text-[rgb(248,113,113)] hover:bg-[rgb(239_68_68/0.1)]"
                  : "text-text-primary hover:bg-accent")
            }
          >
            {menuIcon(entry.icon)}
            <span>{entry.label}</span>
          </button>
        ),
      )}
    </MenuPanel>
  );
}
