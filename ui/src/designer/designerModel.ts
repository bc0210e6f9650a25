import { v4 as uuidv4 } from "uuid";
import { plainTextLiteral, textLiteral } from "../sql/builders";
import { columnClauses } from "./createTable";

// The table designer's records and the pure rules of its form. The
// statements are built in designerStatements.ts, the catalogue reads in
// catalogueQueries.ts.

export type Dialect = "postgresql" | "mysql";
export type ColumnStatus = "original" | "new" | "modified" | "deleted";

// What a column had when it was read, beyond the form's own fields. A
// restated column keeps every part of it that the user did not edit.
export interface LoadedColumn {
  colType: string;
  length: string;
  nullable: boolean;
  primaryKey: boolean;
  autoIncrement: boolean;
  defaultValue: string;
  // MySQL: COLUMN_TYPE as the catalogue gives it ("int(10) unsigned",
  // "enum('a','b')"); PostgreSQL: the formatted type ("numeric(10,2)").
  fullType: string;
  charset: string;
  // MySQL: COLLATION_NAME; PostgreSQL: the column's collation as SQL
  // (pg_catalog."C") when it is not its type's default, else empty.
  collation: string;
  // MySQL: the column's comment as the literal a restated column repeats,
  // empty when it has none.
  commentSql: string;
  // The ON UPDATE expression ("current_timestamp()"), empty when none.
  onUpdate: string;
  generated: { expression: string; stored: boolean } | null;
  invisible: boolean;
  // The CHECK expressions written on the column (MariaDB keeps them with it).
  checks: readonly string[];
  // The column's place in the primary key as read, -1 outside it.
  keyPosition: number;
}

export interface DesignerColumn {
  _key: string;
  _status: ColumnStatus;
  _origName: string;
  name: string;
  colType: string;
  length: string;
  nullable: boolean;
  primaryKey: boolean;
  autoIncrement: boolean;
  defaultValue: string;
  _loaded?: LoadedColumn;
}

export interface LoadedIndex {
  name: string;
  columns: string;
  unique: boolean;
  indexType: string;
  dropping: boolean;
}

// New index and foreign-key cards name their columns by `_key`: a column
// renamed after it was picked stays picked under its new name.
export interface NewIndex {
  _key: string;
  name: string;
  columns: string[];
  unique: boolean;
  fulltext: boolean;
}

export interface LoadedForeignKey {
  name: string;
  column: string;
  refTable: string;
  refColumn: string;
  onUpdate: string;
  onDelete: string;
  dropping: boolean;
}

export interface NewForeignKey {
  _key: string;
  name: string;
  column: string;
  refTable: string;
  refColumn: string;
  onUpdate: string;
  onDelete: string;
}

export interface DesignerLists {
  columns: readonly DesignerColumn[];
  indexes: readonly LoadedIndex[];
  newIndexes: readonly NewIndex[];
  foreignKeys: readonly LoadedForeignKey[];
  newForeignKeys: readonly NewForeignKey[];
  // PostgreSQL: the name of the primary-key constraint as read, if any.
  primaryKeyName?: string;
}

export interface DesignerTarget {
  connectionId: string;
  dbType: string;
  database: string;
  tableName: string;
}

export const MYSQL_TYPES = [
  "INT", "BIGINT", "SMALLINT", "TINYINT", "MEDIUMINT", "DECIMAL", "FLOAT", "DOUBLE", "VARCHAR", "CHAR",
  "TEXT", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT", "DATE", "DATETIME", "TIMESTAMP", "TIME", "YEAR", "BOOLEAN",
  "JSON", "BLOB", "LONGBLOB", "ENUM",
] as const;

export const POSTGRES_TYPES = [
  "INTEGER", "BIGINT", "SMALLINT", "SERIAL", "BIGSERIAL", "NUMERIC", "REAL", "DOUBLE PRECISION", "VARCHAR",
  "CHAR", "TEXT", "BOOLEAN", "DATE", "TIMESTAMP", "TIMESTAMPTZ", "TIME", "JSON", "JSONB", "UUID", "BYTEA",
] as const;

