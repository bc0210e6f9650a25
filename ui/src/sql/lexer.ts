// The page's one reader of SQL text. Every check the page makes on a user's
// text (where a statement ends, whether it bounds itself, which table it
// reads, USE, the identifier-case fixer) goes through these tokens, so a
// ";", "--" or a keyword inside a literal, a quoted name or a comment is
// never taken for code.
//
// Each engine's own rules: on MySQL '…' and "…" are literals with backslash
// escapes, "#" starts a line comment, "--" is a comment only when a blank or
// control character follows it, block comments do not nest, and /*! … */
// (MariaDB also /*M! … */) holds code the server runs. On PostgreSQL E'…'
// takes backslash escapes, $tag$…$tag$ quotes a literal and block comments
// nest; elsewhere E is a name like any other. SQLite also quotes names in
// [brackets]. '' and "" double their quote everywhere. A MySQL server may run
// with NO_BACKSLASH_ESCAPES or ANSI_QUOTES, which the page does not know:
// `MySqlMode` reads a text as such a server would, so a caller can see
// whether the reading depends on it.
//
// One pass, each character looked at a bounded number of times: linear on any
// input, unclosed literals and comments included (they run to the end, marked
// `open`). The last few texts read are kept, so the checks of one run, the
// results grid and the case fixer share one reading of a large text. A
// reading holds its tokens as numbers (tokenList.ts), not as an object each:
// a megabyte of SQL makes some 200,000 of them.
//
// The editor's SQL grammar (@codemirror/lang-sql) is not used here: its
// tokenizer nests block comments on every dialect, takes MySQL's "--" only
// when a space follows, and has no executable comments.

import { kindCode, type NamePart, nameOfText, type Token, type TokenList, TokenStore } from "./tokenList";

export type { NamePart, Token, TokenKind, TokenList } from "./tokenList";
export { postgresName } from "./tokenList";

// How a MySQL server set up otherwise reads quotes: without backslash
// escapes, and with "…" as a quoted name.
export interface MySqlMode {
  noBackslashEscapes?: boolean;
  ansiQuotes?: boolean;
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
  escapeStrings: boolean;
};

function rulesFor(engine: string | null | undefined, mode?: MySqlMode): Rules {
  const mysql = engine === "mysql";
  const pg = engine === "postgresql";
  const lite = engine === "sqlite" || engine === "csv";
  return {
    backslashInQuotes: mysql && !mode?.noBackslashEscapes,
    doubleQuoteIsString: mysql && !mode?.ansiQuotes,
    hashComments: mysql,
    dashNeedsBlank: mysql,
    nestedComments: pg,
    dollarQuotes: pg,
    bracketNames: lite,
    executableComments: mysql,
    digitLedNames: mysql,
    // E'…' and U&'…' are PostgreSQL's alone (and the standard form's, with
    // no engine).
    escapeStrings: !mysql && !lite,
  };
}

const code = (s: string, i: number) => (i < s.length ? s.charCodeAt(i) : -1);
const isDigit = (c: number) => c >= 48 && c <= 57;
const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c >= 0x80;
const isWordPart = (c: number) => isLetter(c) || isDigit(c) || c === 36; // "$" inside a name
const isBlank = (c: number) => c === 32 || c === 9 || c === 10 || c === 13 || c === 12 || c === 11;

const BACKSLASH = 92;
const STAR = 42;
const SLASH = 47;

// End of a quoted run opened at `at` by the quote `q`: a doubled quote stays
// inside; with escapes a backslash takes the next character with it. -1
// when the run is not closed.
function quotedEnd(s: string, at: number, q: number, escapes: boolean): number {
  const n = s.length;
  let i = at + 1;
  while (i < n) {
    const c = s.charCodeAt(i);
    if (escapes && c === BACKSLASH) i += 2;
    else if (c === q) {
      if (code(s, i + 1) === q) i += 2;
      else return i + 1;
    } else i++;
  }
  return -1;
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
    const c = s.charCodeAt(i);
    if (c === STAR && code(s, i + 1) === SLASH) {
      i += 2;
      if (--depth === 0) return i;
    } else if (nested && c === SLASH && code(s, i + 1) === STAR) {
      depth++;
      i += 2;
    } else i++;
  }
  return -1;
}

const lineEnd = (s: string, at: number) => {
  const e = s.indexOf("\n", at);
  return e < 0 ? s.length : e;
};

const WORD = kindCode("word");
const NUMBER = kindCode("number");
const STRING = kindCode("string");
const QUOTED = kindCode("quoted");
const COMMENT = kindCode("comment");
const PUNCT = kindCode("punct");

const DASH = 45;
const HASH = 35;
const BANG = 33;
const QUOTE = 39;
const DOUBLE_QUOTE = 34;
const BACKTICK = 96;
const BRACKET = 91;
const DOLLAR = 36;
const AMPERSAND = 38;

// The stores every reading is made in; each keeps room for the tokens of a
// text of a megabyte or two.
const codeStore = new TokenStore(1 << 19);
const commentStore = new TokenStore(1 << 16);

