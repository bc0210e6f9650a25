// What a MySQL or MariaDB column holds that only SHOW CREATE TABLE gives in
// a form the server takes back: the generated expression (MySQL 8 reports it
// in INFORMATION_SCHEMA with its quotes escaped, `_utf8mb4\'$.a\'`) and the
// CHECK constraints written on the column (MariaDB keeps those with the
// column, and drops them when the column is restated without them).

import { codeTokens, isPunct, isWord, nameOf, tokenize, type Token } from "../sql/lexer";

export interface ColumnClauses {
  generated: string | null;
  checks: string[];
}

// The index of the ")" that closes the "(" at `open`, or -1; literals and
// quoted names are single tokens, so their parentheses never count.
function closing(tokens: readonly Token[], open: number): number {
  let depth = 0;
  for (let i = open; i < tokens.length; i++) {
    if (isPunct(tokens[i], "(")) depth++;
    else if (isPunct(tokens[i], ")") && --depth === 0) return i;
  }
  return -1;
}

// The clauses of one column line after its name, found outside literals and
// parentheses.
function clausesOf(rest: string): ColumnClauses {
  const out: ColumnClauses = { generated: null, checks: [] };
  const code = codeTokens(rest, "mysql").toArray();
  for (let i = 0; i < code.length; i++) {
    if (!isPunct(code[i], "(")) continue;
    const end = closing(code, i);
    if (end < 0) break;
    const inner = rest.slice(code[i].end, code[end].start);
    if (isWord(code[i - 1], "check")) out.checks.push(inner);
    else if (isWord(code[i - 3], "generated") && isWord(code[i - 2], "always") && isWord(code[i - 1], "as")) out.generated = inner;
    i = end;
  }
  return out;
}

// Column name to its clauses, from the text of SHOW CREATE TABLE: every
// column stands on a line of its own that starts with its quoted name.
export function columnClauses(createTable: string): Map<string, ColumnClauses> {
  const out = new Map<string, ColumnClauses>();
  for (const line of createTable.split("\n")) {
    const m = /^\s+(`(?:[^`]|``)*`)/.exec(line);
    if (!m) continue;
    out.set(m[1].slice(1, -1).replace(/``/g, "`"), clausesOf(line.slice(m[0].length)));
  }
  return out;
}

// An expression with every quoted column name that `renames` holds (old
// name to new) written as the new name; literals are left alone.
export function renameColumns(expression: string, renames: ReadonlyMap<string, string>): string {
  if (renames.size === 0) return expression;
  return tokenize(expression, "mysql")
    .map((t) => {
      const renamed = t.kind === "quoted" ? renames.get(nameOf(t)!.name) : undefined;
      return renamed === undefined ? t.text : "`" + renamed.replace(/`/g, "``") + "`";
    })
    .join("");
}
