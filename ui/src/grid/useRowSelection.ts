import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { pressRow, toggleAll, type Selection } from "./gridModel";

export const NO_SELECTION: Selection = { selected: new Set(), anchor: null };

// Row selection by index: a press on a row number (shift for a run, ctrl or
// meta to toggle), a drag down the numbers, all or none.
export function useRowSelection() {
  const [sel, setSel] = useState<Selection>(NO_SELECTION);
  const dragging = useRef(false);
  useEffect(() => {
    const end = () => {
      dragging.current = false;
    };
    window.addEventListener("mouseup", end);
    return () => window.removeEventListener("mouseup", end);
  }, []);

  const press = useCallback((index: number, e: MouseEvent) => {
    if (e.button !== 0) return;
    setSel((s) => {
      const next = pressRow(s, index, e);
      dragging.current = next.drag;
      return { selected: next.selected, anchor: next.anchor };
    });
  }, []);
  const enter = useCallback((index: number) => {
    if (!dragging.current) return;
    setSel((s) => (s.selected.has(index) ? s : { selected: new Set(s.selected).add(index), anchor: s.anchor }));
  }, []);
  const all = useCallback(
    (rowCount: number, skip?: ReadonlySet<number>) => setSel((s) => ({ selected: toggleAll(new Set(), rowCount, skip), anchor: s.anchor })),
    [],
  );
  const toggle = useCallback(
    (rowCount: number, skip?: ReadonlySet<number>) => setSel((s) => ({ selected: toggleAll(s.selected, rowCount, skip), anchor: s.anchor })),
    [],
  );
  const none = useCallback(() => setSel((s) =>  (s.selected.size === 0 ? s : { selected: new Set(), anchor: s.anchor })), []);
  const reset = useCallback(() => setSel(NO_SELECTION), []);
  // Rows from `rowCount` on are gone (a new row discarded): they leave the
  // selection, or a row loaded later at that index would come in selected.
  const truncate = useCallback(
    (rowCount: number) =>
      setSel((s) => {
        if (![...s.selected].some((i) => i >= rowCount)) return s;
        return {
          selected: new Set([...s.selected].filter((i) => i < rowCount)),
          anchor: s.anchor !== null && s.anchor >= rowCount ? null : s.anchor,
        };
      }),
    [],
  );
  // These rows left the grid and the rows after them moved up: the
  // selection follows its rows.
  const remove = useCallback(
    (indexes: readonly number[]) =>
      setSel((s) => {
        const gone = [...new Set(indexes)].sort((a, b) => a - b);
        const shift = (i: number) => {
          let n = 0;
          while (n < gone.length && gone[n] < i) n++;
          return i - n;
        };
        const goneSet = new Set(gone);
        return {
          selected: new Set([...s.selected].filter((i) => !goneSet.has(i)).map(shift)),
          anchor: s.anchor === null || goneSet.has(s.anchor) ? null : shift(s.anchor),
        };
      }),
    [],
  );
  return { sel, setSel, press, enter, all, toggle, none, reset, truncate, remove };
}