export const REFERENTIAL_RULES = ["RESTRICT", "CASCADE", "SET NULL", "NO ACTION"] as const;

export const LENGTH_TYPES: ReadonlySet<string> = new Set(["VARCHAR", "CHAR", "DECIMAL", "NUMERIC", "FLOAT", "DOUBLE"]);

export function dialectOf(dbType: string): Dialect {
  return dbType === "postgresql" ? "postgresql" : "mysql";
}

export function isLengthType(colType: string): boolean {
  return LENGTH_TYPES.has(colType);
}

// A type name of letters and spaces (shortest run that lets the rest fit),
// an optional length in parentheses, then optionally a blank and anything.
const COLUMN_TYPE_SHAPE = /^([A-Za-z ]*?)(?:\(([^)]*)\))?(?:\s[\s\S]*)?$/;

export function parseColumnType(text: string): { colType: string; length: string } {
  const m = COLUMN_TYPE_SHAPE.exec(text);
  if (!m) return { colType: text.toUpperCase(), length: "" };
  return { colType: m[1].trim().toUpperCase(), length: m[2] ?? "" };
}

// Catalogue cells come back typed by how they read (a default of "0" arrives
// as the number 0); the designer keeps them as text.
export function cellText(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "bigint" || typeof v === "boolean") return String(v);
  return JSON.stringify(v);
}

export function loadedColumn(c: Omit<DesignerColumn, "_key" | "_status" | "_origName" | "_loaded">, extra: Partial<LoadedColumn>): LoadedColumn {
  return {
    colType: c.colType,
    length: c.length,
    nullable: c.nullable,
    primaryKey: c.primaryKey,
    autoIncrement: c.autoIncrement,
    defaultValue: c.defaultValue,
    fullType: "",
    charset: "",
    collation: "",
    commentSql: "",
    onUpdate: "",
    generated: null,
    invisible: false,
    checks: [],
    keyPosition: -1,
    ...extra,
  };
}

function original(name: string, fields: Omit<DesignerColumn, "_key" | "_status" | "_origName" | "_loaded" | "name">, extra: Partial<LoadedColumn>): DesignerColumn {
  const c = { name, ...fields };
  return { _key: uuidv4(), _status: "original", _origName: name, ...c, _loaded: loadedColumn(c, extra) };
}

// `types` holds the rows of postgresTypesQuery; `primaryKey` lists the key's
// columns in key order. Both come from reads that may have failed (then
// empty).
export function postgresColumns(rows: readonly unknown[][], types: readonly unknown[][], primaryKey: readonly string[]): DesignerColumn[] {
  const typeOf = new Map(types.map((t) => [cellText(t[0]), { fullType: cellText(t[1]), collation: cellText(t[2]) }]));
  return rows.map((r) => {
    const name = cellText(r[0]);
    const colType = r[1] === null || r[1] === undefined ? "TEXT" : cellText(r[1]).toUpperCase();
    const { fullType, collation } = typeOf.get(name) ?? { fullType: "", collation: "" };
    let length = cellText(r[2]);
    // numeric(10,2) has no character length; its precision is its length.
    if (length === "" && isLengthType(colType)) length = /\(([^)]*)\)\s*$/.exec(fullType)?.[1] ?? "";
    return original(
      name,
      {
        colType,
        length,
        nullable: cellText(r[3]) === "YES",
        primaryKey: primaryKey.includes(name),
        autoIncrement: false,
        defaultValue: cellText(r[4]),
      },
      { fullType, collation, keyPosition: primaryKey.indexOf(name) },
    );
  });
}

const STRING_TYPES = new Set(["CHAR", "VARCHAR", "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT", "ENUM", "SET", "JSON"]);
const QUOTED_DEFAULT_TYPES = new Set([
  ...STRING_TYPES, "DATE", "DATETIME", "TIMESTAMP", "TIME", "YEAR", "BINARY", "VARBINARY", "BLOB", "TINYBLOB", "MEDIUMBLOB", "LONGBLOB",
]);
const NUMERIC_TYPES = new Set([
  "INT", "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "MEDIUMINT", "DECIMAL", "NUMERIC", "FLOAT", "DOUBLE", "REAL", "DOUBLE PRECISION", "DEC", "FIXED",
]);

