// Pinned tables: one list for every saved record, kept in local storage and
// rewritten whole after each change.

export const PINNED_KEY = "dovra-pinned-tables";

export interface PinnedTable {
  id: string;
  configId: string;
  connectionName: string;
  dbName: string;
  tableName: string;
  dbType: string;
}

export interface PinTarget {
  configId: string;
  connectionName: string;
  dbName: string;
  tableName: string;
  dbType: string;
}

// Anything but a JSON array reads as no pins.
export function readPinned(storage: Pick<Storage, "getItem"> | null): PinnedTable[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(PINNED_KEY) ?? "null");
    return Array.isArray(parsed) ? (parsed as PinnedTable[]) : [];
  } catch {
    return [];
  }
}

export function writePinned(storage: Pick<Storage, "setItem"> | null, list: readonly PinnedTable[]): void {
  try {
    storage?.setItem(PINNED_KEY, JSON.stringify(list));
  } catch {
    // a full storage loses the pins of this change only
  }
}

const same = (p: PinnedTable, configId: string, dbName: string, tableName: string) =>
  p && p.configId === configId && p.dbName === dbName && p.tableName === tableName;

export function findPin(
  list: readonly PinnedTable[],
  configId: string,
  dbName: string,
  tableName: string,
): PinnedTable | undefined {
  return list.find((p) => same(p, configId, dbName, tableName));
}

// The same list when the table is pinned already.
export function pin(list: readonly PinnedTable[], target: PinTarget, newId: () => string): readonly PinnedTable[] {
  if (findPin(list, target.configId, target.dbName, target.tableName)) return list;
  return [...list, { id: newId(), ...target }];
}

export function unpin(list: readonly PinnedTable[], id: string): readonly PinnedTable[] {
  return list.filter((p) => !p || p.id !== id);
}

export function pinsOf(list: readonly PinnedTable[], configId: string): PinnedTable[] {
  return list.filter((p) => p && typeof p === "object" && p.configId === configId);
}
