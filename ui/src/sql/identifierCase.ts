import type { ActiveConnection } from "../model/types";
import { LISTED_SCHEMA } from "./builders";
import { applyEdits, type Edit, readSql, type Reading, type TokenList } from "./lexer";
import { type NamePart, postgresName, sameWord } from "./tokenList";

// PostgreSQL folds unquoted identifiers to lower case; these helpers let a
// user type a capitalised table or column name without quotes. A form that
// two differently written names share maps to null and is never rewritten.
export type CaseMap = ReadonlyMap<string, string | null>;

// Words never taken for a mention: the common keywords of a statement, and
// every key word PostgreSQL reserves (a reserved word stands for itself, so
// DEFAULT stays the keyword even beside a column named "Default").
const RESERVED = new Set(
  (
    "select from where and or not in is null like ilike order group by having limit offset " +
    "join inner left right outer full cross natural on using as union all distinct insert " +
    "into values update set delete create drop alter table view index between exists case " +
    "when then else end asc desc with returning true false count sum avg min max cast " +
    "analyse analyze any array asymmetric authorization binary both check collate collation column " +
    "concurrently constraint current_catalog current_date current_role current_schema current_time " +
    "current_timestamp current_user default deferrable do except fetch for foreign freeze grant " +
    "initially intersect isnull lateral leading localtime localtimestamp notnull only overlaps placing " +
    "primary references session_user similar some symmetric system_user tablesample to trailing unique " +
    "user variadic verbose window"
  ).split(" "),
);


export function buildCaseMap(names: Iterable<string>): CaseMap {
  const map = new Map<string, string | null>();
  const lowerSeen = new Set<string>();
  for (const name of names) {
    const form = name.toLowerCase();
    if (name === form) {
      lowerSeen.add(form);
      if (map.has(form)) map.set(form, null);
    } else if (lowerSeen.has(form)) {
      map.set(form, null);
    } else if (!map.has(form)) {
      map.set(form, name);
    } else if (map.get(form) !== name) {
      map.set(form, null);
    }
  }
  return map;
}

// The store replaces its maps rather than changing them: one built for the
// same maps and database still holds.
const lastMaps = new WeakMap<object, { tables: object; database: string; map: CaseMap }>();

export function caseMapFor(conn: ActiveConnection, database: string): CaseMap {
  const kept = lastMaps.get(conn.dbColumns);
  if (kept && kept.tables === conn.dbTables && kept.database === database) return kept.map;
  const map = buildCaseMapFor(conn, database);
  lastMaps.set(conn.dbColumns, { tables: conn.dbTables, database, map });
  return map;
}

function buildCaseMapFor(conn: ActiveConnection, database: string): CaseMap {
  const names: string[] = [];
  for (const t of conn.dbTables.get(database) ?? []) names.push(t.name);
  const prefix = `${database}.`;
  for (const [key, cols] of conn.dbColumns) {
    if (!key.startsWith(prefix)) continue;
    for (const c of cols) names.push(c.name);
  }
  return buildCaseMap(names);
}

// Words that go on naming a type after its first word: double precision,
// character varying, timestamp with time zone, interval year to month.
const TYPE_WORDS = new Set("precision varying with without time zone year month day hour minute second to".split(" "));

// Words that name a type, not a table or column: after "::", after AS inside
// CAST( … ) or TREAT( … ), and a word right before a literal (date '…').
// The indexes of those words among the code tokens.
function typeWords(code: TokenList): Set<number> {
  const types = new Set<number>();
  // The type that starts at i: a name, optionally qualified, then its
  // modifiers, array marks and further words. The index after it.
  const typeAt = (i: number): number => {
    let j = i;
    if (code.nameOf(j)) {
      types.add(j++);
      while (code.isPunct(j, ".") && code.nameOf(j + 1)) {
        types.add(j + 1);
        j += 2;
      }
    }
    for (;;) {
      if (code.isPunct(j, "(") || code.isPunct(j, "[")) {
        const open = code.text(j);
        const close = open === "(" ? ")" : "]";
        for (let depth = 0; j < code.length; j++) {
          if (code.isPunct(j, open)) depth++;
          else if (code.isPunct(j, close) && --depth === 0) break;
        }
        j++;
      } else if (code.isWordToken(j) && TYPE_WORDS.has(code.text(j).toLowerCase())) {
        types.add(j);
        j++;
      } else return j;
    }
  };
  // The open parentheses, innermost last; the last ")" and its "(".
  const opens: number[] = [];
  let close = -1;
  let open = -1;
  // Depths at which a CAST( … ) is open.
  const casts: number[] = [];
  for (let i = 0; i < code.length; i++) {
    const p = code.punct(i);
    if (p === OPEN) {
      opens.push(i);
      if (code.isWordIn(i - 1, CAST_TREAT)) casts.push(opens.length);
    } else if (p === CLOSE) {
      if (casts[casts.length - 1] === opens.length) casts.pop();
      close = i;
      open = opens.pop() ?? -1;
    } else if (p === COLON && code.isPunct(i + 1, ":") && code.start(i + 1) === code.end(i)) {
      i = typeAt(i + 2) - 1;
    } else if (p >= 0) continue;
    else if (code.isWord(i, "as") && casts[casts.length - 1] === opens.length) {
      i = typeAt(i + 1) - 1;
    } else if (code.kind(i) === "string" && code.firstCode(i) === QUOTE) {
      typeBefore(code, i, types, (j) => (j === close ? open : -1));
    }
  }
  return types;
}