export function isStringType(colType: string): boolean {
  return STRING_TYPES.has(colType);
}

export function isNumericType(colType: string): boolean {
  return NUMERIC_TYPES.has(colType);
}

// The two ways the catalogue reports a default. MySQL, and MariaDB before
// 10.2.7, give a text default without its quotes and (MySQL 8) mark an
// expression default with DEFAULT_GENERATED in EXTRA. Later MariaDB gives
// every default as SQL: literals quoted, expressions bare, and the text NULL
// for DEFAULT NULL; it never sets DEFAULT_GENERATED.
export type MysqlServer = "mysql" | "mariadb";

export function mysqlServerOf(version: string): MysqlServer {
  if (!/MariaDB/i.test(version)) return "mysql";
  const m = /^(\d+)\.(\d+)\.(\d+)/.exec(version);
  if (!m) return "mariadb";
  const [major, minor, patch] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const quotes = major > 10 || (major === 10 && (minor > 2 || (minor === 2 && patch >= 7)));
  return quotes ? "mariadb" : "mysql";
}

// The form holds a default as the SQL written after DEFAULT; this turns the
// catalogue's COLUMN_DEFAULT into that.
export function mysqlDefault(server: MysqlServer, raw: unknown, extra: string, columnType: string): string {
  if (raw === null || raw === undefined) return "";
  const text = cellText(raw);
  if (server === "mariadb") {
    // DEFAULT NULL written back would make a column that is then set NOT
    // NULL fail ("Invalid default value"); no DEFAULT clause means the same
    // for a nullable column.
    return text === "NULL" ? "" : text;
  }
  const { colType } = parseColumnType(columnType);
  // CURRENT_TIMESTAMP stands bare only as the default of these two types.
  const now =
    (colType === "TIMESTAMP" || colType === "DATETIME") &&
    /^(current_timestamp|now|localtimestamp|localtime)(\(\d*\))?$/i.test(text);
  // An expression default is shown without the parentheses that MySQL
  // requires around it when it is written; a second pair does no harm.
  if (/DEFAULT_GENERATED/i.test(extra)) return now ? text : `(${text})`;
  if (now || !QUOTED_DEFAULT_TYPES.has(colType)) return text;
  return textLiteral("mysql", text);
}

export interface MysqlColumnsRead {
  server: MysqlServer;
  // Column name to GENERATION_EXPRESSION; empty when that read failed.
  generation: ReadonlyMap<string, string>;
  // The columns of the PRIMARY index in key order.
  primaryKey: readonly string[];
  // The text of SHOW CREATE TABLE; empty when that read failed.
  createTable: string;
  // The server runs with NO_BACKSLASH_ESCAPES.
  noBackslashEscapes?: boolean;
}

export function mysqlColumns(rows: readonly unknown[][], read: MysqlColumnsRead): DesignerColumn[] {
  const clauses = columnClauses(read.createTable);
  return rows.map((r) => {
    const name = cellText(r[0]);
    const written = clauses.get(name);
    const fullType = r[1] === null || r[1] === undefined ? "varchar" : cellText(r[1]);
    const { colType, length } = parseColumnType(fullType);
    const extra = cellText(r[5]);
    // The written form first: MySQL 8's catalogue escapes the quotes.
    const generation = written?.generated ?? read.generation.get(name) ?? "";
    const onUpdate = /on update\s+(\S.*?)(?:\s+(?:VIRTUAL|STORED|INVISIBLE)\b.*)?$/i.exec(extra)?.[1] ?? "";
    const generated = /\b(VIRTUAL|STORED|PERSISTENT) GENERATED\b/i.exec(extra);
    return original(
      name,
      {
        colType,
        length,
        nullable: cellText(r[2]) === "YES",
        primaryKey: read.primaryKey.includes(name),
        autoIncrement: extra.includes("auto_increment"),
        defaultValue: mysqlDefault(read.server, r[3], extra, fullType),
      },
      {
        fullType,
        charset: cellText(r[6]),
        collation: cellText(r[7]),
        commentSql: cellText(r[8]) === "" ? "" : plainTextLiteral("mysql", cellText(r[8]), !!read.noBackslashEscapes),
        onUpdate,
        generated: generated && generation !== "" ? { expression: generation, stored: !/VIRTUAL/i.test(generated[1]) } : null,
        invisible: /\bINVISIBLE\b/i.test(extra),
        checks: written?.checks ?? [],
        keyPosition: read.primaryKey.indexOf(name),
      },
    );
  });
}

