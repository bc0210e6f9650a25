import { makeRowId } from "../sql/builders";
import {
  codeTokens,
  isKeywordAt,
  isPunct,
  isWord,
  nameOf,
  severalStatements,
  type Token,
  withoutTrailingSemicolon,
} from "../sql/lexer";
import type { QueryResult } from "../model/types";

// The rules between pressing Run and seeing rows: which text is sent, the
// safety limit and its pages, the total count, the row-id column and the
// editable table. Pure functions of their arguments; the text is read
// through the SQL lexer of the connection's engine.

export const ROW_ID_ALIAS = "__dovra_ctid__";
export const TABLE_OID_ALIAS = "__dovra_tableoid__";
export const TOTAL_ALIAS = "__dovra_total__";
export const COUNT_SUB_ALIAS = "__dovra_count_sub__";

// Whether the words stand in a row at i, the first one as a keyword.
function wordsAt(t: readonly Token[], i: number, ...words: string[]): boolean {
  if (!isKeywordAt(t, i, words[0])) return false;
  return words.every((w, k) => isWord(t[i + k], w));
}

// A LIMIT would change what these texts do: a WITH that changes data, a
// SELECT that fills a table or variables, a locking read (MySQL refuses a
// LIMIT after FOR UPDATE). Such texts are sent as written.
function changesDataOrLocks(t: readonly Token[]): boolean {
  const isWith = isWord(t[0], "with");
  for (let i = 0; i < t.length; i++) {
    if (isWith && isKeywordAt(t, i, "insert", "update", "delete", "merge")) return true;
    if (isKeywordAt(t, i, "into")) return true;
    if (wordsAt(t, i, "for", "update") || wordsAt(t, i, "for", "no", "key", "update")) return true;
    if (wordsAt(t, i, "for", "share") || wordsAt(t, i, "for", "key", "share")) return true;
    if (wordsAt(t, i, "lock", "in", "share", "mode")) return true;
  }
  return false;
}

// OFFSET stands alone as a clause only on PostgreSQL (and the engines that
// follow the standard); MySQL and SQLite take it after a LIMIT alone, and
// there offset may name a column.
const offsetIsClause = (engine: string) => engine !== "mysql" && engine !== "sqlite" && engine !== "csv";

// Whether a text gets the safety limit, its pages and a total count: one
// SELECT or WITH that bounds itself in no way (LIMIT, FETCH FIRST, its own
// OFFSET) and changes nothing. A script of several statements does not
// qualify: SQLite runs them all, so a LIMIT would land on the last one and a
// page change would run them all again.
export function qualifiesForLimit(text: string, engine: string): boolean {
  const t = codeTokens(text, engine);
  if (!isWord(t[0], "select", "with")) return false;
  if (severalStatements(t)) return false;
  for (let i = 0; i < t.length; i++) {
    if (isKeywordAt(t, i, "limit")) return false;
    if (isKeywordAt(t, i, "fetch") && isWord(t[i + 1], "first", "next")) return false;
    if (offsetIsClause(engine) && isKeywordAt(t, i, "offset")) return false;
  }
  return !changesDataOrLocks(t);
}

// What is appended starts on its own line, so a trailing line comment in the
// user's text cannot swallow it.
export function applySafetyLimit(text: string, n: number | null | undefined, engine: string): string {
  if (!n || !(n > 0)) return text;
  if (!qualifiesForLimit(text, engine)) return text;
  return `${withoutTrailingSemicolon(text, engine)}\nLIMIT ${n}`;
}

export function pageQueryText(text: string, n: number, offset: number, engine: string): string {
  return `${withoutTrailingSemicolon(text, engine)}\nLIMIT ${n} OFFSET ${offset}`;
}

export function countQueryText(text: string, engine: string): string {
  return `SELECT COUNT(*) AS ${TOTAL_ALIAS} FROM (${withoutTrailingSemicolon(text, engine)}\n) AS ${COUNT_SUB_ALIAS}`;
}

// One part of a table reference as written: quoted parts keep their case.
export interface NamePart {
  name: string;
  quoted: boolean;
}

// Aggregates fold rows together: no shown row is a row of the table.
const AGGREGATES = new Set(
  (
    "count sum avg min max array_agg string_agg json_agg jsonb_agg json_object_agg jsonb_object_agg " +
    "json_arrayagg json_objectagg group_concat bool_and bool_or every bit_and bit_or bit_xor xmlagg " +
    "stddev stddev_pop stddev_samp std variance var_pop var_samp median mode percentile_cont " +
    "percentile_disc corr covar_pop covar_samp regr_slope regr_intercept regr_count regr_r2 " +
    "regr_avgx regr_avgy regr_sxx regr_syy regr_sxy total any_value"
  ).split(" "),
);

// Words that end the FROM list.
const AFTER_FROM = ["where", "group", "having", "window", "order", "limit", "offset", "fetch", "for", "lock"];

const nameAt = (t: readonly Token[], i: number): NamePart | null => (t[i] ? nameOf(t[i]) : null);

