import { useCallback, useState } from "react";
import { v4 as uuidv4 } from "uuid";
import { pin, readPinned, unpin, writePinned, type PinnedTable, type PinTarget } from "./pinned";

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// The pinned list, read once when the sidebar is created and stored whole
// after every change.
export function usePinnedTables() {
  const [pins, setPins] = useState<readonly PinnedTable[]>(() => readPinned(storage()));
  const change = useCallback((op: (list: readonly PinnedTable[]) => readonly PinnedTable[]) => {
    setPins((list) => {
      const next = op(list);
      if (next !== list) writePinned(storage(), next);
      return next;
    });
  }, []);
  const pinTable = useCallback((t: PinTarget) => change((l) => pin(l, t, uuidv4)), [change]);
  const unpinTable = useCallback((id: string) => change((l) => unpin(l, id)), [change]);
  return { pins, pinTable, unpinTable };
}
