// JSON as the bridge carries it. Databases hold integers that a JavaScript
// number cannot (a PostgreSQL bigint of 9007199254740993 would read as
// ...992), so an integer token outside ±(2^53 − 1) is read as a `bigint`;
// every other number stays a `number`. Writing does the reverse: a `bigint`
// goes out as its bare digits.

// An integer token that may lie beyond 2^53 - 1 (17 or more digits, or 16
// starting with 9), between JSON punctuation. It may also match inside a
// string, which only costs the slower exact reading.
const LONG_INTEGER = /(?:^|[[,:])\s*-?(?:[1-9]\d{16,}|9\d{15})\s*(?:$|[\],}])/;
const INTEGER_SOURCE = /^-?\d+$/;

type Reviver = (this: unknown, key: string, value: unknown, context?: { source?: string }) => unknown;

function exactReviver(_key: string, value: unknown, context?: { source?: string }): unknown {
  if (typeof value === "number" && !Number.isSafeInteger(value)) {
    const source = context?.source;
    if (source !== undefined && INTEGER_SOURCE.test(source)) return BigInt(source);
  }
  return value;
}

// Whether JSON.parse hands a reviver each number's source text (JavaScriptCore
// does; older engines do not, and then the reader below does the work).
let sourceAccess: boolean | undefined;
function hasSourceAccess(): boolean {
  if (sourceAccess === undefined) {
    let seen = false;
    (JSON.parse as (text: string, reviver: Reviver) => unknown)("12", (_k, v, context) => {
      seen = context?.source === "12";
      return v;
    });
    sourceAccess = seen;
  }
  return sourceAccess;
}

export function parseJson(text: string): unknown {
  if (!LONG_INTEGER.test(text)) return JSON.parse(text);
  const marked = parseMarked(text);
  if (marked !== NO_MARKING) return marked;
  if (hasSourceAccess()) return (JSON.parse as (t: string, r: Reviver) => unknown)(text, exactReviver);
  return parseExact(text);
}

// The fast exact reading: every integer token beyond 2^53 - 1 outside
// strings becomes a string with a mark in front, JSON.parse reads the
// result, and a walk turns the marked strings into bigints. The mark is an
// escape no JSON writer puts at the start of a string by chance; a text
// that does hold it is read another way.
const MARK_ESCAPED = "\\u0000\\u0001\\u0002";
const MARK = "\u0000\u0001\u0002";
const NO_MARKING = Symbol("no marking");

// Runs of 16 or more digits; which of them are integer tokens outside
// strings is decided around each match.
const DIGIT_RUN = /-?\d{16,}/g;

function isNumberPart(c: number): boolean {
  return (c >= 48 && c <= 57) || c === 46 || c === 101 || c === 69 || c === 43 || c === 45;
}

function parseMarked(text: string): unknown {
  const parts: string[] = [];
  let last = 0;
  const n = text.length;
  // The next digit run at or after a position, found by the regex engine
  // and kept until the scan passes it, so the text is searched once.
  let runStart = -1;
  let runEnd = -1;
  const findRun = (from: number) => {
    DIGIT_RUN.lastIndex = from;
    const m = DIGIT_RUN.exec(text);
    runStart = m ? m.index : n;
    runEnd = m ? m.index + m[0].length : n;
  };
  findRun(0);
  let i = 0;
  while (i < n) {
    const quote = text.indexOf('"', i);
    const stringStart = quote < 0 ? n : quote;
    while (runStart < stringStart) {
      const before = runStart > 0 ? text.charCodeAt(runStart - 1) : 32;
      const after = runEnd < n ? text.charCodeAt(runEnd) : 32;
      if (!isNumberPart(before) && after !== 46 && after !== 101 && after !== 69) {
        const token = text.slice(runStart, runEnd);
        if (!Number.isSafeInteger(Number(token))) {
          parts.push(text.slice(last, runStart), '"', MARK_ESCAPED, token, '"');
          last = runEnd;
        }
      }
      findRun(runEnd);
    }
    if (stringStart === n) break;
    // A string: its end is the next quote not escaped by an odd run of
    // backslashes.
    i = stringStart + 1;
    if (text.startsWith(MARK_ESCAPED, i)) return NO_MARKING;
    for (;;) {
      const q = text.indexOf('"', i);
      if (q < 0) return NO_MARKING; // malformed: let the other reader say so
      let b = q - 1;
      while (text.charCodeAt(b) === 92) b--;
      i = q + 1;
      if ((q - 1 - b) % 2 === 0) break;
    }
    if (runStart < i) findRun(i);
  }
  if (parts.length === 0) return JSON.parse(text);
  parts.push(text.slice(last));
  return unmark(JSON.parse(parts.join("")));
}

function unmarkValue(v: unknown): unknown {
  return typeof v === "string" && v.startsWith(MARK) ? BigInt(v.slice(MARK.length)) : v;
}

