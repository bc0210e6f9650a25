// The structure tree's data: the tables and columns loaded for each open
// record, and which nodes are expanded.
import type { ActiveConnection, ColumnInfo, TableInfo } from "../model/types";
import { withAdded, withDeleted, withRemoved, withSet, type StoreCore } from "./core";

const COLUMN_SLICE = 8;

const tableKey = (database: string, table: string) => `${database}.${table}`;

export function createSchemaTree(core: StoreCore) {
  async function expandDatabase(recordId: string, database: string): Promise<void> {
    const entry = core.getState().activeConnections.get(recordId);
    if (!entry) return;
    const cid = entry.connectionId;
    if (entry.expandedDbs.has(database)) {
      core.updateEntry(recordId, cid, (e) => ({ ...e, expandedDbs: withRemoved(e.expandedDbs, database) }));
      return;
    }
    if (entry.dbTables.has(database)) {
      core.updateEntry(recordId, cid, (e) => ({ ...e, expandedDbs: withAdded(e.expandedDbs, database) }));
      return;
    }
    await loadTablesAndExpand(recordId, cid, database);
  }

  // With `refresh`, the tables are fetched again and the columns loaded for
  // the old and new tables are forgotten, so a table created meanwhile shows.
  async function loadTablesAndExpand(recordId: string, cid: string, database: string, refresh = false): Promise<void> {
    const forget = (e: ActiveConnection, tables: readonly TableInfo[]) => {
      if (!refresh) return {};
      const keys = new Set([...(e.dbTables.get(database) ?? []), ...tables].map((t) => tableKey(database, t.name)));
      return {
        dbColumns: new Map([...e.dbColumns].filter(([k]) => !keys.has(k))),
        expandedTables: new Set([...e.expandedTables].filter((k) => !keys.has(k))),
      };
    };
    try {
      const tables = await core.deps.invoke<TableInfo[]>("get_tables", { connectionId: cid, database });
      core.updateEntry(recordId, cid, (e) => ({
        ...e,
        ...forget(e, tables),
        dbTables: withSet(e.dbTables, database, tables),
        dbErrors: withDeleted(e.dbErrors, database),
        expandedDbs: withAdded(e.expandedDbs, database),
      }));
    } catch (err) {
      core.updateEntry(recordId, cid, (e) => ({
        ...e,
        ...forget(e, []),
        dbTables: refresh ? withDeleted(e.dbTables, database) : e.dbTables,
        dbErrors: withSet(e.dbErrors, database, String(err)),
        expandedDbs: withAdded(e.expandedDbs, database),
      }));
    }
  }

  // "Refresh Tables": the database's tables are fetched again, whether they
  // were loaded before or not, and the node is shown expanded.
  async function refreshTables(recordId: string, database: string): Promise<void> {
    const entry = core.getState().activeConnections.get(recordId);
    if (!entry) return;
    await loadTablesAndExpand(recordId, entry.connectionId, database, true);
  }

  async function expandTable(recordId: string, database: string, table: string): Promise<void> {
    const entry = core.getState().activeConnections.get(recordId);
    if (!entry) return;
    const cid = entry.connectionId;
    const key = tableKey(database, table);
    if (entry.expandedTables.has(key)) {
      core.updateEntry(recordId, cid, (e) => ({ ...e, expandedTables: withRemoved(e.expandedTables, key) }));
      return;
    }
    if (entry.dbColumns.has(key)) {
      core.updateEntry(recordId, cid, (e) => ({ ...e, expandedTables: withAdded(e.expandedTables, key) }));
      return;
    }
    let columns: ColumnInfo[];
    try {
      columns = await core.deps.invoke<ColumnInfo[]>("get_columns", { connectionId: cid, database, table });
    } catch {
      return;
    }
    core.updateEntry(recordId, cid, (e) => ({
      ...e,
      dbColumns: withSet(e.dbColumns, key, columns),
      expandedTables: withAdded(e.expandedTables, key),
    }));
  }

  async function locateTable(recordId: string, database: string, table: string): Promise<void> {
    const entry = core.getState().activeConnections.get(recordId);
    if (!entry) return;
    const cid = entry.connectionId;
    if (!entry.expandedDbs.has(database)) {
      if (entry.dbTables.has(database)) {
        core.updateEntry(recordId, cid, (e) => ({ ...e, expandedDbs: withAdded(e.expandedDbs, database) }));
      } else {
        await loadTablesAndExpand(recordId, cid, database);
        if (!core.stillOpen(recordId, cid)) return;
      }
    }
    core.set({ locateTarget: { configId: recordId, dbName: database, tableName: table, nonce: core.now() } });
  }

  async function loadSchemaForDb(recordId: string, database: string): Promise<void> {
    const entry = core.getState().activeConnections.get(recordId);
    if (!entry || database === "") return;
    const cid = entry.connectionId;
    let tables = entry.dbTables.get(database);
    if (!tables) {
      const fetched = await core.deps.invoke<TableInfo[]>("get_tables", { connectionId: cid, database });
      tables = fetched;
      core.updateEntry(recordId, cid, (e) => ({
        ...e,
        dbTables: withSet(e.dbTables, database, fetched),
        dbErrors: withDeleted(e.dbErrors, database),
      }));
      if (!core.stillOpen(recordId, cid)) return;
    }
    const missing = tables.filter((t) => !entry.dbColumns.has(tableKey(database, t.name)));
    for (let i = 0; i < missing.length; i += COLUMN_SLICE) {
      const slice = missing.slice(i, i + COLUMN_SLICE);
      const answers = await Promise.allSettled(
        slice.map((t) => core.deps.invoke<ColumnInfo[]>("get_columns", { connectionId: cid, database, table: t.name })),
      );
      if (!core.stillOpen(recordId, cid)) return;
      core.updateEntry(recordId, cid, (e) => {
        const dbColumns = new Map(e.dbColumns);
        answers.forEach((a, j) => {
          if (a.status === "fulfilled") dbColumns.set(tableKey(database, slice[j].name), a.value);
        });
        return { ...e, dbColumns };
      });
    }
  }

  return { expandDatabase, expandTable, refreshTables, locateTable, loadSchemaForDb };
}