// The type of a typed literal, written before it: date '…', varchar(9) '…',
// double precision '…', timestamp(3) with time zone '…'. `openOf` answers
// the "(" of the last ")" read, so no group is read twice.
function typeBefore(code: TokenList, literal: number, types: Set<number>, openOf: (close: number) => number): void {
  // The index before a type's modifiers, (3) or (10, 2); j when it has none.
  const beforeModifiers = (j: number) => (code.isPunct(j, ")") ? openOf(j) - 1 : j);
  let j = beforeModifiers(literal - 1);
  if (code.isWord(j, "zone") && code.isWord(j - 1, "time") && code.isWordIn(j - 2, WITH_WITHOUT)) {
    types.add(j).add(j - 1).add(j - 2);
    j = beforeModifiers(j - 3);
  } else if (code.isWordIn(j, PRECISION_VARYING)) types.add(j--);
  if (code.isWordToken(j)) types.add(j);
}

const WITH_WITHOUT = ["with", "without"];
const PRECISION_VARYING = ["precision", "varying"];

const CAST_TREAT = ["cast", "treat"];
const OPEN = "(".charCodeAt(0);
const CLOSE = ")".charCodeAt(0);
const COLON = ":".charCodeAt(0);
const QUOTE = "'".charCodeAt(0);

// Words that are no mention of a loaded table or column wherever they stand:
// a function's name and its schema (age(…), pg_catalog.age(…)), a key word
// in its grammatical place (NULLS LAST, AT TIME ZONE, FETCH FIRST 5 ROWS
// ONLY, INTERVAL '1' YEAR), and the names of a schema and of what is
// qualified by a schema other than the one the map's names come from
// (archive.users is no table of the listed schema). The indexes of those
// words among the code tokens.
function noMentions(code: TokenList): Set<number> {
  const out = new Set<number>();
  keyWordsInPlace(code, out);
  frameWords(code, out);
  qualifiedNames(code, out);
  return out;
}

type Level = "code" | "list" | "call";

const isListedSchema = (p: NamePart | null) => !!p && postgresName(p) === LISTED_SCHEMA;

// Words after which a name is a table: JOIN s.t, UPDATE t, … (and a FROM
// that starts a table list)
const TABLE_BEFORE = ["join", "update", "into", "table", "only", "lateral", "references", "copy", "truncate", "using"];
// Words after which a name followed by "(" is a table and its column list,
// not a call: INSERT INTO t (a), CREATE TABLE t (…), REFERENCES t (id).
const TABLE_WITH_COLUMNS = ["into", "table", "references", "copy", "exists"];
// Calls with a syntax of their own, whose FROM (EXTRACT(YEAR FROM t.d),
// TRIM(BOTH FROM t.s), SUBSTRING(s FROM 2), OVERLAY(s PLACING t FROM 2))
// starts no table list.
const OWN_SYNTAX_CALLS = ["extract", "trim", "substring", "overlay", "position"];
// Words that end a FROM list at their depth.
const AFTER_FROM_LIST = [
  "where", "group", "having", "window", "order", "limit", "offset", "fetch", "for",
  "union", "intersect", "except", "returning", "set", "select", "values",
];

