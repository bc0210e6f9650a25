import { LISTED_SCHEMA, tableRef, textLiteral } from "../sql/builders";
import type { Dialect } from "./designerModel";

// The catalogue reads the designer makes of a table: its columns, key,
// indexes, foreign keys and definition, and the tables a key may refer to.
// Names go in as the grids write literals (a MySQL text that holds a
// backslash as its bytes, which every sql_mode reads alike).

export function columnsQuery(dialect: Dialect, database: string, table: string): string {
  if (dialect === "postgresql") {
    return (
      "SELECT column_name, udt_name, character_maximum_length, is_nullable, column_default " +
      "FROM information_schema.columns WHERE table_schema = " +
      textLiteral(dialect, LISTED_SCHEMA) +
      " AND table_name = " +
      textLiteral(dialect, table) +
      " ORDER BY ordinal_position"
    );
  }
  return (
    "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COLUMN_KEY, EXTRA, " +
    "CHARACTER_SET_NAME, COLLATION_NAME, COLUMN_COMMENT " +
    "FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = " +
    textLiteral(dialect, database) +
    " AND TABLE_NAME = " +
    textLiteral(dialect, table) +
    " ORDER BY ORDINAL_POSITION"
  );
}

// The server's sql_mode comes with it: a COMMENT takes only a plain literal,
// whose backslashes read differently under NO_BACKSLASH_ESCAPES.
export const VERSION_QUERY = "SELECT VERSION(), @@SESSION.sql_mode";

// GENERATION_EXPRESSION came with MySQL 5.7 and MariaDB 10.2. It is read on
// its own, so that an older server, which refuses the name, still gives
// the columns.
export function mysqlNewerColumnsQuery(database: string, table: string): string {
  return (
    "SELECT COLUMN_NAME, GENERATION_EXPRESSION FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = " +
    textLiteral("mysql", database) +
    " AND TABLE_NAME = " +
    textLiteral("mysql", table) +
    " ORDER BY ORDINAL_POSITION"
  );
}

// The key is the index named PRIMARY. COLUMN_KEY is no guide: MySQL reports
// PRI for the columns of a NOT NULL unique index on a table without a key.
export function mysqlPrimaryKeyQuery(database: string, table: string): string {
  return (
    "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA=" +
    textLiteral("mysql", database) +
    " AND TABLE_NAME=" +
    textLiteral("mysql", table) +
    " AND INDEX_NAME='PRIMARY' ORDER BY SEQ_IN_INDEX"
  );
}

// PostgreSQL: the formatted type and the collation (when not the type's
// default) of every column, and the primary key's constraint and columns in
// key order, so a restated column keeps its modifiers and collation and a
// key change can be carried out.
export function postgresTypesQuery(table: string): string {
  return (
    "SELECT a.attname, format_type(a.atttypid, a.atttypmod), " +
    "(SELECT quote_ident(cn.nspname) || '.' || quote_ident(co.collname) FROM pg_collation co " +
    "JOIN pg_namespace cn ON cn.oid = co.collnamespace WHERE co.oid = a.attcollation AND a.attcollation <> t.typcollation) " +
    "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid " +
    "JOIN pg_class c ON c.oid = a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace " +
    "WHERE n.nspname = " +
    textLiteral("postgresql", LISTED_SCHEMA) +
    " AND c.relname = " +
    textLiteral("postgresql", table) +
    " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"
  );
}

export function postgresPrimaryKeyQuery(table: string): string {
  return (
    "SELECT con.conname, a.attname FROM pg_constraint con " +
    "JOIN pg_class c ON c.oid = con.conrelid JOIN pg_namespace n ON n.oid = c.relnamespace " +
    "CROSS JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord) " +
    "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.attnum " +
    "WHERE n.nspname = " +
    textLiteral("postgresql", LISTED_SCHEMA) +
    " AND c.relname = " +
    textLiteral("postgresql", table) +
    " AND con.contype = 'p' ORDER BY k.ord"
  );
}

// The column definitions as the server writes them back (see createTable.ts).
export function mysqlCreateTableQuery(database: string, table: string): string {
  return `SHOW CREATE TABLE ${tableRef("mysql", database, table)}`;
}

export function indexesQuery(database: string, table: string): string {
  return (
    "SELECT INDEX_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX SEPARATOR ', ') AS COLS, NON_UNIQUE, INDEX_TYPE " +
    "FROM INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA=" +
    textLiteral("mysql", database) +
    " AND TABLE_NAME=" +
    textLiteral("mysql", table) +
    " GROUP BY INDEX_NAME, NON_UNIQUE, INDEX_TYPE ORDER BY INDEX_NAME"
  );
}

export function foreignKeysQuery(database: string, table: string): string {
  return (
    "SELECT kcu.CONSTRAINT_NAME, kcu.COLUMN_NAME, kcu.REFERENCED_TABLE_NAME, kcu.REFERENCED_COLUMN_NAME, rc.UPDATE_RULE, rc.DELETE_RULE " +
    "FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu JOIN INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS rc " +
    "ON rc.CONSTRAINT_NAME=kcu.CONSTRAINT_NAME AND rc.CONSTRAINT_SCHEMA=kcu.TABLE_SCHEMA WHERE kcu.TABLE_SCHEMA=" +
    textLiteral("mysql", database) +
    " AND kcu.TABLE_NAME=" +
    textLiteral("mysql", table) +
    " AND kcu.REFERENCED_TABLE_NAME IS NOT NULL"
  );
}

export function baseTablesQuery(database: string): string {
  return (
    "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA=" +
    textLiteral("mysql", database) +
    " AND TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME"
  );
}

export function tableColumnsQuery(database: string, table: string): string {
  return (
    "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA=" +
    textLiteral("mysql", database) +
    " AND TABLE_NAME=" +
    textLiteral("mysql", table) +
    " ORDER BY ORDINAL_POSITION"
  );
}
