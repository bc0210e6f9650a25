import { toJson as jsonText } from "../text/json";
import { tokenize } from "./lexer";

// SQL text the page writes itself: identifiers, literals and the statements
// that save a grid's edits. Only "mysql" changes the form; every other engine
// (and a missing one) takes the double-quote form.

export type Row = Readonly<Record<string, unknown>>;
// Insertion-ordered: the key is the row index, a colon and the column name.
export type PendingEdits = ReadonlyMap<string, string | null>;

const isMysql = (engine: string | undefined | null) => engine === "mysql";

export function quoteIdent(engine: string | undefined | null, name: string): string {
  const q = isMysql(engine) ? "`" : '"';
  return q + name.split(q).join(q + q) + q;
}

export function tableRef(engine: string | undefined | null, database: string, table: string): string {
  return isMysql(engine) ? `${quoteIdent(engine, database)}.${quoteIdent(engine, table)}` : quoteIdent(engine, table);
}

// The schema the structure tree lists PostgreSQL tables from.
export const LISTED_SCHEMA = "public";

// A table the page listed itself (the structure tree, a table tab, the
// designer). On PostgreSQL it carries its schema: a bare name resolves
// through search_path ("$user", public) and can reach another schema's table
// of the same name. A query's own result keeps the name as its text gave it.
export function listedTableRef(engine: string | undefined | null, database: string, table: string): string {
  if (engine !== "postgresql") return tableRef(engine, database, table);
  return `${quoteIdent(engine, LISTED_SCHEMA)}.${quoteIdent(engine, table)}`;
}

// On MySQL a backslash in '…' is an escape or itself depending on the
// server's sql_mode (NO_BACKSLASH_ESCAPES): a text that holds one is written
// as its UTF-8 bytes in hex with the connection's character set named, which
// every mode reads alike and which compares and converts like a quoted text.
export function textLiteral(engine: string | undefined | null, text: string): string {
  if (isMysql(engine) && text.includes("\\")) return `_utf8mb4 X'${utf8Hex(text)}'`;
  return `'${text.split("'").join("''")}'`;
}

// A plain '…' literal, for the few places where MySQL takes no other form
// (a COMMENT clause): its backslashes are written for the sql_mode the
// server runs in, which the caller read from it.
export function plainTextLiteral(engine: string | undefined | null, text: string, noBackslashEscapes: boolean): string {
  const body = isMysql(engine) && !noBackslashEscapes ? text.split("\\").join("\\\\") : text;
  return `'${body.split("'").join("''")}'`;
}

function utf8Hex(text: string): string {
  let out = "";
  for (const b of new TextEncoder().encode(text)) out += b.toString(16).toUpperCase().padStart(2, "0");
  return out;
}

export function sqlLiteral(engine: string | undefined | null, value?: unknown): string {
  if (value === null || value === undefined) return "NULL";
  // A big integer keeps every digit: a rounded key could match another row.
  if (typeof value === "bigint") return value.toString();
  if (typeof value === "number") return Number.isFinite(value) ? String(value) : "NULL";
  if (typeof value === "boolean") {
    // PostgreSQL refuses boolean = 1; the other engines store booleans as 1/0.
    if (engine === "postgresql") return value ? "TRUE" : "FALSE";
    return value ? "1" : "0";
  }
  if (typeof value === "object") return textLiteral(engine, jsonText(value));
  return textLiteral(engine, String(value));
}

// The MySQL and SQLite column types whose values reach the page as "0x" and
// their bytes in hex. SQLite reads a declared type holding BLOB as binary.
const MYSQL_BINARY = new Set(["binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob"]);
const HEX_BYTES = /^0x((?:[0-9A-Fa-f]{2})*)$/;

function isBinaryColumn(engine: string | undefined | null, type: string): boolean {
  if (isMysql(engine)) return MYSQL_BINARY.has(type);
  return (engine === "sqlite" || engine === "csv") && type.includes("blob");
}

function isJsonColumn(engine: string | undefined | null, type: string): boolean {
  if (isMysql(engine)) return type === "json";
  return engine === "postgresql" && (type === "json" || type === "jsonb");
}

