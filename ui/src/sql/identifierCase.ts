import type { ActiveConnection } from "../model/types";
import { applyEdits, type Edit, readSql, type Reading, type TokenList } from "./lexer";
import { sameWord } from "./tokenList";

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
  // Depths at which a CAST( … ) is open.
  const casts: number[] = [];
  let depth = 0;
  for (let i = 0; i < code.length; i++) {
    const p = code.punct(i);
    if (p === OPEN) {
      depth++;
      if (code.isWordIn(i - 1, CAST_TREAT)) casts.push(depth);
    } else if (p === CLOSE) {
      if (casts[casts.length - 1] === depth) casts.pop();
      depth--;
    } else if (p === COLON && code.isPunct(i + 1, ":") && code.start(i + 1) === code.end(i)) {
      i = typeAt(i + 2) - 1;
    } else if (p >= 0) continue;
    else if (code.isWord(i, "as") && casts[casts.length - 1] === depth) {
      i = typeAt(i + 1) - 1;
    } else if (code.isWordToken(i) && code.kind(i + 1) === "string" && code.firstCode(i + 1) === QUOTE) {
      types.add(i);
    }
  }
  return types;
}

const CAST_TREAT = ["cast", "treat"];
const OPEN = "(".charCodeAt(0);
const CLOSE = ")".charCodeAt(0);
const COLON = ":".charCodeAt(0);
const QUOTE = "'".charCodeAt(0);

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
  const edits: Edit[] = [];
  for (let i = 0; i < code.length; i++) {
    if (!code.isWordToken(i)) continue;
    const form = formIn(map, index, reading.text, code.start(i), code.end(i));
    const mapped = form === undefined || RESERVED.has(form) ? undefined : map.get(form);
    if (!mapped) continue;
    types ??= typeWords(code);
    if (types.has(i)) continue;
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
