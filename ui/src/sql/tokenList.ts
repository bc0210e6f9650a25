// The tokens of a reading, held as their kinds, starts and ends in typed
// arrays. A large text makes a great many tokens and the checks look at most
// of them only by kind or by one character: nothing is made per token unless
// a caller asks for its text or for a token object (`token`, `toArray`).

export type TokenKind =
  | "word" // keyword or bare name
  | "number"
  | "string" // any literal: '…', "…" on MySQL, E'…', $tag$…$tag$, B'…', X'…', N'…'
  | "quoted" // quoted name: "…", `…`, [ … ] on SQLite
  | "comment"
  | "space"
  | "punct"; // one character: ; , . ( ) and every operator character

export interface Token {
  readonly kind: TokenKind;
  readonly start: number;
  readonly end: number;
  readonly text: string;
  // A literal, quoted name or block comment that the text ends inside.
  readonly open?: boolean;
  // A word in lower case, for comparing.
  readonly lower?: string;
}

// Kinds as stored, in this order.
const KINDS: readonly TokenKind[] = ["word", "number", "string", "quoted", "comment", "space", "punct"];
export const kindCode = (kind: TokenKind): number => KINDS.indexOf(kind);
const WORD = kindCode("word");
const STRING = kindCode("string");
const QUOTED = kindCode("quoted");
const PUNCT = kindCode("punct");

// A token cut out of a reading: its text (and a word's lower-case form) is
// cut from the source only when asked for.
class ReadToken implements Token {
  private cut: string | undefined = undefined;
  private folded: string | undefined = undefined;
  constructor(
    private readonly src: string,
    readonly kind: TokenKind,
    readonly start: number,
    readonly end: number,
    readonly open: boolean,
  ) {}
  get text(): string {
    return (this.cut ??= this.src.slice(this.start, this.end));
  }
  get lower(): string | undefined {
    return this.kind === "word" ? (this.folded ??= this.text.toLowerCase()) : undefined;
  }
}

// Whether s[start, end) is the lower-case word `w` in any letter case,
// without cutting it out. A character beyond ASCII may fold to an ASCII one
// (the Kelvin sign to k): such words are folded as a whole.
export function sameWord(s: string, start: number, end: number, w: string): boolean {
  if (end - start !== w.length) return false;
  for (let k = 0; k < w.length; k++) {
    let c = s.charCodeAt(start + k);
    if (c >= 0x80) return s.slice(start, end).toLowerCase() === w;
    if (c >= 65 && c <= 90) c |= 32;
    if (c !== w.charCodeAt(k)) return false;
  }
  return true;
}

// One name as written: quoted names keep their case.
export interface NamePart {
  name: string;
  quoted: boolean;
}

// The name PostgreSQL reads: a bare name folded to lower case, a quoted one
// as written.
export const postgresName = (p: NamePart): string => (p.quoted ? p.name : p.name.toLowerCase());

// The name a quoted or bare identifier stands for, and whether it was quoted
// (a quoted name keeps its letter case).
export function nameOfText(kind: TokenKind, text: string, open: boolean | undefined): NamePart | null {
  if (kind === "word") return { name: text, quoted: false };
  if (kind !== "quoted" && !(kind === "string" && text.startsWith('"'))) return null;
  const q = text[0];
  const close = q === "[" ? "]" : q;
  let body = text.slice(1, open || !text.endsWith(close) || text.length < 2 ? undefined : -1);
  if (q !== "[") body = body.split(q + q).join(q);
  return { name: body, quoted: true };
}

// Kinds, starts and ends of tokens as they are read. One store serves every
// reading in turn: it grows as needed and keeps its room (up to `keep`
// tokens), so reading a text writes to memory already in use, and each
// reading keeps a copy of its own tokens at their exact size.
export class TokenStore {
  kinds: Uint8Array;
  starts: Int32Array;
  ends: Int32Array;
  length = 0;
  constructor(
    private readonly keep: number,
    capacity = Math.min(keep, 1024),
  ) {
    this.kinds = new Uint8Array(capacity);
    this.starts = new Int32Array(capacity);
    this.ends = new Int32Array(capacity);
  }
  push(kind: number, start: number, end: number): void {
    if (this.length === this.kinds.length) this.resize(Math.max(16, this.length * 2));
    this.kinds[this.length] = kind;
    this.starts[this.length] = start;
    this.ends[this.length++] = end;
  }
  private resize(n: number): void {
    const kinds = new Uint8Array(n);
    const starts = new Int32Array(n);
    const ends = new Int32Array(n);
    kinds.set(this.kinds.subarray(0, Math.min(n, this.length)));
    starts.set(this.starts.subarray(0, Math.min(n, this.length)));
    ends.set(this.ends.subarray(0, Math.min(n, this.length)));
    this.kinds = kinds;
    this.starts = starts;
    this.ends = ends;
  }
  // The tokens read, the last one left open when `lastOpen`; the store is
  // then empty for the next reading.
  take(src: string, lastOpen: boolean): TokenList {
    const n = this.length;
    const list = new TokenList(
      src,
      this.kinds.slice(0, n),
      this.starts.slice(0, n),
      this.ends.slice(0, n),
      0,
      n,
      lastOpen,
    );
    this.length = 0;
    if (this.kinds.length > this.keep) this.resize(this.keep);
    return list;
  }
}