// Each run of names joined by "." (s.t.c, t.*) read as a table reference
// where one stands (after FROM, JOIN, a comma of a FROM list, …) and as a
// column elsewhere: the parts before the table are a schema and a database.
function qualifiedNames(code: TokenList, out: Set<number>): void {
  // At each depth of parentheses: whether a FROM list is open there, or
  // whether they are a call of a syntax of its own, where none can start.
  const levels: Level[] = ["code"];
  // The FROM that starts the last table list.
  let listFrom = -1;
  for (let i = 0; i < code.length; i++) {
    const depth = levels.length - 1;
    if (code.isPunct(i, "(")) {
      levels.push(code.isWordIn(i - 1, OWN_SYNTAX_CALLS) ? "call" : "code");
      continue;
    }
    if (code.isPunct(i, ")")) {
      if (depth > 0) levels.pop();
      continue;
    }
    if (code.isPunct(i, ";")) {
      levels.length = 1;
      levels[0] = "code";
      continue;
    }
    if (code.isWordToken(i) && levels[depth] !== "call") {
      // IS [NOT] DISTINCT FROM compares; SELECT DISTINCT needs a list before FROM.
      if (code.isKeywordAt(i, "from") && !code.isWord(i - 1, "distinct")) {
        levels[depth] = "list";
        listFrom = i;
      } else if (code.isKeywordIn(i, AFTER_FROM_LIST)) levels[depth] = "code";
    }
    const first = code.nameOf(i);
    if (!first || code.isPunct(i - 1, ".")) continue;
    const parts = [i];
    let j = i;
    while (code.isPunct(j + 1, ".") && (code.nameOf(j + 2) || code.isPunct(j + 2, "*"))) {
      j += 2;
      parts.push(j);
      if (code.isPunct(j, "*")) break;
    }
    const before = i - 1;
    const afterIfExists = code.isWord(before, "exists") && (code.isWord(before - 1, "if") || code.isWord(before - 2, "if"));
    const table =
      before === listFrom || code.isWordIn(before, TABLE_BEFORE) || afterIfExists || (code.isPunct(before, ",") && levels[depth] === "list");
    // ROWS FROM ( … ) where a table stands.
    if (table && code.isWord(i, "rows") && code.isWord(i + 1, "from") && code.isPunct(i + 2, "(")) out.add(i);
    const call = code.isPunct(j + 1, "(") && !code.isPunct(j, "*");
    const withColumns = (table && (!code.isWord(before, "exists") || afterIfExists) && code.isWordIn(before, TABLE_WITH_COLUMNS)) || indexOn(code, before);
    if (call && !withColumns) {
      for (const p of parts) out.add(p);
    } else {
      // The parts that name a schema (and a database before it), and the
      // parts that the schema qualifies.
      const named = table ? 1 : Math.min(2, parts.length);
      const schema = parts.length - named - 1;
      for (let k = 0; k < schema; k++) out.add(parts[k]);
      if (schema >= 0) {
        out.add(parts[schema]);
        if (!isListedSchema(code.nameOf(parts[schema]))) for (let k = schema + 1; k < parts.length; k++) out.add(parts[k]);
      }
    }
    i = j;
  }
}

// The ON of CREATE [UNIQUE] INDEX [CONCURRENTLY] [IF NOT EXISTS] [name] ON t
// (…): the name after it is a table, the list its columns. Elsewhere ON
// starts a condition, which may start with a call.
function indexOn(code: TokenList, on: number): boolean {
  if (!code.isWord(on, "on")) return false;
  for (let k = on - 1; k >= Math.max(0, on - 6); k--) {
    if (code.isWord(k, "index")) return true;
    if (!code.nameOf(k)) return false;
  }
  return false;
}

// The value after OFFSET or FETCH FIRST: a number, a parameter, a name or
// a parenthesised expression. The index after it.
function afterValue(code: TokenList, j: number): number {
  if (code.isPunct(j, "(")) {
    for (let depth = 0; j < code.length; j++) {
      if (code.isPunct(j, "(")) depth++;
      else if (code.isPunct(j, ")") && --depth === 0) return j + 1;
    }
    return j;
  }
  if (code.isPunct(j, "$") || code.isPunct(j, "+") || code.isPunct(j, "-")) return j + 2;
  return j + 1;
}

const FIELDS = ["year", "month", "day", "hour", "minute", "second"];