function readTokens(text: string, engine: string | null | undefined, mode: MySqlMode | undefined): Reading {
  const r = rulesFor(engine, mode);
  const s = text;
  const n = s.length;
  // Blanks are not kept: they are what lies between the tokens.
  const all = codeStore;
  const comments = commentStore;
  all.length = comments.length = 0;
  let open = false;
  // A run that is not closed lasts to the end of the text.
  const pushRun = (kind: number, start: number, end: number): number => {
    const to = kind === COMMENT ? comments : all;
    if (end >= 0) {
      to.push(kind, start, end);
      return end;
    }
    to.push(kind, start, n);
    open = true;
    return n;
  };
  // Inside MySQL's /*! … */ the text is code and its "*/" is a blank.
  let inExecutable = false;
  let i = 0;
  // Letters, blanks and digits first: they are most of a text, and no other
  // token starts with one.
  while (i < n) {
    const c = s.charCodeAt(i);
    let end: number;
    if (isLetter(c)) {
      end = i + 1;
      while (end < n && isWordPart(s.charCodeAt(end))) end++;
      // A one-letter prefix glued to a quote makes a literal of it: E'…'
      // (backslash escapes), B'…', X'…', N'…'; so does U& (its escapes are
      // a backslash and hex digits, never a quote).
      const prefix = end === i + 1 && code(s, end) === QUOTE ? c | 32 : 0;
      const unicode = end === i + 1 && (c | 32) === 117 && code(s, end) === AMPERSAND && code(s, end + 1) === QUOTE;
      if (prefix === 101 && r.escapeStrings) end = pushRun(STRING, i, quotedEnd(s, end, QUOTE, true));
      else if (unicode && r.escapeStrings) end = pushRun(STRING, i, quotedEnd(s, end + 1, QUOTE, false));
      else if (prefix === 98 || prefix === 120 || prefix === 110) {
        end = pushRun(STRING, i, quotedEnd(s, end, QUOTE, r.backslashInQuotes));
      } else all.push(WORD, i, end);
    } else if (isBlank(c)) {
      end = i + 1;
      while (end < n && isBlank(s.charCodeAt(end))) end++;
    } else if (isDigit(c)) {
      // MySQL names may start with a digit (2fa_codes); elsewhere a number
      // ends where its digits do.
      end = i + 1;
      while (end < n && isDigit(s.charCodeAt(end))) end++;
      if (r.digitLedNames && end < n && isWordPart(s.charCodeAt(end))) {
        while (end < n && isWordPart(s.charCodeAt(end))) end++;
        all.push(/^\d+(e\d+)?$/i.test(s.slice(i, end)) ? NUMBER : WORD, i, end);
      } else all.push(NUMBER, i, end);
    } else {
      const next = code(s, i + 1);
      if (c === DASH && next === DASH && (!r.dashNeedsBlank || i + 2 >= n || code(s, i + 2) <= 32)) {
        end = pushRun(COMMENT, i, lineEnd(s, i));
      } else if (c === HASH && r.hashComments) {
        end = pushRun(COMMENT, i, lineEnd(s, i));
      } else if (c === SLASH && next === STAR) {
        const third = code(s, i + 2);
        const bang = third === BANG ? i + 3 : third === 77 && code(s, i + 3) === BANG ? i + 4 : -1; // /*! or /*M!
        if (r.executableComments && bang > 0 && !inExecutable) {
          end = bang;
          while (end < n && isDigit(s.charCodeAt(end))) end++;
          inExecutable = true;
        } else end = pushRun(COMMENT, i, blockCommentEnd(s, i, r.nestedComments));
      } else if (inExecutable && c === STAR && next === SLASH) {
        inExecutable = false;
        end = i + 2;
      } else if (c === QUOTE) {
        end = pushRun(STRING, i, quotedEnd(s, i, c, r.backslashInQuotes));
      } else if (c === DOUBLE_QUOTE) {
        const str = r.doubleQuoteIsString;
        end = pushRun(str ? STRING : QUOTED, i, quotedEnd(s, i, c, r.backslashInQuotes && str));
      } else if (c === BACKTICK) {
        end = pushRun(QUOTED, i, quotedEnd(s, i, c, false));
      } else if (c === BRACKET && r.bracketNames) {
        const close = s.indexOf("]", i + 1);
        end = pushRun(QUOTED, i, close < 0 ? -1 : close + 1);
      } else if (c === DOLLAR && r.dollarQuotes && dollarTagEnd(s, i) > 0) {
        const tagEnd = dollarTagEnd(s, i);
        const close = s.indexOf(s.slice(i, tagEnd), tagEnd);
        end = pushRun(STRING, i, close < 0 ? -1 : close + (tagEnd - i));
      } else {
        all.push(PUNCT, i, (end = i + 1));
      }
    }
    i = end;
  }
  // Only the last token can be open: the last code token or the last
  // comment, whichever ends the text. The text ends inside code it holds
  // for the server: nothing can be added after it without landing inside it.
  const lastEnd = (t: TokenStore) => (t.length > 0 ? t.ends[t.length - 1] : -1);
  const lastIsComment = comments.length > 0 && lastEnd(comments) > lastEnd(all);
  if (inExecutable && all.length + comments.length > 0) open = true;
  const codeList = all.take(s, open && !lastIsComment);
  const commentList = comments.take(s, open && lastIsComment);
  const last = lastIsComment ? commentList : codeList;
  return { text, engine, code: codeList, comments: commentList, open: open ? last.token(last.length - 1)! : null };
}

