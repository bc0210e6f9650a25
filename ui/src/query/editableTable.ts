import type { QueryResult } from "../model/types";
import { listedTableRef, quoteIdent, tableRef } from "../sql/builders";
import { type NamePart, postgresName } from "../sql/lexer";
import { singleTableOf, sqlFacts } from "./sqlFacts";

// Which table of the tab's database a result edits, and which PostgreSQL
// reads get the row-id columns: only where every shown row is a row of one
// table without doubt.

export type Schema = ReadonlyMap<string, readonly string[]>;
// Table name to its `table_type` from the catalogue ("BASE TABLE", "VIEW" ...).
export type TableTypes = ReadonlyMap<string, string | undefined>;

// The schema's name for a name as written. An exact match wins; on
// PostgreSQL a bare name is matched in its lower-case form (Users reads
// users) and a quoted one only as written. Failing that, the one name equal
// ignoring letter case (on PostgreSQL the one the case fixer writes in);
// several are a doubt.
function schemaName(schema: Schema, part: NamePart, dbType: string): string | null {
  const lower = part.name.toLowerCase();
  const pg = dbType === "postgresql";
  const exact = pg && !part.quoted ? lower : part.name;
  if (schema.has(exact)) return exact;
  if (pg && part.quoted) return null;
  const found = [...schema.keys()].filter((k) => k.toLowerCase() === lower);
  return found.length === 1 ? found[0] : null;
}

// Whether the parts before the table name lead to the tab's database (on
// PostgreSQL: its public schema, whose tables the schema lists). A name in
// any other database or schema is never taken for the same name here.
function qualifierIsHome(dbType: string, qualifier: readonly NamePart[], database: string): boolean {
  if (qualifier.length === 0) return true;
  if (dbType === "postgresql") {
    if (qualifier.length > 2 || postgresName(qualifier[qualifier.length - 1]) !== "public") return false;
    return qualifier.length === 1 || postgresName(qualifier[0]) === database;
  }
  if (qualifier.length > 1) return false;
  if (dbType === "mysql") return qualifier[0].name === database;
  // SQLite's own file is "main" whatever the tab calls it.
  if (dbType === "sqlite" || dbType === "csv") return ["main", database.toLowerCase()].includes(qualifier[0].name.toLowerCase());
  return false;
}

const isView = (type: string | undefined) => !!type && /view/i.test(type);

// The table of the tab's database that a SQL text reads alone, as the
// schema names it, or null. A view is never a table to edit.
export function tableOfText(
  dbType: string,
  text: string,
  schema: Schema,
  tableTypes: TableTypes,
  database: string,
): string | null {
  const parts = singleTableOf(text, dbType);
  if (!parts || !qualifierIsHome(dbType, parts.slice(0, -1), database)) return null;
  const name = schemaName(schema, parts[parts.length - 1], dbType);
  if (name === null || isView(tableTypes.get(name))) return null;
  return name;
}

// Whether a PostgreSQL read gets the row-id columns: a plain read of a base
// table of the tab's database. Views, foreign tables and functions have no
// row position; the columns would make the statement fail.
export function rowIdTableOf(text: string, schema: Schema, tableTypes: TableTypes, database: string): string | null {
  const name = tableOfText("postgresql", text, schema, tableTypes, database);
  const type = name === null ? undefined : tableTypes.get(name);
  return name !== null && (type === undefined || /^(base table|local temporary)$/i.test(type)) ? name : null;
}

export interface EditableInput {
  dbType: string;
  // The text of the shown result as the user ran it.
  text: string;
  result: QueryResult | null;
  // Tables of the tab's database with their loaded columns.
  schema: Schema;
  tableTypes?: TableTypes;
  // The tab's database now, and the one the shown rows were read from.
  database: string;
  resultDatabase: string | null;
}

const NO_TYPES: TableTypes = new Map();

// The table every shown row comes from, when the result can be edited:
// saves go to this table of the tab's database. Rows read from another
// database (the tab changed since, or the text names another database or
// schema) are read-only, as are two columns of one name (a statement cannot
// tell them apart) and a column the table does not have.
export function editableTableFor(input: EditableInput): string | null {
  const { dbType, text, result, schema, database } = input;
  if (!result || !text || input.resultDatabase !== database) return null;
  if (new Set(result.columns).size !== result.columns.length) return null;
  if (dbType === "mongodb") {
    const coll = specCollection(text);
    if (!coll || !result.columns.includes("_id")) return null;
    return schemaName(schema, { name: coll, quoted: false }, dbType) ?? coll;
  }
  const name = tableOfText(dbType, text, schema, input.tableTypes ?? NO_TYPES, database);
  if (name === null || !sqlFacts(text, dbType).plainItems) return null;
  const cols = schema.get(name) ?? [];
  if (cols.length > 0) {
    const known = new Set(cols.map((c) => c.toLowerCase()));
    if (!result.columns.every((c) => known.has(c.toLowerCase()))) return null;
  }
  return name;
}

// The table as a save of an editable result names it: as the statement
// named it. A bare name reaches what the read reached; a name written with
// its schema or database keeps it, since a bare one could resolve to another
// table of that name first (PostgreSQL's search_path, SQLite's temp schema).
export function editRefFor(dbType: string, text: string, database: string, table: string): string {
  const qualifier = (singleTableOf(text, dbType) ?? []).slice(0, -1);
  if (qualifier.length === 0 || dbType === "mysql") return tableRef(dbType, database, table);
  if (dbType === "postgresql") return listedTableRef(dbType, database, table);
  return `${quoteIdent(dbType, qualifier[qualifier.length - 1].name)}.${quoteIdent(dbType, table)}`;
}

// The collection a Mongo find spec names, or null.
export function specCollection(text: string): string | null {
  try {
    const v: unknown = JSON.parse(text);
    if (v && typeof v === "object" && !Array.isArray(v)) {
      const c = (v as Record<string, unknown>).collection;
      if (typeof c === "string") return c;
    }
  } catch {
    // not a spec
  }
  return null;
}