export function mysqlIndexes(rows: readonly unknown[][]): LoadedIndex[] {
  return rows.map((r) => ({
    name: cellText(r[0]),
    columns: cellText(r[1]),
    unique: r[2] === 0 || r[2] === "0",
    indexType: cellText(r[3]),
    dropping: false,
  }));
}

export function mysqlForeignKeys(rows: readonly unknown[][]): LoadedForeignKey[] {
  return rows.map((r) => ({
    name: cellText(r[0]),
    column: cellText(r[1]),
    refTable: cellText(r[2]),
    refColumn: cellText(r[3]),
    onUpdate: r[4] === null || r[4] === undefined ? "RESTRICT" : cellText(r[4]),
    onDelete: r[5] === null || r[5] === undefined ? "RESTRICT" : cellText(r[5]),
    dropping: false,
  }));
}

// ---- Changes the user makes ----

export function newColumn(): DesignerColumn {
  return {
    _key: uuidv4(),
    _status: "new",
    _origName: "",
    name: "new_column",
    colType: "VARCHAR",
    length: "255",
    nullable: true,
    primaryKey: false,
    autoIncrement: false,
    defaultValue: "",
  };
}

export type ColumnField = "name" | "colType" | "length" | "nullable" | "primaryKey" | "autoIncrement" | "defaultValue";

export function changeColumn<F extends ColumnField>(
  columns: readonly DesignerColumn[],
  key: string,
  field: F,
  value: DesignerColumn[F],
): DesignerColumn[] {
  return columns.map((c) =>
    c._key === key ? { ...c, [field]: value, _status: c._status === "new" ? "new" : "modified" } : c,
  );
}

export function deleteColumn(columns: readonly DesignerColumn[], key: string): DesignerColumn[] {
  return columns.flatMap((c) => (c._key !== key ? [c] : c._status === "new" ? [] : [{ ...c, _status: "deleted" as const }]));
}

export function restoreColumn(columns: readonly DesignerColumn[], key: string): DesignerColumn[] {
  return columns.map((c) => (c._key === key ? { ...c, _status: "original" as const, name: c._origName } : c));
}

export function markDropping<T extends { name: string; dropping: boolean }>(list: readonly T[], name: string, dropping: boolean): T[] {
  return list.map((e) => (e.name === name ? { ...e, dropping } : e));
}

export function newIndexCard(): NewIndex {
  return { _key: uuidv4(), name: "", columns: [], unique: false, fulltext: false };
}

export function toggleIndexColumn(index: NewIndex, column: string): NewIndex {
  const columns = index.columns.includes(column) ? index.columns.filter((c) => c !== column) : [...index.columns, column];
  return { ...index, columns };
}

export function newForeignKeyCard(): NewForeignKey {
  return { _key: uuidv4(), name: "", column: "", refTable: "", refColumn: "", onUpdate: "RESTRICT", onDelete: "RESTRICT" };
}

export interface ChangeCounts {
  columns: number;
  indexes: number;
  foreignKeys: number;
  total: number;
}

export function changeCounts(l: DesignerLists): ChangeCounts {
  const columns = l.columns.filter((c) => c._status !== "original").length;
  const indexes = l.indexes.filter((i) => i.dropping).length + l.newIndexes.length;
  const foreignKeys = l.foreignKeys.filter((f) => f.dropping).length + l.newForeignKeys.length;
  return { columns, indexes, foreignKeys, total: columns + indexes + foreignKeys };
}

export function pendingText(n: number): string {
  return n === 0 ? "No changes" : `${n} change${n > 1 ? "s" : ""} pending`;
}
