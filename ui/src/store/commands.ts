// The commands the views run through the store: queries with the query log,
// primary keys, MongoDB edits and transactions.
import { matchedCount } from "./tableData";
import type { ActiveConnection, QueryLogEntry, QueryResult } from "../model/types";
import type { StoreCore } from "./core";

export const MAX_LOG_ENTRIES = 500;

export type LogInput = Omit<QueryLogEntry, "id" | "timestamp"> & Partial<Pick<QueryLogEntry, "id" | "timestamp">>;

export function createCommands(core: StoreCore) {
  function openEntry(recordId: string): ActiveConnection {
    const entry = core.getState().activeConnections.get(recordId);
    if (!entry) throw "Not connected";
    return entry;
  }

  // `quiet` keeps a failure out of the log when it says so: the query tab's
  // try of a text it rewrote, which it answers by running the user's own.
  // The text goes as given: the query tab applies the identifier-case fixer
  // itself, to the user's words alone.
  async function executeQuery(
    recordId: string,
    database: string,
    sent: string,
    queryId: string,
    quiet?: (error: unknown) => boolean,
  ): Promise<QueryResult> {
    const entry = openEntry(recordId);
    const base = { sql: sent, connectionName: entry.config.name, database };
    try {
      const result = await core.deps.invoke<QueryResult>("execute_query", {
        connectionId: entry.connectionId,
        database,
        query: sent,
        queryId,
      });
      addLog({
        ...base,
        status: "success",
        rowsAffected: result.row_count,
        executionTimeMs: result.execution_time_ms,
      });
      return result;
    } catch (e) {
      if (!quiet?.(e)) addLog({ ...base, status: "error", error: String(e) });
      throw e;
    }
  }

  async function cancelQuery(queryId: string): Promise<void> {
    try {
      await core.deps.invoke("cancel_query", { queryId });
    } catch (e) {
      core.log.error("cancel_query failed:", e);
    }
  }

  async function getPrimaryKeys(recordId: string, database: string, table: string): Promise<string[]> {
    const entry = core.getState().activeConnections.get(recordId);
    if (!entry) return [];
    try {
      return await core.deps.invoke<string[]>("get_primary_keys", { connectionId: entry.connectionId, database, table });
    } catch {
      return [];
    }
  }

  async function mongoUpdateField(
    recordId: string,
    database: string,
    collection: string,
    idJson: string,
    field: string,
    valueJson: string,
  ): Promise<number | null> {
    const entry = openEntry(recordId);
    const matched = await core.deps.invoke("mongo_update_field", {
      connectionId: entry.connectionId,
      database,
      collection,
      idJson,
      field,
      valueJson,
    });
    return matchedCount(matched);
  }

  async function mongoDeleteDocuments(
    recordId: string,
    database: string,
    collection: string,
    idJsons: readonly string[],
  ): Promise<number> {
    const entry = openEntry(recordId);
    return core.deps.invoke<number>("mongo_delete_documents", {
      connectionId: entry.connectionId,
      database,
      collection,
      idJsons,
    });
  }

  async function beginTransaction(recordId: string, database: string): Promise<string> {
    const entry = openEntry(recordId);
    return core.deps.invoke<string>("begin_transaction", { connectionId: entry.connectionId, database });
  }

  const executeInTransaction = (transactionId: string, query: string) =>
    core.deps.invoke<QueryResult>("execute_in_transaction", { transactionId, query });
  const commitTransaction = (transactionId: string) =>
    core.deps.invoke<QueryResult>("commit_transaction", { transactionId });
  const rollbackTransaction = (transactionId: string) =>
    core.deps.invoke<QueryResult>("rollback_transaction", { transactionId });

  function addLog(input: LogInput): void {
    const entry: QueryLogEntry = { ...input, id: core.newId(), timestamp: new Date(core.now()) };
    core.set((s) => ({ queryLogs: [entry, ...s.queryLogs].slice(0, MAX_LOG_ENTRIES) }));
  }

  return {
    executeQuery,
    cancelQuery,
    getPrimaryKeys,
    mongoUpdateField,
    mongoDeleteDocuments,
    beginTransaction,
    executeInTransaction,
    commitTransaction,
    rollbackTransaction,
    addLog,
    clearLogs: () => core.set({ queryLogs: [] }),
  };
}