// A reading of a text: its code tokens, its comments, and the token the
// text ends inside if it ends inside one. Shared by every caller of the same
// text; never changed in place.
export interface Reading {
  text: string;
  engine: string | null | undefined;
  code: TokenList;
  comments: TokenList;
  open: Token | null;
}

// The tokens with the blanks between them, covering the whole text.
function withBlanks(text: string, r: Reading): Token[] {
  const out: Token[] = [];
  let at = 0;
  const blank = (end: number) => {
    if (end > at) out.push({ kind: "space", start: at, end, text: text.slice(at, end) });
  };
  const add = (t: TokenList, i: number) => {
    blank(t.start(i));
    out.push(t.token(i)!);
    at = t.end(i);
  };
  let c = 0;
  for (let i = 0; i < r.code.length; i++) {
    while (c < r.comments.length && r.comments.start(c) < r.code.start(i)) add(r.comments, c++);
    add(r.code, i);
  }
  while (c < r.comments.length) add(r.comments, c++);
  blank(text.length);
  return out;
}

const KEPT_READINGS = 6;
// By engine, the readings of the texts read last, the least recently used
// first. A text is found by its content (a hash look-up), not by comparing
// it with each. A reading under a server mode is asked for once per reading
// (its facts are kept with the plain one) and is not kept.
const readings = new Map<string, Map<string, Reading>>();

const modeKey = (mode?: MySqlMode) => (mode ? `${mode.noBackslashEscapes ? "n" : ""}${mode.ansiQuotes ? "a" : ""}` : "");

export function readSql(text: string, engine?: string | null, mode?: MySqlMode): Reading {
  if (modeKey(mode) !== "") return readTokens(text, engine, mode);
  const key = engine ?? "";
  let kept = readings.get(key);
  if (!kept) readings.set(key, (kept = new Map()));
  const found = kept.get(text);
  if (found) {
    kept.delete(text);
    kept.set(text, found);
    return found;
  }
  const reading = readTokens(text, engine, mode);
  kept.set(text, reading);
  if (kept.size > KEPT_READINGS) kept.delete(kept.keys().next().value!);
  return reading;
}

// Every token of the text, blanks included, one after another.
export function tokenize(text: string, engine?: string | null, mode?: MySqlMode): readonly Token[] {
  return withBlanks(text, readSql(text, engine, mode));
}

export function codeTokens(text: string, engine?: string | null): TokenList {
  return readSql(text, engine).code;
}

// A bare word, compared without letter case.
export function isWord(t: Token | undefined, ...words: string[]): boolean {
  if (!t || t.kind !== "word") return false;
  // Most words are names: their length alone tells them from the keywords.
  const n = t.end - t.start;
  for (const w of words) if (w.length === n && w === (t.lower ?? t.text.toLowerCase())) return true;
  return false;
}

export const isPunct = (t: Token | undefined, ch: string): boolean => !!t && t.kind === "punct" && t.text === ch;

// The name a quoted or bare identifier token stands for, and whether it was
// quoted (a quoted name keeps its letter case).
export const nameOf = (t: Token): NamePart | null => nameOfText(t.kind, t.text, t.open);

// The text without its one closing ";": the ";" itself goes, comments and
// blanks after it stay, then the whole is trimmed. A literal is never changed.
export function withoutTrailingSemicolon(text: string, engine?: string | null): string {
  const code = readSql(text, engine).code;
  const semi = closingSemicolon(code);
  return semi >= 0 ? (text.slice(0, code.start(semi)) + text.slice(code.end(semi))).trim() : text.trim();
}

// The index of the ";" that closes the text, when its last code token is
// one, else -1.
export function closingSemicolon(code: TokenList): number {
  return code.isPunct(code.length - 1, ";") ? code.length - 1 : -1;
}

// Whether code follows a ";": a script of several statements.
export function severalStatements(code: TokenList): boolean {
  for (let i = 0; i < code.length - 1; i++) if (code.isPunct(i, ";")) return true;
  return false;
}

export const holdsSeveralStatements = (text: string, engine?: string | null): boolean =>
  severalStatements(codeTokens(text, engine));

// A part of a text replaced by another (an insertion when start = end).
export interface Edit {
  start: number;
  end: number;
  text: string;
}

// The text with the edits made; they are given in the order of the text and
// do not overlap.
export function applyEdits(text: string, edits: readonly Edit[]): string {
  if (edits.length === 0) return text;
  // Joined as it goes: cheaper than an array of parts for many edits.
  let out = "";
  let at = 0;
  for (const e of edits) {
    out += text.slice(at, e.start);
    out += e.text;
    at = e.end;
  }
  return out + text.slice(at);
}
