import { makeRowId } from "../sql/builders";
import { callsOnlyFreeFunctions } from "../sql/freeFunctions";
import { caseEdits, type CaseMap } from "../sql/identifierCase";
import {
  applyEdits,
  closingSemicolon,
  type Edit,
  type MySqlMode,
  readSql,
  type Reading,
  severalStatements,
  type Token,
  type TokenList,
} from "../sql/lexer";
import type { QueryResult } from "../model/types";

// The rules between pressing Run and seeing rows: which text is sent, the
// safety limit and its pages, the total count, the row-id column and the
// editable table. Pure functions of their arguments; the text is read once,
// through the SQL lexer of the connection's engine, and every rule here
// works from that one reading.

export const ROW_ID_ALIAS = "__dovra_ctid__";
export const TABLE_OID_ALIAS = "__dovra_tableoid__";
export const TOTAL_ALIAS = "__dovra_total__";
export const COUNT_SUB_ALIAS = "__dovra_count_sub__";

// Whether the words stand in a row at i, the first one as a keyword.
function wordsAt(t: TokenList, i: number, words: readonly string[]): boolean {
  if (!t.isKeywordAt(i, words[0])) return false;
  for (let k = 1; k < words.length; k++) if (!t.isWord(i + k, words[k])) return false;
  return true;
}

const phrase = (words: string) => words.split(" ");

// A LIMIT would change what these texts do: a WITH that changes data, a
// SELECT that fills a table or variables, a locking read (MySQL refuses a
// LIMIT after FOR UPDATE), a MySQL PROCEDURE (a LIMIT before it would change
// the rows it reads, one after it is refused). Such texts are sent as written.
function changesDataOrLocks(t: TokenList): boolean {
  const isWith = t.isWord(0, "with");
  for (let i = 0; i < t.length; i++) {
    if (!t.isWordToken(i)) continue;
    if (isWith && t.isKeywordIn(i, CHANGES)) return true;
    if (t.isKeywordIn(i, INTO_PROCEDURE)) return true;
    for (const words of LOCKING_PHRASES) if (wordsAt(t, i, words)) return true;
  }
  return false;
}

const CHANGES = phrase("insert update delete merge");
const INTO_PROCEDURE = phrase("into procedure");
const LOCKING_READS = ["for update", "for no key update", "for share", "for key share", "lock in share mode"];
const LOCKING_PHRASES = LOCKING_READS.map(phrase);

// OFFSET stands alone as a clause only on PostgreSQL (and the engines that
// follow the standard); MySQL and SQLite take it after a LIMIT alone, and
// there offset may name a column.
const offsetIsClause = (engine: string) => engine !== "mysql" && engine !== "sqlite" && engine !== "csv";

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

// An aggregate call, bare, quoted ("count"(*)) or qualified (pg_catalog.max(id)).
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

