// What a MySQL or MariaDB column holds that only SHOW CREATE TABLE gives in
// a form the server takes back: the generated expression (MySQL 8 reports it
// in INFORMATION_SCHEMA with its quotes escaped, `_utf8mb4\'$.a\'`) and the
// CHECK constraints written on the column (MariaDB keeps those with the
// column, and drops them when the column is restated without them).

export interface ColumnClauses {
  generated: string | null;
  checks: string[];
}

// The index one past a quoted run that starts at `i` ('…', "…" or `…`): the
// quote written twice stays inside, and in a literal a backslash escapes the
// next character.
function skipQuoted(text: string, i: number): number {
  const q = text[i];
  let j = i + 1;
  while (j < text.length) {
    const ch = text[j];
    if (ch === "\\" && q !== "`") {
      j += 2;
      continue;
    }
    if (ch === q) {
      if (text[j + 1] === q) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    j++;
  }
  return j;
}

// The text inside the parentheses that open at `open`, and the index after
// the closing one; null when they never close.
function balanced(text: string, open: number): { inner: string; end: number } | null {
  let depth = 0;
  for (let i = open; i < text.length; ) {
    const ch = text[i];
    if (ch === "'" || ch === '"' || ch === "`") {
      i = skipQuoted(text, i);
      continue;
    }
    if (ch === "(") depth++;
    else if (ch === ")" && --depth === 0) return { inner: text.slice(open + 1, i), end: i + 1 };
    i++;
  }
  return null;
}

const unquoteName = (quoted: string) => quoted.slice(1, -1).replace(/``/g, "`");

// The clauses of one column line after its name, found outside literals and
// parentheses.
function clausesOf(rest: string): ColumnClauses {
  const out: ColumnClauses = { generated: null, checks: [] };
  let words = "";
  for (let i = 0; i < rest.length; ) {
    const ch = rest[i];
    if (ch === "'" || ch === '"' || ch === "`") {
      i = skipQuoted(rest, i);
      words = "";
      continue;
    }
    if (ch === "(") {
      const group = balanced(rest, i);
      if (!group) break;
      if (/\bCHECK\s*$/i.test(words)) out.checks.push(group.inner);
      else if (/\bGENERATED\s+ALWAYS\s+AS\s*$/i.test(words)) out.generated = group.inner;
      i = group.end;
      words = "";
      continue;
    }
    words += ch;
    i++;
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
    out.set(unquoteName(m[1]), clausesOf(line.slice(m[0].length)));
  }
  return out;
}

// An expression with every quoted column name that `renames` holds (old
// name to new) written as the new name; literals are left alone.
export function renameColumns(expression: string, renames: ReadonlyMap<string, string>): string {
  if (renames.size === 0) return expression;
  let out = "";
  for (let i = 0; i < expression.length; ) {
    const ch = expression[i];
    if (ch !== "'" && ch !== '"' && ch !== "`") {
      out += ch;
      i++;
      continue;
    }
    const end = skipQuoted(expression, i);
    const quoted = expression.slice(i, end);
    const renamed = ch === "`" ? renames.get(unquoteName(quoted)) : undefined;
    out += renamed === undefined ? quoted : "`" + renamed.replace(/`/g, "``") + "`";
    i = end;
  }
  return out;
}
