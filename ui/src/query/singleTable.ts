import { AGGREGATES } from "../sql/freeFunctions";
import { closingSemicolon, type NamePart, postgresName, type TokenList } from "../sql/lexer";
import { phrase, wordsAt } from "./phrases";

// Whether a SELECT reads one table, and shows its columns under their own
// names: what lets its rows be edited and get row ids.

// An aggregate call (it folds rows together: no shown row is a row of the
// table), bare, quoted ("count"(*)) or qualified (pg_catalog.max(id)).
function isAggregateCall(t: TokenList, i: number): boolean {
  if (!t.isPunct(i + 1, "(")) return false;
  const name = t.kind(i) === "word" || t.kind(i) === "quoted" ? t.nameOf(i) : null;
  return !!name && AGGREGATES.has(name.name.toLowerCase());
}

// Words that end the FROM list.
const AFTER_FROM = ["where", "group", "having", "window", "order", "limit", "offset", "fetch", "for", "lock"];

// Words that make a read more than a plain read of one table.
const NOT_SINGLE = phrase("join straight_join natural lateral distinct union intersect except having into");
const FOR_SYSTEM_TIME = phrase("for system_time");

// Words after a table that begin a clause, never its alias.
const NOT_ALIAS = [...AFTER_FROM, "partition", "tablesample", "on", "using", "with", "use", "force", "ignore", "indexed", "not"];

// An alias with a column list at i (t AS x(b, a), t x(b, a)): it names the
// table's columns anew by position, so a column shown as b may hold a's
// values. Such rows are not shown under the table's own names.
function aliasWithColumns(t: TokenList, i: number): boolean {
  const k = t.isWord(i, "as") ? i + 1 : i;
  if (!t.nameOf(k) || !t.isPunct(k + 1, "(")) return false;
  return k > i || !t.isWordIn(k, NOT_ALIAS);
}

export interface SingleTable {
  parts: NamePart[];
  // Index of FROM among the code tokens.
  from: number;
}

// A plain read of one table: the reference as written, and the token of its
// FROM. None for a join, several tables, DISTINCT, GROUP BY, HAVING, an
// aggregate, a set operation, a subquery, a function in FROM, SELECT INTO
// (the row-id columns would become columns of the new table), a read of a
// table's history (FOR SYSTEM_TIME: its rows are no rows of the table now)
// or a script.
export function readSingleTable(code: TokenList): SingleTable | null {
  const t = closingSemicolon(code) >= 0 ? code.slice(0, -1) : code;
  if (!t.isWord(0, "select")) return null;
  for (let i = 0; i < t.length; i++) if (t.isPunct(i, ";")) return null;
  let from = -1;
  let depth = 0;
  let selects = 0;
  for (let i = 0; i < t.length; i++) {
    if (t.isPunct(i, "(")) depth++;
    else if (t.isPunct(i, ")")) depth--;
    if (!t.isWordToken(i) && t.kind(i) !== "quoted") continue;
    if (t.isKeywordAt(i, "select") && ++selects > 1) return null;
    if (t.isKeywordIn(i, NOT_SINGLE)) return null;
    if (t.isKeywordAt(i, "group") && t.isWord(i + 1, "by")) return null;
    if (wordsAt(t, i, FOR_SYSTEM_TIME)) return null;
    if (isAggregateCall(t, i)) return null;
    if (from < 0 && depth === 0 && t.isKeywordAt(i, "from")) from = i;
  }
  if (from < 0) return null;
  let j = from + 1;
  if (t.isWord(j, "only") && t.nameOf(j + 1)) j++;
  const parts: NamePart[] = [];
  for (;;) {
    const part = t.nameOf(j);
    if (!part) return null;
    parts.push(part);
    if (!t.isPunct(j + 1, ".")) break;
    j += 2;
  }
  if (t.isPunct(j + 1, "(") || aliasWithColumns(t, j + 1)) return null;
  for (let i = j + 1, d = 0; i < t.length; i++) {
    if (t.isPunct(i, "(")) d++;
    else if (t.isPunct(i, ")")) d--;
    else if (d === 0 && t.isKeywordIn(i, AFTER_FROM)) break;
    else if (d === 0 && t.isPunct(i, ",")) return null;
  }
  return { parts, from };
}

// Select modifiers of MySQL that keep every row a row of the table.
const PLAIN_MODIFIERS = new Set(
  "all sql_no_cache sql_cache sql_calc_found_rows high_priority sql_small_result sql_big_result sql_buffer_result".split(" "),
);
// Words that read as a name but stand for a value.
const VALUE_WORDS = new Set(
  "null true false unknown default current_date current_time current_timestamp localtime localtimestamp current_user current_role session_user system_user user current_catalog current_schema".split(
    " ",
  ),
);

// A name as the select list may write it: a bare word or a quoted name. On
// MySQL "…" is a literal unless the server runs with ANSI_QUOTES, which the
// page does not know: it is never taken for a name here.
const isNameToken = (t: TokenList, i: number): boolean =>
  t.kind(i) === "quoted" || (t.isWordToken(i) && !VALUE_WORDS.has(t.text(i).toLowerCase()));

// The name the engine gives a column written as `n`: PostgreSQL folds a bare
// name to lower case; the others compare names without letter case.
function sameName(a: NamePart, b: NamePart, engine: string): boolean {
  if (engine !== "postgresql") return a.name.toLowerCase() === b.name.toLowerCase();
  return postgresName(a) === postgresName(b);
}

// Whether one select item shows a column of the table under its own name:
// *, t.*, a column (optionally qualified), or a column AS its own name.
function plainItem(item: TokenList, engine: string): boolean {
  if (item.length === 1 && item.isPunct(0, "*")) return true;
  let j = 0;
  for (;;) {
    if (!isNameToken(item, j)) return false;
    if (!item.isPunct(j + 1, ".")) break;
    if (item.isPunct(j + 2, "*") && j + 3 === item.length) return true;
    j += 2;
  }
  const column = item.nameOf(j)!;
  let k = j + 1;
  if (k === item.length) return true;
  if (item.isWord(k, "as")) k++;
  if (k !== item.length - 1 || !isNameToken(item, k)) return false;
  return sameName(item.nameOf(k)!, column, engine);
}

// Whether every item of a plain read's select list is a column of the table
// under its own name. An alias to another name, an expression, a function
// call or a literal would show values that no row holds under that name, and
// a save by them would change another row or another column.
export function plainSelectList(code: TokenList, from: number, engine: string): boolean {
  let i = 1;
  while (i < from && code.isWordToken(i) && PLAIN_MODIFIERS.has(code.text(i).toLowerCase())) i++;
  if (i >= from) return false;
  // The item runs from `item` up to the "," at depth 0 that ends it.
  let item = i;
  let depth = 0;
  for (; i < from; i++) {
    if (code.isPunct(i, "(")) depth++;
    else if (code.isPunct(i, ")")) depth--;
    if (depth === 0 && code.isPunct(i, ",")) {
      if (!plainItem(code.slice(item, i), engine)) return false;
      item = i + 1;
    }
  }
  return plainItem(code.slice(item, from), engine);
}