// The field of an interval at j (YEAR, SECOND(3)); the index after it, or
// -1 when none stands there.
function afterField(code: TokenList, j: number): number {
  if (!code.isWordIn(j, FIELDS)) return -1;
  return code.isPunct(j + 1, "(") ? afterValue(code, j + 1) : j + 1;
}

// Key words PostgreSQL does not reserve, where its grammar takes them as
// key words.
function keyWordsInPlace(code: TokenList, out: Set<number>): void {
  const w = (i: number, ...words: string[]) => code.isWordIn(i, words);
  const add = (...at: number[]) => {
    for (const i of at) out.add(i);
  };
  for (let i = 0; i < code.length; i++) {
    if (!code.isWordToken(i)) continue;
    if (w(i, "nulls") && w(i + 1, "first", "last")) add(i, i + 1);
    else if (w(i, "time") && w(i + 1, "zone")) add(i, i + 1);
    else if (w(i, "at") && (w(i + 1, "local") || (w(i + 1, "time") && w(i + 2, "zone")))) add(i, i + 1);
    else if (w(i, "fetch") && w(i + 1, "first", "next")) {
      add(i + 1);
      const j = w(i + 2, "row", "rows") ? i + 2 : afterValue(code, i + 2);
      if (w(j, "row", "rows")) add(j);
      if (w(j + 1, "with") && w(j + 2, "ties")) add(j + 2);
    } else if (w(i, "offset")) {
      const j = afterValue(code, i + 1);
      if (w(j, "row", "rows")) add(j);
    } else if (w(i, "interval") && code.kind(i + 1) === "string") {
      const j = afterField(code, i + 2);
      if (j < 0) continue;
      add(i + 2);
      if (w(j, "to") && afterField(code, j + 1) > 0) add(j + 1);
    } else if (w(i, "extract") && code.isPunct(i + 1, "(") && code.isWordToken(i + 2) && w(i + 3, "from")) add(i + 2);
    else if (w(i, "partition") && w(i + 1, "by")) add(i);
    else if (w(i, "preceding", "following")) {
      const k = code.kind(i - 1);
      if (w(i - 1, "unbounded")) add(i - 1, i);
      else if (k === "number" || k === "string" || code.isPunct(i - 1, ")")) add(i);
    } else if (w(i, "current") && w(i + 1, "row")) add(i, i + 1);
    else if (w(i, "exclude") && w(i + 1, "current", "group", "ties", "no")) {
      add(i, i + 1);
      if (w(i + 1, "no") && w(i + 2, "others")) add(i + 2);
    } else if (w(i, "within") && w(i + 1, "group")) add(i);
    else if (w(i, "over") && code.isPunct(i - 1, ")")) add(i);
    else if (w(i, "for") && w(i + 1, "no", "key", "share")) {
      let j = i + 1;
      if (w(j, "no")) add(j++);
      if (w(j, "key")) add(j++);
      if (w(j, "share")) add(j);
    } else if (w(i, "nowait") && w(i - 1, "update", "share")) add(i);
    else if (w(i, "skip") && w(i + 1, "locked")) add(i, i + 1);
    else if (w(i, "unknown", "document", "normalized") && (w(i - 1, "is") || (w(i - 1, "not") && w(i - 2, "is")))) add(i);
    else if (w(i, "conflict") && w(i - 1, "on")) add(i);
    else if (w(i, "nothing") && w(i - 1, "do")) add(i);
    else if (w(i, "if") && (w(i + 1, "exists") || (w(i + 1, "not") && w(i + 2, "exists")))) add(i);
    else if (w(i, "recursive", "ordinality") && w(i - 1, "with")) add(i);
    else if (w(i, "materialized") && (w(i - 1, "as") || (w(i - 1, "not") && w(i - 2, "as")))) add(i);
    else if (w(i, "grouping") && w(i + 1, "sets")) add(i, i + 1);
    else if (w(i, "temp", "temporary", "unlogged") && w(i + 1, "table")) add(i);
    else if (w(i, "cascade", "restrict") && (i === code.length - 1 || code.isPunct(i + 1, ";"))) add(i);
  }
}

