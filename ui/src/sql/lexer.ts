// The page's one reader of SQL text. Every check the page makes on a user's
// text (where a statement ends, whether it bounds itself, which table it
// reads, USE, the identifier-case fixer) goes through these tokens, so a
// ";", "--" or a keyword inside a literal, a quoted name or a comment is
// never taken for code.
//
// Each engine's own rules: on MySQL '…' and "…" are literals with backslash
// escapes, "#" starts a line comment, "--" is a comment only when a blank or
// control character follows it, block comments do not nest, and /*! … */
// holds code the server runs. On PostgreSQL E'…' takes backslash escapes,
// $tag$…$tag$ quotes a literal and block comments nest. SQLite also quotes
// names in [brackets]. '' and "" double their quote everywhere.
//
// One pass, each character looked at a bounded number of times: linear on any
// input, unclosed literals and comments included (they run to the end).
//
// The editor's SQL grammar (@codemirror/lang-sql) is not used here: its
// tokenizer nests block comments on every dialect, takes MySQL's "--" only
// when a space follows, and has no executable comments.

export type TokenKind =
  | "word" // keyword or bare name
  | "number"
  | "string" // any literal: '…', "…" on MySQL, E'…', $tag$…$tag$, B'…', X'…', N'…'
  | "quoted" // quoted name: "…", `…`, [ … ] on SQLite
  | "comment"
  | "space"
  | "punct"; // one character: ; , . ( ) and every operator character

export interface Token {
  kind: TokenKind;
  start: number;
  end: number;
  text: string;
}

type Rules = {
  backslashInQuotes: boolean;
  doubleQuoteIsString: boolean;
  hashComments: boolean;
  dashNeedsBlank: boolean;
  nestedComments: boolean;
  dollarQuotes: boolean;
  bracketNames: boolean;
  executableComments: boolean;
  digitLedNames: boolean;
};

function rulesFor(engine: string | null | undefined): Rules {
  const mysql = engine === "mysql";
  const pg = engine === "postgresql";
  const lite = engine === "sqlite" || engine === "csv";
  return {
    backslashInQuotes: mysql,
    doubleQuoteIsString: mysql,
    hashComments: mysql,
    dashNeedsBlank: mysql,
    nestedComments: pg,
    dollarQuotes: pg,
    bracketNames: lite,
    executableComments: mysql,
    digitLedNames: mysql,
  };
}

const code = (s: string, i: number) => (i < s.length ? s.charCodeAt(i) : -1);
const isDigit = (c: number) => c >= 48 && c <= 57;
const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c >= 0x80;
const isWordPart = (c: number) => isLetter(c) || isDigit(c) || c === 36; // "$" inside a name
const isBlank = (c: number) => c === 32 || c === 9 || c === 10 || c === 13 || c === 12 || c === 11;

// End of a quoted run opened at `at` by `q`: a doubled quote stays inside;
// with escapes a backslash takes the next character with it.
function quotedEnd(s: string, at: number, q: string, escapes: boolean): number {
  const n = s.length;
  let i = at + 1;
  while (i < n) {
    const c = s[i];
    if (escapes && c === "\\") i += 2;
    else if (c === q) {
      if (s[i + 1] === q) i += 2;
      else return i + 1;
    } else i++;
  }
  return n;
}

// $tag$ at `at`, or -1 when no dollar quote opens there.
function dollarTagEnd(s: string, at: number): number {
  let i = at + 1;
  if (s[i] === "$") return i + 1;
  if (!isLetter(code(s, i))) return -1;
  while (i < s.length && (isLetter(code(s, i)) || isDigit(code(s, i)))) i++;
  return s[i] === "$" ? i + 1 : -1;
}

function blockCommentEnd(s: string, at: number, nested: boolean): number {
  const n = s.length;
  let depth = 1;
  let i = at + 2;
  while (i < n) {
    if (s[i] === "*" && s[i + 1] === "/") {
      i += 2;
      if (--depth === 0) return i;
    } else if (nested && s[i] === "/" && s[i + 1] === "*") {
      depth++;
      i += 2;
    } else i++;
  }
  return n;
}

const lineEnd = (s: string, at: number) => {
  const e = s.indexOf("\n", at);
  return e < 0 ? s.length : e;
};

