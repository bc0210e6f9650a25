import { useContext, useMemo, useState } from "react";
import { caseMapFor } from "../sql/identifierCase";
import { SettingsContext } from "../store/SettingsContext";
import { isDark, rowLimitOf } from "../store/settings";
import type { ActiveConnection, ColumnInfo, Tab } from "../model/types";
import { useAppState, useStore } from "../store/useAppStore";
import type { Schema, TableTypes } from "./editableTable";
import QueryTab from "./QueryTab";
import { endOfBody } from "./queryRunner";

const NO_COLUMNS: ReadonlyMap<string, readonly ColumnInfo[]> = new Map();

// Every loaded table of the database with its loaded column names.
export function schemaFor(entry: ActiveConnection | undefined, database: string): Schema {
  const out = new Map<string, string[]>();
  for (const t of entry?.dbTables.get(database) ?? []) {
    out.set(t.name, (entry!.dbColumns.get(`${database}.${t.name}`) ?? []).map((c) => c.name));
  }
  return out;
}

export function tableTypesFor(entry: ActiveConnection | undefined, database: string): TableTypes {
  return new Map((entry?.dbTables.get(database) ?? []).map((t) => [t.name, t.table_type]));
}

// Wires a query tab to the store: every call goes through the store's
// operations for the tab's connection and its database at call time.
export default function QueryTabHost({ tab }: { tab: Tab }) {
  const store = useStore();
  const settings = useContext(SettingsContext);
  const entry = useAppState((s) => s.activeConnections.get(tab.connectionId));
  const recordId = tab.connectionId;
  const database = tab.database;
  const dbTables = entry?.dbTables;
  const dbColumns = entry?.dbColumns;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const schema = useMemo(() => schemaFor(entry, database), [dbTables, dbColumns, database]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const tableTypes = useMemo(() => tableTypesFor(entry, database), [dbTables, database]);
  // A body made again for the same tab goes on with the transaction it had open.
  const [initialTransactionId] = useState(() => store.getState().openTransactions.get(tab.id) ?? null);
  const dbOf = () => store.getState().tabs.find((t) => t.id === tab.id)?.database ?? database;
  return (
    <QueryTab
      query={tab.query ?? ""}
      database={database}
      databases={entry?.databases ?? []}
      dbType={entry?.config.db_type ?? "mysql"}
      schema={schema}
      tableTypes={tableTypes}
      dbColumns={dbColumns ?? NO_COLUMNS}
      isDark={isDark(settings)}
      queryRowLimit={rowLimitOf(settings)}
      onLoadSchema={() => void store.loadSchemaForDb(recordId, dbOf()).catch(() => undefined)}
      onDatabaseChange={(name) => store.updateTabDatabase(tab.id, name)}
      onQueryChange={(text) => store.updateTabQuery(tab.id, text)}
      onRunQuery={(text, queryId, quiet) => store.executeQuery(recordId, dbOf(), text, queryId, quiet)}
      caseMap={() => {
        const open = store.getState().activeConnections.get(recordId);
        return open?.config.db_type === "postgresql" ? caseMapFor(open, dbOf()) : null;
      }}
      onCancelQuery={(queryId) => store.cancelQuery(queryId)}
      onGetPrimaryKeys={(table) => store.getPrimaryKeys(recordId, dbOf(), table)}
      onMongoUpdate={(collection, idJson, field, valueJson) =>
        store.mongoUpdateField(recordId, dbOf(), collection, idJson, field, valueJson)
      }
      onMongoDelete={(collection, idJsons) => store.mongoDeleteDocuments(recordId, dbOf(), collection, idJsons)}
      onBeginTransaction={(db) => store.beginTransaction(recordId, db)}
      onExecuteInTransaction={store.executeInTransaction}
      onCommitTransaction={store.commitTransaction}
      onRollbackTransaction={store.rollbackTransaction}
      initialTransactionId={initialTransactionId}
      onTransactionChange={(id) => store.setOpenTransaction(tab.id, id || null)}
      onBodyEnd={(runner) =>
        endOfBody(runner, store.getState().tabs.some((t) => t.id === tab.id), {
          cancel: store.cancelQuery,
          rollback: store.rollbackTransaction,
          forget: () => store.setOpenTransaction(tab.id, null),
        })
      }
    />
  );
}
