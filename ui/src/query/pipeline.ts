import { makeRowId, stripComments } from "../sql/builders";
import type { QueryResult } from "../model/types";

// The rules between pressing Run and seeing rows: which text is sent, the
// safety limit and its pages, the total count, the row-id column and the
// editable table. Pure functions of their arguments.

export const ROW_ID_ALIAS = "__dovra_ctid__";
export const TABLE_OID_ALIAS = "__dovra_tableoid__";
export const TOTAL_ALIAS = "__dovra_total__";
export const COUNT_SUB_ALIAS = "__dovra_count_sub__";

const wordRe = (word: string, flags = "") => new RegExp(`(?<![A-Za-z0-9_])${word}(?![A-Za-z0-9_])`, flags);

// Comments replaced by a space, trimmed, lower-cased.
function testCopy(text: string): string {
  return stripComments(text).trim().toLowerCase();
}

// The closing ";" goes even when comments follow it, so what is appended
// stays part of the statement.
function withoutTrailingSemicolon(text: string): string {
  return text
    .trim()
    .replace(/;((?:\s|--[^\n]*|\/\*[\s\S]*?\*\/)*)$/, "$1")
    .trimEnd();
}

// A LIMIT would change what these texts do: a WITH that changes data, a
// SELECT that fills a table or variables, a locking read (MySQL refuses a
// LIMIT after FOR UPDATE). Such texts are sent as written.
function changesDataOrLocks(copy: string): boolean {
  if (copy.startsWith("with") && /(?<![a-z0-9_])(insert|update|delete|merge)(?![a-z0-9_])/.test(copy)) return true;
  if (wordRe("into").test(copy)) return true;
  if (/(?<![a-z0-9_])for\s+(no\s+key\s+)?update(?![a-z0-9_])/.test(copy)) return true;
  if (/(?<![a-z0-9_])for\s+(key\s+)?share(?![a-z0-9_])/.test(copy)) return true;
  if (/(?<![a-z0-9_])lock\s+in\s+share\s+mode(?![a-z0-9_])/.test(copy)) return true;
  return false;
}

// Whether a ";" outside quotes and comments is followed by more than blanks
// and comments: a script of several statements. SQLite runs every statement
// of such a text, so a LIMIT would land on the last one (a DELETE among
// them), and a page change or a save's rerun would run them all again.
export function holdsSeveralStatements(text: string): boolean {
  const n = text.length;
  let i = 0;
  let ended = false;
  while (i < n) {
    const c = text[i];
    if (c === "-" && text[i + 1] === "-") {
      const e = text.indexOf("\n", i);
      i = e < 0 ? n : e;
    } else if (c === "/" && text[i + 1] === "*") {
      const e = text.indexOf("*/", i + 2);
      i = e < 0 ? n : e + 2;
    } else if (/\s/.test(c)) {
      i++;
    } else if (ended) {
      return true;
    } else if (c === ";") {
      ended = true;
      i++;
    } else if (c === "'" || c === '"' || c === "`") {
      let j = i + 1;
      while (j < n && !(text[j] === c && text[j + 1] !== c)) j += text[j] === c ? 2 : 1;
      i = j + 1;
    } else i++;
  }
  return false;
}

// Whether a text gets the safety limit, its pages and a total count.
export function qualifiesForLimit(text: string): boolean {
  const copy = testCopy(text);
  if (!copy.startsWith("select") && !copy.startsWith("with")) return false;
  if (holdsSeveralStatements(text)) return false;
  if (wordRe("limit").test(copy)) return false;
  // A text that bounds itself another way: PostgreSQL refuses a LIMIT after
  // FETCH FIRST, and a page's OFFSET after one of the text's own.
  if (/(?<![a-z0-9_])fetch\s+(first|next)(?![a-z0-9_])/.test(copy) || wordRe("offset").test(copy)) return false;
  return !changesDataOrLocks(copy);
}