// Without recursion, so that nesting depth is bounded by memory only.
function unmark(root: unknown): unknown {
  const top = unmarkValue(root);
  const stack: unknown[] = [top];
  while (stack.length > 0) {
    const v = stack.pop();
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) {
        const e = v[i];
        if (typeof e === "string") {
          if (e.startsWith(MARK)) v[i] = BigInt(e.slice(MARK.length));
        } else if (e !== null && typeof e === "object") {
          stack.push(e);
        }
      }
    } else if (v !== null && typeof v === "object") {
      const o = v as Record<string, unknown>;
      for (const k of Object.keys(o)) {
        const e = o[k];
        if (typeof e === "string") {
          if (e.startsWith(MARK)) o[k] = BigInt(e.slice(MARK.length));
        } else if (e !== null && typeof e === "object") {
          stack.push(e);
        }
      }
    }
  }
  return top;
}

// For tests: the reading that engines without source access get.
export function parseExact(text: string): unknown {
  return new ExactReader(text).document();
}

const NUMBER = /-?(?:0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/y;
const BLANK = /[ \t\n\r]*/y;
const PLAIN_STRING = /"[^"\\\u0000-\u001f]*"/y;
const STRING = /"(?:[^"\\\u0000-\u001f]|\\(?:["\\/bfnrt]|u[0-9a-fA-F]{4}))*"/y;

type Container = { kind: "array"; value: unknown[] } | { kind: "object"; value: Record<string, unknown>; key: string };

// A reader with its own stack instead of recursion, so nesting depth is
// bounded by memory only, like JSON.parse's.
class ExactReader {
  private pos = 0;
  constructor(private readonly s: string) {}

  document(): unknown {
    const stack: Container[] = [];
    let result: unknown;
    for (;;) {
      let value: unknown;
      this.blank();
      const c = this.s[this.pos];
      if (c === "[") {
        this.pos++;
        this.blank();
        if (this.s[this.pos] === "]") {
          this.pos++;
          value = [];
        } else {
          stack.push({ kind: "array", value: [] });
          continue;
        }
      } else if (c === "{") {
        this.pos++;
        this.blank();
        if (this.s[this.pos] === "}") {
          this.pos++;
          value = {};
        } else {
          stack.push({ kind: "object", value: {}, key: this.key() });
          continue;
        }
      } else {
        value = this.scalar();
      }
      // Hand the value to its container; close every container that ends here.
      for (;;) {
        const top = stack[stack.length - 1];
        if (!top) {
          result = value;
          this.blank();
          if (this.pos !== this.s.length) this.fail();
          return result;
        }
        if (top.kind === "array") top.value.push(value);
        else define(top.value, top.key, value);
        this.blank();
        const next = this.s[this.pos++];
        if (next === ",") {
          if (top.kind === "object") top.key = this.key();
          break;
        }
        if (next !== (top.kind === "array" ? "]" : "}")) this.fail();
        stack.pop();
        value = top.value;
      }
    }
  }

  private blank() {
    BLANK.lastIndex = this.pos;
    BLANK.test(this.s);
    this.pos = BLANK.lastIndex;
  }

  private key(): string {
    this.blank();
    const k = this.string();
    this.blank();
    if (this.s[this.pos++] !== ":") this.fail();
    return k;
  }

  private string(): string {
    PLAIN_STRING.lastIndex = this.pos;
    if (PLAIN_STRING.test(this.s)) {
      const text = this.s.slice(this.pos + 1, PLAIN_STRING.lastIndex - 1);
      this.pos = PLAIN_STRING.lastIndex;
      return text;
    }
    STRING.lastIndex = this.pos;
    if (!STRING.test(this.s)) this.fail();
    const token = this.s.slice(this.pos, STRING.lastIndex);
    this.pos = STRING.lastIndex;
    // Escapes, surrogate pairs and lone surrogates exactly as JSON.parse reads them.
    return JSON.parse(token) as string;
  }

  private scalar(): unknown {
    const c = this.s[this.pos];
    if (c === '"') return this.string();
    for (const [word, value] of LITERALS) {
      if (this.s.startsWith(word, this.pos)) {
        this.pos += word.length;
        return value;
      }
    }
    NUMBER.lastIndex = this.pos;
    const m = NUMBER.exec(this.s);
    if (!m || m[0] === "" || m[0] === "-") this.fail();
    this.pos = NUMBER.lastIndex;
    const token = m![0];
    const n = Number(token);
    if (m![1] === undefined && m![2] === undefined && !Number.isSafeInteger(n)) return BigInt(token);
    return n;
  }

  private fail(): never {
    throw new SyntaxError(`JSON Parse error at position ${this.pos}`);
  }
}

const LITERALS: [string, unknown][] = [
  ["true", true],
  ["false", false],
  ["null", null],
];

// "__proto__" is an own key in JSON, as JSON.parse makes it.
function define(target: Record<string, unknown>, key: string, value: unknown) {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

// A random mark that no text of the page carries, so that the strings
// standing in for big integers are told apart from real strings.
const BIGINT_MARK = `bigint-${Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join("")}:`;
const MARKED = new RegExp(`"${BIGINT_MARK}(-?\\d+)"`, "g");

// Like JSON.stringify(value, null, space), a bigint written as its digits; a
// value JSON has no text for (undefined, a function) writes as "".
export function toJson(value: unknown, space = 0): string {
  let marked = false;
  const text: string | undefined = JSON.stringify(
    value,
    (_key, v: unknown) => {
      if (typeof v !== "bigint") return v;
      marked = true;
      return BIGINT_MARK + v.toString();
    },
    space,
  );
  if (text === undefined) return "";
  return marked ? text.replace(MARKED, "$1") : text;
}
