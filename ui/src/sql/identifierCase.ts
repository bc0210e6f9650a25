import type { ActiveConnection } from "../model/types";
import { applyEdits, type Edit, isPunct, isWord, nameOf, readSql, type Reading, type Token } from "./lexer";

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

export const isReservedWord = (word: string) => RESERVED.has(word.toLowerCase());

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
function typeWords(code: readonly Token[]): Set<Token> {
  const types = new Set<Token>();
  // The type that starts at i: a name, optionally qualified, then its
  // modifiers, array marks and further words. The index after it.
  const typeAt = (i: number): number => {
    let j = i;
    if (code[j] && nameOf(code[j])) {
      types.add(code[j++]);
      while (isPunct(code[j], ".") && code[j + 1] && nameOf(code[j + 1])) {
        types.add(code[j + 1]);
        j += 2;
      }
    }
    for (;;) {
      const t = code[j];
      if (isPunct(t, "(") || isPunct(t, "[")) {
        const close = t.text === "(" ? ")" : "]";
        for (let depth = 0; j < code.length; j++) {
          if (isPunct(code[j], t.text)) depth++;
          else if (isPunct(code[j], close) && --depth === 0) break;
        }
        j++;
      } else if (t && t.kind === "word" && TYPE_WORDS.has(t.text.toLowerCase())) {
        types.add(t);
        j++;
      } else return j;
    }
  };
  // Depths at which a CAST( … ) is open.
  const casts: number[] = [];
  let depth = 0;
  for (let i = 0; i < code.length; i++) {
    const t = code[i];
    if (isPunct(t, "(")) {
      depth++;
      if (isWord(code[i - 1], "cast", "treat")) casts.push(depth);
    } else if (isPunct(t, ")")) {
      if (casts[casts.length - 1] === depth) casts.pop();
      depth--;
    } else if (isPunct(t, ":") && isPunct(code[i + 1], ":") && code[i + 1].start === t.end) {
      i = typeAt(i + 2) - 1;
    } else if (isWord(t, "as") && casts[casts.length - 1] === depth) {
      i = typeAt(i + 1) - 1;
    } else if (t.kind === "word" && code[i + 1]?.kind === "string" && code[i + 1].text.startsWith("'")) {
      types.add(t);
    }
  }
  return types;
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
  let types: Set<Token> | null = null;
  const edits: Edit[] = [];
  for (const t of reading.code) {
    if (t.kind !== "word") continue;
    const form = t.lower ?? t.text.toLowerCase();
    const mapped = RESERVED.has(form) ? undefined : map.get(form);
    if (!mapped) continue;
    types ??= typeWords(reading.code);
    if (!types.has(t)) edits.push({ start: t.start, end: t.end, text: `"${mapped}"` });
  }
  return edits;
}

export function fixIdentifierCase(text: string, map: CaseMap): string {
  if (map.size === 0) return text;
  return applyEdits(text, caseEdits(readSql(text, "postgresql"), map));
}