interface SingleTable {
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
function readSingleTable(code: TokenList): SingleTable | null {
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
  const fold = (p: NamePart) => (p.quoted ? p.name : p.name.toLowerCase());
  return fold(a) === fold(b);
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
function plainSelectList(code: TokenList, from: number, engine: string): boolean {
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

// What the query tab needs to know of a text, read once.
interface Facts {
  reading: Reading;
  // The ";" that ends the text, taken off before anything is added.
  semicolon: Token | null;
  // A block comment that the text ends inside: what the page adds goes
  // before it, or it would be part of the comment.
  openComment: Token | null;
  // The text ends inside something else left open (a literal, a quoted
  // name, MySQL's executable comment): nothing is added after it.
  openElse: boolean;
  // One SELECT or WITH that bounds itself in no way and changes nothing.
  qualifies: boolean;
  // Such a text that calls no function that may act when it runs: it can
  // be run again to count its rows.
  countable: boolean;
  single: SingleTable | null;
  plainItems: boolean;
  use: string | null;
}

// The database a text that is one USE statement switches to, or null.
function useOfCode(t: TokenList): string | null {
  const n = t.isPunct(t.length - 1, ";") ? t.length - 1 : t.length;
  if (n !== 2 || !t.isWord(0, "use")) return null;
  return t.nameOf(1)?.name || null;
}

function factsOf(reading: Reading, engine: string): Facts {
  const code = reading.code;
  const openComment = reading.open?.kind === "comment" ? reading.open : null;
  const openElse = !!reading.open && !openComment;
  let qualifies = code.isWordIn(0, ["select", "with"]) && !severalStatements(code) && !openElse;
  for (let i = 0; qualifies && i < code.length; i++) {
    if (!code.isWordToken(i)) continue;
    if (code.isKeywordAt(i, "limit")) qualifies = false;
    else if (code.isKeywordAt(i, "fetch") && code.isWordIn(i + 1, ["first", "next"])) qualifies = false;
    else if (offsetIsClause(engine) && code.isKeywordAt(i, "offset")) qualifies = false;
  }
  qualifies &&= !changesDataOrLocks(code);
  const countable = qualifies && callsOnlyFreeFunctions(code, engine);
  const single = openElse ? null : readSingleTable(code);
  const plainItems = !!single && plainSelectList(code, single.from, engine);
  return {
    reading,
    semicolon: code.token(closingSemicolon(code)) ?? null,
    openComment,
    openElse,
    qualifies,
    countable,
    single,
    plainItems,
    use: useOfCode(code),
  };
}

// What decides how a text is run and edited, in groups that stand or fall
// together when two readings are compared: where the limit goes and whether
// it applies; whether the text is run again to count; which table its rows
// are; what USE switches to.
const DECISIONS: readonly { of: (f: Facts) => unknown; unsure: Partial<Facts> }[] = [
  {
    of: (f) => [f.semicolon?.start, f.openComment?.start, f.openElse, f.qualifies],
    unsure: { qualifies: false, countable: false },
  },
  { of: (f) => f.countable, unsure: { countable: false } },
  { of: (f) => [f.single, f.plainItems], unsure: { single: null, plainItems: false } },
  { of: (f) => f.use, unsure: { use: null } },
];

const MYSQL_MODES: MySqlMode[] = [{ noBackslashEscapes: true }, { ansiQuotes: true }];

const factsCache = new WeakMap<Reading, Facts>();

// A server in that mode would refuse the text: it ends inside a literal or
// quoted name.
const refused = (r: Reading) => r.open?.kind === "string" || r.open?.kind === "quoted";

// Whether a literal or quoted name of the reading holds a backslash. The
// backslashes are found from one to the next, so the text is looked at once.
function quotesHoldBackslash(r: Reading): boolean {
  const t = r.code;
  let slash = -1;
  for (let i = 0; i < t.length; i++) {
    if (!t.isQuotedRun(i)) continue;
    if (slash < t.start(i)) slash = r.text.indexOf("\\", t.start(i));
    if (slash < 0) return false;
    if (slash < t.end(i)) return true;
  }
  return false;
}

// The facts of a text on an engine. On MySQL a backslash inside quotes is an
// escape or a character depending on the server's sql_mode, which the page
// does not know: each decision that a mode which would run the text makes
// otherwise is not taken (no limit, no count, no table, no USE), and the
// decisions every mode makes alike stand.
export function sqlFacts(text: string, engine: string): Facts {
  const reading = readSql(text, engine);
  let facts = factsCache.get(reading);
  if (facts) return facts;
  facts = factsOf(reading, engine);
  if (engine === "mysql" && quotesHoldBackslash(reading)) {
    const others = MYSQL_MODES.map((mode) => readSql(text, engine, mode))
      .filter((other) => !refused(other))
      .map((other) => factsOf(other, engine));
    const mine = facts;
    for (const d of DECISIONS) {
      const key = JSON.stringify(d.of(mine));
      if (others.some((o) => JSON.stringify(d.of(o)) !== key)) facts = { ...facts, ...d.unsure };
    }
  }
  factsCache.set(reading, facts);
  return facts;
}

// Whether a text gets the safety limit, its pages and a total count: one
// SELECT or WITH that bounds itself in no way (LIMIT, FETCH FIRST, its own
// OFFSET) and changes nothing. A script of several statements does not
// qualify: SQLite runs them all, so a LIMIT would land on the last one and a
// page change would run them all again.
export function qualifiesForLimit(text: string, engine: string): boolean {
  return sqlFacts(text, engine).qualifies;
}

// Whether a full page's total may be counted by running the text again
// inside a COUNT(*): only a read that calls nothing that may act (nextval,
// a lock, a sleep, a user's function) would do no more than count.
export function countableTotal(text: string, engine: string): boolean {
  return sqlFacts(text, engine).countable;
}

export interface Additions {
  // The row-id columns after the select list (a plain read of one table).
  rowIds?: boolean;
  // Mentions of loaded names quoted as the schema writes them (PostgreSQL).
  caseMap?: CaseMap | null;
  // Put on a new line after the text: LIMIT and OFFSET.
  tail?: string;
  // Put around the text: the total-count query.
  around?: [string, string];
}

// The text with what the page adds. The user's text keeps its meaning: its
// closing ";" goes, what is added starts on a new line (a trailing line
// comment cannot swallow it) and goes before a block comment the text ends
// inside, and the case fixer touches the user's words only, never the
// page's own.
export function withAdditions(text: string, engine: string, add: Additions): string {
  const f = sqlFacts(text, engine);
  const rowIds = !!add.rowIds && !!f.single;
  if (!add.tail && !add.around) return applyEdits(text, userEdits(f, add.caseMap, rowIds, false));
  const body = bodyOf(f, add.caseMap, rowIds);
  const [before, after] = add.around ?? ["", ""];
  const added = `${before}${body}\n${add.tail ?? ""}${after}`;
  return f.openComment ? `${added} ${f.openComment.text}` : added;
}

// The changes to the user's own text: the case fixes, the row-id columns,
// and its closing ";" taken off when something is put after it.
function userEdits(
  f: Facts,
  caseMap: CaseMap | null | undefined,
  rowIds: boolean,
  dropSemicolon: boolean,
): readonly Edit[] {
  const fixes = caseMap ? caseEdits(f.reading, caseMap) : [];
  const semicolon = dropSemicolon ? f.semicolon : null;
  if (!rowIds && !semicolon) return fixes;
  const edits = [...fixes];
  if (rowIds && f.single) {
    const code = f.reading.code;
    const last = f.single.from - 1;
    const cols = `ctid::text AS "${ROW_ID_ALIAS}", tableoid::text AS "${TABLE_OID_ALIAS}"`;
    const emptyList = code.isWordIn(last, ["select", "all"]) && f.single.from <= 2;
    insertEdit(edits, { start: code.end(last), end: code.end(last), text: `${emptyList ? " " : ", "}${cols}` });
  }
  if (semicolon) insertEdit(edits, { start: semicolon.start, end: semicolon.end, text: "" });
  return edits;
}

// The user's text as it goes inside what the page adds: changed, trimmed,
// and cut before a block comment it ends inside.
function bodyOf(f: Facts, caseMap: CaseMap | null | undefined, rowIds: boolean): string {
  const text = f.reading.text;
  const edits = userEdits(f, caseMap, rowIds, true);
  const cut = f.openComment ? f.openComment.start : text.length;
  return applyEdits(text.slice(0, cut), cut < text.length ? edits.filter((e) => e.end <= cut) : edits).trim();
}

// Keeps the edits in the order of the text.
function insertEdit(edits: Edit[], e: Edit): void {
  let i = edits.length;
  while (i > 0 && edits[i - 1].start > e.start) i--;
  if (i === edits.length) edits.push(e);
  else edits.splice(i, 0, e);
}

// The row limit a run appends, with the rows skipped on later pages.
export const limitTail = (n: number, offset = 0): string => (offset > 0 ? `LIMIT ${n} OFFSET ${offset}` : `LIMIT ${n}`);

export function applySafetyLimit(text: string, n: number | null | undefined, engine: string, caseMap?: CaseMap | null): string {
  if (!n || !(n > 0)) return text;
  if (!qualifiesForLimit(text, engine)) return text;
  return withAdditions(text, engine, { tail: limitTail(n), caseMap });
}

export function pageQueryText(text: string, n: number, offset: number, engine: string): string {
  return withAdditions(text, engine, { tail: `LIMIT ${n} OFFSET ${offset}` });
}

export function countQueryText(text: string, engine: string, caseMap?: CaseMap | null): string {
  return withAdditions(text, engine, {
    caseMap,
    around: [`SELECT COUNT(*) AS ${TOTAL_ALIAS} FROM (`, `) AS ${COUNT_SUB_ALIAS}`],
  });
}

// The one table a plain SELECT reads, as written (database or schema parts
// first), or null.
export function singleTableOf(text: string, engine: string): NamePart[] | null {
  return sqlFacts(text, engine).single?.parts ?? null;
}

// The row id (position and physical table) as the last columns of the
// select list, so ORDER BY 1 and the user's columns keep their positions.
export function addRowIdColumn(text: string, engine = "postgresql"): string {
  return sqlFacts(text, engine).single ? withAdditions(text, engine, { rowIds: true }) : text;
}

// The database a text that is one USE statement switches to, or null.
export function useDatabaseOf(text: string, engine: string): string | null {
  return sqlFacts(text, engine).use;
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

// The listed database a USE names: the one of that exact name (Shop and shop
// are two databases on a server that keeps letter case), else the one name
// equal ignoring letter case.
export function findDatabase(databases: readonly string[], name: string): string | undefined {
  if (databases.includes(name)) return name;
  const lower = name.toLowerCase();
  const found = databases.filter((d) => d.toLowerCase() === lower);
  return found.length === 1 ? found[0] : undefined;
}