// A plain read of one table: the reference as written, and the token of its
// FROM. None for a join, several tables, DISTINCT, GROUP BY, HAVING, an
// aggregate, a set operation, a subquery, a function in FROM, SELECT INTO
// (the row-id columns would become columns of the new table) or a script.
function readSingleTable(text: string, engine: string): { parts: NamePart[]; from: number; t: Token[] } | null {
  const t = codeTokens(text, engine);
  if (isPunct(t[t.length - 1], ";")) t.pop();
  if (!isWord(t[0], "select") || t.some((x) => isPunct(x, ";"))) return null;
  let from = -1;
  let depth = 0;
  let selects = 0;
  for (let i = 0; i < t.length; i++) {
    if (isPunct(t[i], "(")) depth++;
    else if (isPunct(t[i], ")")) depth--;
    if (isKeywordAt(t, i, "select") && ++selects > 1) return null;
    if (isKeywordAt(t, i, "join", "distinct", "union", "intersect", "except", "having", "into", "natural", "lateral")) return null;
    if (isKeywordAt(t, i, "group") && isWord(t[i + 1], "by")) return null;
    if (t[i].kind === "word" && AGGREGATES.has(t[i].text.toLowerCase()) && isPunct(t[i + 1], "(") && !isPunct(t[i - 1], ".")) return null;
    if (from < 0 && depth === 0 && isKeywordAt(t, i, "from")) from = i;
  }
  if (from < 0) return null;
  let j = from + 1;
  if (isWord(t[j], "only") && nameAt(t, j + 1)) j++;
  const parts: NamePart[] = [];
  for (;;) {
    const part = nameAt(t, j);
    if (!part) return null;
    parts.push(part);
    if (!isPunct(t[j + 1], ".")) break;
    j += 2;
  }
  if (isPunct(t[j + 1], "(")) return null;
  for (let i = j + 1, d = 0; i < t.length; i++) {
    if (isPunct(t[i], "(")) d++;
    else if (isPunct(t[i], ")")) d--;
    else if (d === 0 && isKeywordAt(t, i, ...AFTER_FROM)) break;
    else if (d === 0 && isPunct(t[i], ",")) return null;
  }
  return { parts, from, t };
}

// The one table a plain SELECT reads, as written (database or schema parts
// first), or null.
export function singleTableOf(text: string, engine: string): NamePart[] | null {
  return readSingleTable(text, engine)?.parts ?? null;
}

// The row id (position and physical table) as the last columns of the
// select list, so ORDER BY 1 and the user's columns keep their positions.
export function addRowIdColumn(text: string, engine = "postgresql"): string {
  const read = readSingleTable(text, engine);
  if (!read) return text;
  const last = read.t[read.from - 1];
  const cols = `ctid::text AS "${ROW_ID_ALIAS}", tableoid::text AS "${TABLE_OID_ALIAS}"`;
  const emptyList = isWord(last, "select", "all") && read.from <= 2;
  return `${text.slice(0, last.end)}${emptyList ? " " : ", "}${cols}${text.slice(last.end)}`;
}

// Takes the hidden row-id columns out of a result; the row ids come back by
// row index.
export function takeRowIds(result: QueryResult): { result: QueryResult; rowIds: string[] | null } {
  const ci = result.columns.indexOf(ROW_ID_ALIAS);
  if (ci < 0) return { result, rowIds: null };
  const oi = result.columns.indexOf(TABLE_OID_ALIAS);
  const drop = new Set([ci, oi].filter((i) => i >= 0));
  const keep = (_: unknown, i: number) => !drop.has(i);
  const cellText = (v: unknown) => (v === null || v === undefined ? "" : String(v));
  const rowIds = result.rows.map((r) => {
    const ctid = cellText(r[ci]);
    return ctid ? makeRowId(ctid, oi >= 0 ? cellText(r[oi]) : null) : "";
  });
  return {
    result: { ...result, columns: result.columns.filter(keep), rows: result.rows.map((r) => r.filter(keep)) },
    rowIds,
  };
}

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
    const fold = (p: NamePart) => (p.quoted ? p.name : p.name.toLowerCase());
    if (qualifier.length > 2 || fold(qualifier[qualifier.length - 1]) !== "public") return false;
    return qualifier.length === 1 || fold(qualifier[0]) === database;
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
  if (name === null) return null;
  const cols = schema.get(name) ?? [];
  if (cols.length > 0) {
    const known = new Set(cols.map((c) => c.toLowerCase()));
    if (!result.columns.every((c) => known.has(c.toLowerCase()))) return null;
  }
  return name;
}

export function totalFromCount(result: QueryResult): number | null {
  const v = result.rows[0]?.[0];
  const n = typeof v === "bigint" ? Number(v) : typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : null;
}

// A command's failure arrives as its own text; a failure of the page itself
// is shown as "Error: " and its message.
export function errorText(e: unknown): string {
  if (e instanceof Error) return `Error: ${e.message}`;
  if (e === "Not connected") return "Error: Not connected";
  return String(e);
}

export function findDatabase(databases: readonly string[], name: string): string | undefined {
  const lower = name.toLowerCase();
  return databases.find((d) => d.toLowerCase() === lower);
}