// ROWS, RANGE and GROUPS that start a window's frame. Only a window's
// definition holds one: OVER ( … ) and each w AS ( … ) of a WINDOW clause;
// elsewhere they are names (range BETWEEN 1 AND 5).
function frameWords(code: TokenList, out: Set<number>): void {
  const w = (i: number, ...words: string[]) => code.isWordIn(i, words);
  // Whether each open parenthesis holds a window's definition.
  const windows: boolean[] = [false];
  // The ")" that closed the last window's definition, which a comma may
  // follow with the next one of the WINDOW clause.
  let closed = -1;
  for (let i = 0; i < code.length; i++) {
    const p = code.punct(i);
    if (p === OPEN) {
      const over = w(i - 1, "over") && code.isPunct(i - 2, ")");
      const named = w(i - 1, "as") && !!code.nameOf(i - 2) && (w(i - 3, "window") || (code.isPunct(i - 3, ",") && i - 4 === closed));
      windows.push(over || named);
    } else if (p === CLOSE) {
      if (windows.length > 1 && windows.pop()) closed = i;
    } else if (
      windows[windows.length - 1] &&
      w(i, "rows", "range", "groups") &&
      (w(i + 1, "between", "unbounded", "current") || (code.kind(i + 1) === "number" && w(i + 2, "preceding", "following")))
    ) {
      out.add(i);
    }
  }
}

// The rewrites of a PostgreSQL reading: each mention of a loaded name
// written with capitals, quoted as the schema writes it. Comments, literals
// and quoted names are left as written; an unclosed one runs to the end.
// A run asks for the rewrites of its text twice (the text sent, the count):
// the last answer for each reading is kept.
const lastEdits = new WeakMap<Reading, { map: CaseMap; edits: readonly Edit[] }>();

export function caseEdits(reading: Reading, map: CaseMap): readonly Edit[] {
  if (map.size === 0) return [];
  const kept = lastEdits.get(reading);
  if (kept?.map === map) return kept.edits;
  const edits = findCaseEdits(reading, map);
  lastEdits.set(reading, { map, edits });
  return edits;
}

function findCaseEdits(reading: Reading, map: CaseMap): Edit[] {
  const code = reading.code;
  const index = nameIndex(map);
  const quoted = new Map<string, string>();
  let types: Set<number> | null = null;
  let others: Set<number> | null = null;
  const edits: Edit[] = [];
  for (let i = 0; i < code.length; i++) {
    if (!code.isWordToken(i)) continue;
    const form = formIn(map, index, reading.text, code.start(i), code.end(i));
    const mapped = form === undefined || RESERVED.has(form) ? undefined : map.get(form);
    if (!mapped) continue;
    types ??= typeWords(code);
    if (types.has(i)) continue;
    others ??= noMentions(code);
    if (others.has(i)) continue;
    let text = quoted.get(mapped);
    if (text === undefined) quoted.set(mapped, (text = `"${mapped}"`));
    edits.push({ start: code.start(i), end: code.end(i), text });
  }
  return edits;
}

// The names of a map by a hash of their characters: most words of a text
// are no name of the map, and are told so without being cut out of the text
// and folded to lower case. A map is never changed once built.
type NameIndex = ReadonlyMap<number, readonly string[]>;
const nameIndexes = new WeakMap<CaseMap, NameIndex>();

const hashStep = (h: number, c: number) => (Math.imul(h, 31) + c) | 0;

function nameIndex(map: CaseMap): NameIndex {
  const kept = nameIndexes.get(map);
  if (kept) return kept;
  const index = new Map<number, string[]>();
  for (const key of map.keys()) {
    let h = 0;
    for (let k = 0; k < key.length; k++) h = hashStep(h, key.charCodeAt(k));
    const same = index.get(h);
    if (same) same.push(key);
    else index.set(h, [key]);
  }
  nameIndexes.set(map, index);
  return index;
}

// The key of the map that the word at start..end folds to, if any. A word
// with a character beyond ASCII is folded as a whole (its lower case may
// differ in length).
function formIn(map: CaseMap, index: NameIndex, src: string, start: number, end: number): string | undefined {
  let h = 0;
  for (let k = start; k < end; k++) {
    let c = src.charCodeAt(k);
    if (c >= 0x80) {
      const form = src.slice(start, end).toLowerCase();
      return map.has(form) ? form : undefined;
    }
    if (c >= 65 && c <= 90) c |= 32;
    h = hashStep(h, c);
  }
  const keys = index.get(h);
  if (keys) for (const key of keys) if (sameWord(src, start, end, key)) return key;
  return undefined;
}

export function fixIdentifierCase(text: string, map: CaseMap): string {
  if (map.size === 0) return text;
  return applyEdits(text, caseEdits(readSql(text, "postgresql"), map));
}
