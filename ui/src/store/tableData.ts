// The native commands behind a table view: its pages, and the writes of its
// edits and deletes. They take the native connection id of the open entry the
// view is bound to; the view logs what they did, with its own texts.
import type { ColumnInfo, QueryResult } from "../model/types";

type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface PageRequest {
  connectionId: string;
  database: string;
  table: string;
  page: number;
  pageSize: number;
  sortCol: string | null;
  sortDir: "asc" | "desc";
}

export interface TableData {
  page(r: PageRequest): Promise<QueryResult>;
  // A failure counts as no key known.
  primaryKeys(connectionId: string, database: string, table: string): Promise<string[]>;
  // A failure counts as no column known.
  columns(connectionId: string, database: string, table: string): Promise<ColumnInfo[]>;
  execute(connectionId: string, database: string, query: string, queryId: string): Promise<QueryResult>;
  // The number of documents the filter matched, or null when the native side
  // does not tell.
  mongoUpdateField(
    connectionId: string,
    database: string,
    collection: string,
    idJson: string,
    field: string,
    valueJson: string,
  ): Promise<number | null>;
  mongoDelete(connectionId: string, database: string, collection: string, idJsons: readonly string[]): Promise<number>;
  // The number of keys the edit found (0 when the key was deleted meanwhile),
  // or null when the native side does not tell.
  redisUpdateField(
    connectionId: string,
    database: string,
    key: string,
    field: string,
    valueJson: string,
  ): Promise<number | null>;
  redisDelete(connectionId: string, database: string, keys: readonly string[]): Promise<number>;
}

// A count the native side answers: a JSON integer, anything else unknown.
export const matchedCount = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) ? v : null);

// A catalogue list; a failure or another answer counts as an empty one.
const listOrNone = <T,>(answer: Promise<unknown>): Promise<T[]> =>
  answer.then(
    (list) => (Array.isArray(list) ? (list as T[]) : []),
    () => [],
  );

export function createTableData(invoke: Invoke): TableData {
  return {
    page: (r) => invoke<QueryResult>("get_table_data", { ...r }),
    primaryKeys: (connectionId, database, table) => listOrNone(invoke("get_primary_keys", { connectionId, database, table })),
    columns: (connectionId, database, table) => listOrNone(invoke("get_columns", { connectionId, database, table })),
    execute: (connectionId, database, query, queryId) =>
      invoke<QueryResult>("execute_query", { connectionId, database, query, queryId }),
    mongoUpdateField: async (connectionId, database, collection, idJson, field, valueJson) =>
      matchedCount(await invoke("mongo_update_field", { connectionId, database, collection, idJson, field, valueJson })),
    mongoDelete: (connectionId, database, collection, idJsons) =>
      invoke<number>("mongo_delete_documents", { connectionId, database, collection, idJsons }),
    redisUpdateField: async (connectionId, database, key, field, valueJson) =>
      matchedCount(await invoke("redis_update_field", { connectionId, database, key, field, valueJson })),
    redisDelete: (connectionId, database, keys) => invoke<number>("redis_delete_keys", { connectionId, database, keys }),
  };
}
