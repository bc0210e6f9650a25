import { useEffect, type RefObject } from "react";

export interface DismissOptions {
  // How Escape closes: "bubble" lets the key go on to the page as well;
  // "capture" takes it first and keeps it from anything under the popup;
  // "none" leaves Escape alone.
  escape?: "bubble" | "capture" | "none";
  // A press on such an element (say, the button that toggles the popup)
  // does not count as a press outside. Keep it stable across renders.
  keepOpenOn?: (target: Element) => boolean;
}

// Closes a popup on a press outside it (seen in the capture phase, before
// whatever was pressed reacts) and, unless told otherwise, on Escape.
export function useDismiss(ref: RefObject<HTMLElement>, onClose: () => void, options: DismissOptions = {}) {
  const { escape = "bubble", keepOpenOn } = options;
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const t = e.target as Element;
      if (ref.current && !ref.current.contains(t) && !keepOpenOn?.(t)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (escape === "capture") e.stopPropagation();
      onClose();
    };
    const capture = escape === "capture";
    document.addEventListener("mousedown", onDown, true);
    if (escape !== "none") document.addEventListener("keydown", onKey, capture);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      if (escape !== "none") document.removeEventListener("keydown", onKey, capture);
    };
  }, [ref, onClose, escape, keepOpenOn]);
}