// A loaded value written so that it loads back into a column of the given
// catalogue type as the same value of the same type. Binary bytes go as
// X'…' ('0x…' would store those characters as text); a JSON column's value
// as its JSON text, so a JSON string stays a string and a number or boolean
// is not offered to the column as an integer. PostgreSQL's bytea text
// ("\x…") loads back as it is. Without a type the plain literal is written.
export function columnLiteral(engine: string | undefined | null, dataType: string | undefined | null, value?: unknown): string {
  if (value === null || value === undefined) return "NULL";
  const type = (dataType ?? "").toLowerCase();
  if (isJsonColumn(engine, type)) return textLiteral(engine, jsonText(value));
  const hex = typeof value === "string" && isBinaryColumn(engine, type) ? HEX_BYTES.exec(value) : null;
  if (hex) return `X'${hex[1]}'`;
  return sqlLiteral(engine, value);
}

// A PostgreSQL row id names the row's position and its physical table: a
// position repeats in every partition or child table, so both are matched.
// The text is the ctid, optionally followed by "@" and the table's oid.
export function makeRowId(ctid: string, tableoid?: string | null): string {
  return tableoid ? `${ctid}@${tableoid}` : ctid;
}

function rowIdCondition(engine: string | undefined | null, rowId: string): string {
  const at = rowId.lastIndexOf("@");
  const oid = at >= 0 ? rowId.slice(at + 1) : "";
  if (at > 0 && /^\d+$/.test(oid)) {
    return `ctid = ${textLiteral(engine, rowId.slice(0, at))} AND tableoid = ${oid}`;
  }
  return `ctid = ${textLiteral(engine, rowId)}`;
}

export function splitEditKey(key: string): { row: number; column: string } {
  const i = key.indexOf(":");
  return { row: Number(key.slice(0, i)), column: key.slice(i + 1) };
}

// Edits grouped by row in the order of each row's first edit, columns in the
// order of their first edit.
export function groupEdits(edits: PendingEdits): Map<number, Map<string, string | null>> {
  const byRow = new Map<number, Map<string, string | null>>();
  for (const [key, value] of edits) {
    const { row, column } = splitEditKey(key);
    let cols = byRow.get(row);
    if (!cols) byRow.set(row, (cols = new Map()));
    cols.set(column, value);
  }
  return byRow;
}

export function rowCondition(
  engine: string | undefined | null,
  columns: readonly string[],
  row: Row | undefined,
  primaryKeys?: readonly string[] | null,
): string {
  const hasKeys = !!primaryKeys && primaryKeys.length > 0;
  const keys = hasKeys ? primaryKeys! : columns;
  const parts: string[] = [];
  for (const col of keys) {
    const v = row?.[col];
    if (v === null || v === undefined) {
      if (isMysql(engine) && !hasKeys) continue;
      parts.push(`${quoteIdent(engine, col)} IS NULL`);
    } else {
      parts.push(`${quoteIdent(engine, col)} = ${sqlLiteral(engine, v)}`);
    }
  }
  return parts.join(" AND ");
}

// A row that nothing identifies (MySQL, no key known, every value NULL; or
// an index with no loaded row, whose every column would read IS NULL) gets a
// condition that matches no row, so a save changes nothing rather than every
// row of the table.
function whereOf(
  engine: string | undefined | null,
  columns: readonly string[],
  row: Row | undefined,
  rowId: string | undefined,
  primaryKeys?: readonly string[] | null,
): { where: string; limit: string } {
  if (rowId) return { where: rowIdCondition(engine, rowId), limit: "" };
  const cond = row ? rowCondition(engine, columns, row, primaryKeys) : "";
  return { where: cond || "1 = 0", limit: isMysql(engine) ? " LIMIT 1" : "" };
}

// Pending-edit keys whose value is the column's default expression (as the
// catalogue gives it) rather than a typed text.
export type DefaultKeys = ReadonlySet<string> | null | undefined;

// The default itself, never its text as a value: PostgreSQL and MySQL take
// the keyword; SQLite has none in UPDATE, so the expression goes in as SQL.
function defaultAssignment(engine: string | undefined | null, expression: string | null): string {
  if (engine === "postgresql" || isMysql(engine)) return "DEFAULT";
  return expression === null || expression.trim() === "" ? "NULL" : expression;
}

