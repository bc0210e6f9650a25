import type { ActiveConnection } from "../model/types";
import { tokenize } from "./lexer";

// PostgreSQL folds unquoted identifiers to lower case; these helpers let a
// user type a capitalised table or column name without quotes. A form that
// two differently written names share maps to null and is never rewritten.
export type CaseMap = ReadonlyMap<string, string | null>;

const RESERVED = new Set(
  (
    "select from where and or not in is null like ilike order group by having limit offset " +
    "join inner left right outer full cross natural on using as union all distinct insert " +
    "into values update set delete create drop alter table view index between exists case " +
    "when then else end asc desc with returning true false count sum avg min max cast"
  ).split(" "),
);

export const RESERVED_WORD_COUNT = RESERVED.size;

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

export function caseMapFor(conn: ActiveConnection, database: string): CaseMap {
  const names: string[] = [];
  for (const t of conn.dbTables.get(database) ?? []) names.push(t.name);
  const prefix = `${database}.`;
  for (const [key, cols] of conn.dbColumns) {
    if (!key.startsWith(prefix)) continue;
    for (const c of cols) names.push(c.name);
  }
  return buildCaseMap(names);
}

// Comments, literals and quoted names are copied as written; an unclosed one
// runs to the end of the text.
export function fixIdentifierCase(text: string, map: CaseMap): string {
  if (map.size === 0) return text;
  let out = "";
  for (const t of tokenize(text, "postgresql")) {
    const form = t.kind === "word" ? t.text.toLowerCase() : "";
    const mapped = form && !RESERVED.has(form) ? map.get(form) : undefined;
    out += mapped ? `"${mapped}"` : t.text;
  }
  return out;
}
