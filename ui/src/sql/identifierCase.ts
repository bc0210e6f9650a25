import type { ActiveConnection } from "../model/types";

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

const isWordStart = (c: string) => (c >= "a" && c <= "z") || (c >= "A" && c <= "Z") || c === "_";
const isWordPart = (c: string) => isWordStart(c) || (c >= "0" && c <= "9");

// Comments and quoted runs are copied as written; an unclosed one runs to the
// end of the text.
export function fixIdentifierCase(text: string, map: CaseMap): string {
  if (map.size === 0) return text;
  let out = "";
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    if (c === "-" && text[i + 1] === "-") {
      let j = text.indexOf("\n", i);
      if (j < 0) j = n;
      out += text.slice(i, j);
      i = j;
    } else if (c === "/" && text[i + 1] === "*") {
      const close = text.indexOf("*/", i + 2);
      const j = close < 0 ? n : close + 2;
      out += text.slice(i, j);
      i = j;
    } else if (c === "'" || c === '"') {
      let j = i + 1;
      for (;;) {
        if (j >= n) break;
        if (text[j] === c) {
          if (text[j + 1] === c) {
            j += 2;
            continue;
          }
          j += 1;
          break;
        }
        j += 1;
      }
      out += text.slice(i, j);
      i = j;
    } else if (isWordStart(c)) {
      let j = i + 1;
      while (j < n && isWordPart(text[j])) j += 1;
      const word = text.slice(i, j);
      const form = word.toLowerCase();
      const mapped = RESERVED.has(form) ? undefined : map.get(form);
      out += mapped ? `"${mapped}"` : word;
      i = j;
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}