export function tokenize(text: string, engine?: string | null): Token[] {
  const r = rulesFor(engine);
  const s = text;
  const n = s.length;
  const out: Token[] = [];
  const push = (kind: TokenKind, start: number, end: number) => out.push({ kind, start, end, text: s.slice(start, end) });
  // Inside MySQL's /*! … */ the text is code and its "*/" is a blank.
  let inExecutable = false;
  let i = 0;
  while (i < n) {
    const c = s[i];
    const cc = code(s, i);
    const next = s[i + 1];
    let end: number;
    if (isBlank(cc)) {
      end = i + 1;
      while (end < n && isBlank(code(s, end))) end++;
      push("space", i, end);
    } else if (c === "-" && next === "-" && (!r.dashNeedsBlank || i + 2 >= n || code(s, i + 2) <= 32)) {
      push("comment", i, (end = lineEnd(s, i)));
    } else if (c === "#" && r.hashComments) {
      push("comment", i, (end = lineEnd(s, i)));
    } else if (c === "/" && next === "*") {
      if (r.executableComments && s[i + 2] === "!" && !inExecutable) {
        end = i + 3;
        while (end < n && isDigit(code(s, end))) end++;
        inExecutable = true;
        push("space", i, end);
      } else push("comment", i, (end = blockCommentEnd(s, i, r.nestedComments)));
    } else if (inExecutable && c === "*" && next === "/") {
      inExecutable = false;
      push("space", i, (end = i + 2));
    } else if (c === "'") {
      push("string", i, (end = quotedEnd(s, i, "'", r.backslashInQuotes)));
    } else if (c === '"') {
      push(r.doubleQuoteIsString ? "string" : "quoted", i, (end = quotedEnd(s, i, '"', r.backslashInQuotes && r.doubleQuoteIsString)));
    } else if (c === "`") {
      push("quoted", i, (end = quotedEnd(s, i, "`", false)));
    } else if (c === "[" && r.bracketNames) {
      const close = s.indexOf("]", i + 1);
      push("quoted", i, (end = close < 0 ? n : close + 1));
    } else if (c === "$" && r.dollarQuotes && dollarTagEnd(s, i) > 0) {
      const tagEnd = dollarTagEnd(s, i);
      const close = s.indexOf(s.slice(i, tagEnd), tagEnd);
      push("string", i, (end = close < 0 ? n : close + (tagEnd - i)));
    } else if (isLetter(cc)) {
      end = i + 1;
      while (end < n && isWordPart(code(s, end))) end++;
      // A one-letter prefix glued to a quote makes a literal of it: E'…'
      // (backslash escapes), B'…', X'…', N'…'.
      const prefix = end === i + 1 && s[end] === "'" ? c.toLowerCase() : "";
      if (prefix === "e" && !r.backslashInQuotes) push("string", i, (end = quotedEnd(s, end, "'", true)));
      else if (prefix === "e" || prefix === "b" || prefix === "x" || prefix === "n") {
        push("string", i, (end = quotedEnd(s, end, "'", r.backslashInQuotes)));
      } else push("word", i, end);
    } else if (isDigit(cc)) {
      // MySQL names may start with a digit (2fa_codes); elsewhere a number
      // ends where its digits do.
      end = i + 1;
      while (end < n && isDigit(code(s, end))) end++;
      if (r.digitLedNames && end < n && isWordPart(code(s, end))) {
        while (end < n && isWordPart(code(s, end))) end++;
        push(/^\d+(e\d+)?$/i.test(s.slice(i, end)) ? "number" : "word", i, end);
      } else push("number", i, end);
    } else {
      push("punct", i, (end = i + 1));
    }
    i = end;
  }
  return out;
}

// Tokens that are code: no blanks, no comments.
export const isCode = (t: Token) => t.kind !== "space" && t.kind !== "comment";

export function codeTokens(text: string, engine?: string | null): Token[] {
  return tokenize(text, engine).filter(isCode);
}

// A bare word, compared without letter case.
export const isWord = (t: Token | undefined, ...words: string[]): boolean =>
  !!t && t.kind === "word" && words.includes(t.text.toLowerCase());

export const isPunct = (t: Token | undefined, ch: string): boolean => !!t && t.kind === "punct" && t.text === ch;

// A word used as a keyword rather than as a name: not after "." (t.offset)
// or AS (AS offset), and not followed by "." (offset.x).
export function isKeywordAt(tokens: readonly Token[], i: number, ...words: string[]): boolean {
  return (
    isWord(tokens[i], ...words) &&
    !isPunct(tokens[i - 1], ".") &&
    !isWord(tokens[i - 1], "as") &&
    !isPunct(tokens[i + 1], ".")
  );
}

// The name a quoted or bare identifier token stands for, and whether it was
// quoted (a quoted name keeps its letter case).
export function nameOf(t: Token): { name: string; quoted: boolean } | null {
  if (t.kind === "word") return { name: t.text, quoted: false };
  if (t.kind !== "quoted" && !(t.kind === "string" && t.text.startsWith('"'))) return null;
  const open = t.text[0];
  const close = open === "[" ? "]" : open;
  let body = t.text.slice(1, t.text.endsWith(close) && t.text.length > 1 ? -1 : undefined);
  if (open !== "[") body = body.split(open + open).join(open);
  return { name: body, quoted: true };
}

// The text without its one closing ";": the ";" itself goes, comments and
// blanks after it stay, then the whole is trimmed. A literal is never changed.
export function withoutTrailingSemicolon(text: string, engine?: string | null): string {
  const tokens = tokenize(text, engine);
  for (let k = tokens.length - 1; k >= 0; k--) {
    const t = tokens[k];
    if (!isCode(t)) continue;
    if (isPunct(t, ";")) return (text.slice(0, t.start) + text.slice(t.end)).trim();
    break;
  }
  return text.trim();
}

// Whether code follows a ";": a script of several statements.
export function severalStatements(code: readonly Token[]): boolean {
  const semi = code.findIndex((t) => isPunct(t, ";"));
  return semi >= 0 && semi < code.length - 1;
}

export const holdsSeveralStatements = (text: string, engine?: string | null): boolean =>
  severalStatements(codeTokens(text, engine));
