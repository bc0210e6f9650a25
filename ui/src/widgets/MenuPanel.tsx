import { useRef, type ReactNode } from "react";
import { MENU_PANEL_CLASS } from "./menuParts";
import { useDismiss } from "./useDismiss";

interface Props {
  left: number;
  top: number;
  minWidth: number;
  testId?: string;
  onClose: () => void;
  children: ReactNode;
}

// The frame of a small menu at a fixed place: a press outside it or Escape
// closes it, and a right-click inside it opens nothing else.
export default function MenuPanel({ left, top, minWidth, testId, onClose, children }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, onClose);
  return (
    <div
      ref={ref}
      role="menu"
      data-testid={testId}
      className={MENU_PANEL_CLASS}
      style={{ left, top, minWidth }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {children}
    </div>
  );
}