// What is appended starts on its own line, so a trailing line comment in the
// user's text cannot swallow it.
export function applySafetyLimit(text: string, n: number | null | undefined): string {
  if (!n || !(n > 0)) return text;
  if (!qualifiesForLimit(text)) return text;
  return `${withoutTrailingSemicolon(text)}\nLIMIT ${n}`;
}

export function pageQueryText(text: string, n: number, offset: number): string {
  return `${withoutTrailingSemicolon(text)}\nLIMIT ${n} OFFSET ${offset}`;
}

export function countQueryText(text: string): string {
  return `SELECT COUNT(*) AS ${TOTAL_ALIAS} FROM (${withoutTrailingSemicolon(text)}\n) AS ${COUNT_SUB_ALIAS}`;
}

// The one table a plain SELECT reads, lower-cased, or null.
export function singleTableOf(text: string): string | null {
  const copy = withoutTrailingSemicolon(stripComments(text)).toLowerCase();
  if (!copy.startsWith("select") || holdsSeveralStatements(text)) return null;
  // A SELECT ... INTO fills a new table (the row-id columns would become
  // columns of it) and shows no rows of the one it reads.
  for (const w of ["join", "distinct", "union", "having", "into"]) if (wordRe(w).test(copy)) return null;
  if (/(?<![a-z0-9_])group\s+by(?![a-z0-9_])/.test(copy)) return null;
  if ((copy.match(wordRe("select", "g")) ?? []).length > 1) return null;
  const m = /(?<![a-z0-9_])from\s+([^\s,;()]+)/.exec(copy);
  if (!m) return null;
  if (/^\s*,/.test(copy.slice(m.index + m[0].length))) return null;
  let name = m[1].slice(m[1].lastIndexOf(".") + 1);
  if (name.startsWith('"') || name.startsWith("`")) name = name.slice(1);
  if (name.endsWith('"') || name.endsWith("`")) name = name.slice(0, -1);
  return name || null;
}

// Index just after the first word select outside comments, or -1.
function afterFirstSelect(text: string): number {
  let i = 0;
  const n = text.length;
  while (i < n) {
    if (text.startsWith("--", i)) {
      const e = text.indexOf("\n", i);
      i = e < 0 ? n : e;
    } else if (text.startsWith("/*", i)) {
      const e = text.indexOf("*/", i + 2);
      i = e < 0 ? n : e + 2;
    } else if (/[A-Za-z0-9_]/.test(text[i])) {
      let j = i + 1;
      while (j < n && /[A-Za-z0-9_]/.test(text[j])) j++;
      if (text.slice(i, j).toLowerCase() === "select") return j;
      i = j;
    } else i++;
  }
  return -1;
}

// The row id (position and physical table) as the first hidden columns.
export function addRowIdColumn(text: string): string {
  const at = afterFirstSelect(text);
  if (at < 0) return text;
  return `${text.slice(0, at)} ctid::text AS "${ROW_ID_ALIAS}", tableoid::text AS "${TABLE_OID_ALIAS}",${text.slice(at)}`;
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

export const schemaHas = (schema: Schema, name: string) => schemaName(schema, name) !== undefined;

function schemaName(schema: Schema, name: string): string | undefined {
  const lower = name.toLowerCase();
  for (const k of schema.keys()) if (k.toLowerCase() === lower) return k;
  return undefined;
}

// The table every shown row comes from, when the result can be edited.
// Two columns of one name cannot be told apart by a statement: read-only.
export function editableTableFor(
  dbType: string,
  lastRunText: string,
  result: QueryResult | null,
  schema: Schema,
): string | null {
  if (!result || !lastRunText) return null;
  if (new Set(result.columns).size !== result.columns.length) return null;
  if (dbType === "mongodb") {
    const coll = specCollection(lastRunText);
    if (!coll || !result.columns.includes("_id")) return null;
    return schemaName(schema, coll) ?? coll;
  }
  const table = singleTableOf(lastRunText);
  if (!table) return null;
  const name = schemaName(schema, table);
  if (name === undefined) return null;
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