export function buildUpdates(
  engine: string | undefined | null,
  database: string,
  table: string,
  columns: readonly string[],
  rows: readonly (Row | undefined)[],
  edits: PendingEdits,
  rowIds?: readonly (string | null | undefined)[] | null,
  primaryKeys?: readonly string[] | null,
  // Edit keys set to the column's default; their value is the default's
  // expression as the catalogue gives it.
  defaults?: ReadonlySet<string> | null,
  // The table as the statement names it (listedTableRef for a listed table).
  ref = tableRef(engine, database, table),
): string[] {
  const out: string[] = [];
  for (const [index, cols] of groupEdits(edits)) {
    const value = (c: string, v: string | null) =>
      defaults?.has(`${index}:${c}`) ? defaultAssignment(engine, v) : sqlLiteral(engine, v);
    const sets = [...cols].map(([c, v]) => `${quoteIdent(engine, c)} = ${value(c, v)}`).join(", ");
    const { where, limit } = whereOf(engine, columns, rows[index], rowIds?.[index] ?? undefined, primaryKeys);
    out.push(`UPDATE ${ref} SET ${sets} WHERE ${where}${limit}`);
  }
  return out;
}

export function buildDeletes(
  engine: string | undefined | null,
  database: string,
  table: string,
  columns: readonly string[],
  rows: readonly (Row | undefined)[],
  indexes: readonly number[],
  rowIds?: readonly (string | null | undefined)[] | null,
  primaryKeys?: readonly string[] | null,
  ref = tableRef(engine, database, table),
): string[] {
  return indexes.map((index) => {
    const { where, limit } = whereOf(engine, columns, rows[index], rowIds?.[index] ?? undefined, primaryKeys);
    return `DELETE FROM ${ref} WHERE ${where}${limit}`;
  });
}

export function buildInserts(
  engine: string | undefined | null,
  database: string,
  table: string,
  edits: PendingEdits,
  newRowIndexes: readonly number[],
  defaults?: DefaultKeys,
  ref = tableRef(engine, database, table),
): string[] {
  return newRowIndexes.map((index) => {
    const prefix = `${index}:`;
    const cols: string[] = [];
    const vals: string[] = [];
    for (const [key, value] of edits) {
      // The engine fills in a column left out of the INSERT with its default.
      if (!key.startsWith(prefix) || defaults?.has(key)) continue;
      cols.push(quoteIdent(engine, key.slice(prefix.length)));
      vals.push(sqlLiteral(engine, value));
    }
    if (cols.length === 0) {
      return isMysql(engine) ? `INSERT INTO ${ref} () VALUES ()` : `INSERT INTO ${ref} DEFAULT VALUES`;
    }
    return `INSERT INTO ${ref} (${cols.join(", ")}) VALUES (${vals.join(", ")})`;
  });
}

// Lays a statement out over lines: SET and WHERE start a line, AND and OR an
// indented one. Literals and quoted names are copied untouched.
export function formatPreviewSql(sql: string): string {
  let out = "";
  for (const t of tokenize(sql)) {
    const up = t.kind === "word" ? t.text.toUpperCase() : "";
    if (up === "SET" || up === "WHERE") out = out.trimEnd() + "\n";
    else if (up === "AND" || up === "OR") out = out.trimEnd() + "\n  ";
    out += t.text;
  }
  return out;
}

export function mongoUpdatePreview(collection: string, rows: readonly (Row | undefined)[], edits: PendingEdits): string[] {
  const out: string[] = [];
  for (const [index, cols] of groupEdits(edits)) {
    const set: Record<string, string | null> = {};
    for (const [c, v] of cols) set[c] = v;
    const setText = jsonText(set, 2).split("\n").join("\n  ");
    out.push(
      [`db.${collection}.updateOne(`, `  { _id: ${jsonText(rows[index]?._id)} },`, `  { $set: ${setText} }`, ");"].join(
        "\n",
      ),
    );
  }
  return out;
}

const REDIS_VERBS: Record<string, string> = {
  hash: "HSET",
  list: "RPUSH (after DEL)",
  set: "SADD (after DEL)",
  zset: "ZADD (after DEL)",
};

export function redisEditPreview(rows: readonly (Row | undefined)[], edits: PendingEdits): string[] {
  const out: string[] = [];
  for (const [index, cols] of groupEdits(edits)) {
    const row = rows[index];
    const key = row?.key === null || row?.key === undefined ? "" : String(row.key);
    const type = row?.type === null || row?.type === undefined ? "string" : String(row.type);
    const lines: string[] = [];
    if (cols.has("ttl")) {
      const ttl = cols.get("ttl");
      lines.push(ttl === null || ttl === undefined || ttl === "null" || ttl === "-1" ? `PERSIST ${key}` : `EXPIRE ${key} ${ttl}`);
    }
    if (cols.has("value")) {
      lines.push(`${REDIS_VERBS[type] ?? "SET"} ${key} ${cols.get("value") ?? ""}`);
    }
    out.push(lines.join("\n"));
  }
  return out;
}