// A run of tokens of one text, indexed from 0 like an array: an index out of
// the run is no token (its kind is undefined, it is no word and no name).
// Never changed once made; `slice` makes a view on the same arrays.
export class TokenList {
  constructor(
    readonly src: string,
    private readonly kinds: Uint8Array,
    private readonly starts: Int32Array,
    private readonly ends: Int32Array,
    private readonly base: number,
    readonly length: number,
    // Whether the last token is a literal, quoted name or comment that the
    // text ends inside.
    private readonly lastOpen: boolean,
  ) {}

  private has(i: number): boolean {
    return i >= 0 && i < this.length;
  }

  kind(i: number): TokenKind | undefined {
    return this.has(i) ? KINDS[this.kinds[this.base + i]] : undefined;
  }

  // Whether the token at i is a word: a keyword or a bare name.
  isWordToken(i: number): boolean {
    return this.has(i) && this.kinds[this.base + i] === WORD;
  }

  // Whether the token at i is a literal or a quoted name.
  isQuotedRun(i: number): boolean {
    const k = this.has(i) ? this.kinds[this.base + i] : -1;
    return k === STRING || k === QUOTED;
  }

  start(i: number): number {
    return this.starts[this.base + i];
  }

  end(i: number): number {
    return this.ends[this.base + i];
  }

  text(i: number): string {
    return this.src.slice(this.starts[this.base + i], this.ends[this.base + i]);
  }

  // The character of the punctuation token at i, as a code; -1 for any
  // other token.
  punct(i: number): number {
    return this.has(i) && this.kinds[this.base + i] === PUNCT ? this.src.charCodeAt(this.starts[this.base + i]) : -1;
  }

  // The first character of the token at i, as a code (-1 for no token).
  firstCode(i: number): number {
    return this.has(i) ? this.src.charCodeAt(this.starts[this.base + i]) : -1;
  }

  isOpen(i: number): boolean {
    return this.lastOpen && i === this.length - 1;
  }

  token(i: number): Token | undefined {
    if (!this.has(i)) return undefined;
    return new ReadToken(this.src, KINDS[this.kinds[this.base + i]], this.start(i), this.end(i), this.isOpen(i));
  }

  toArray(): Token[] {
    const out: Token[] = [];
    for (let i = 0; i < this.length; i++) out.push(this.token(i)!);
    return out;
  }

  // The tokens from `from` up to `to`, as Array's slice takes them.
  slice(from = 0, to = this.length): TokenList {
    const n = this.length;
    const a = from < 0 ? Math.max(n + from, 0) : Math.min(from, n);
    const b = to < 0 ? Math.max(n + to, 0) : Math.min(to, n);
    const len = Math.max(b - a, 0);
    const lastOpen = this.lastOpen && a + len === n;
    return new TokenList(this.src, this.kinds, this.starts, this.ends, this.base + a, len, lastOpen);
  }

  // A bare word, compared without letter case with a lower-case word.
  isWord(i: number, word: string): boolean {
    return this.isWordToken(i) && sameWord(this.src, this.starts[this.base + i], this.ends[this.base + i], word);
  }

  // A bare word that is one of the words.
  isWordIn(i: number, words: readonly string[]): boolean {
    if (!this.isWordToken(i)) return false;
    const s = this.starts[this.base + i];
    const e = this.ends[this.base + i];
    for (const w of words) if (sameWord(this.src, s, e, w)) return true;
    return false;
  }

  isPunct(i: number, ch: string): boolean {
    return (
      this.has(i) &&
      this.kinds[this.base + i] === PUNCT &&
      ch.length === 1 &&
      this.src.charCodeAt(this.starts[this.base + i]) === ch.charCodeAt(0)
    );
  }

  // A word used as a keyword rather than as a name: not after "." (t.offset)
  // or AS (AS offset), and not followed by "." (offset.x).
  isKeywordAt(i: number, word: string): boolean {
    return this.isWord(i, word) && this.standsAsKeyword(i);
  }

  // One of the words, used as a keyword.
  isKeywordIn(i: number, words: readonly string[]): boolean {
    return this.isWordIn(i, words) && this.standsAsKeyword(i);
  }

  private standsAsKeyword(i: number): boolean {
    return !this.isPunct(i - 1, ".") && !this.isWord(i - 1, "as") && !this.isPunct(i + 1, ".");
  }

  // The name a quoted or bare identifier at i stands for.
  nameOf(i: number): NamePart | null {
    const kind = this.kind(i);
    if (kind !== "word" && kind !== "quoted" && !(kind === "string" && this.firstCode(i) === 34)) return null;
    return nameOfText(kind, this.text(i), this.isOpen(i));
  }
}
