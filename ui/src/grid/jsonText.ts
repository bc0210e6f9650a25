// JSON writing for values that may hold bigint (integers beyond 2^53 - 1
// reach the page as bigint so no digit is lost). JSON.stringify throws on
// them; here they are written as bare digits, like any other integer.

function writeString(s: string): string {
  return JSON.stringify(s);
}

function write(value: unknown, indent: string, level: number): string | undefined {
  if (value === null) return "null";
  switch (typeof value) {
    case "bigint":
      return value.toString();
    case "number":
      return Number.isFinite(value) ? JSON.stringify(value) : "null";
    case "boolean":
      return value ? "true" : "false";
    case "string":
      return writeString(value);
    case "undefined":
    case "function":
    case "symbol":
      return undefined;
  }
  const inner = indent ? "\n" + indent.repeat(level + 1) : "";
  const close = indent ? "\n" + indent.repeat(level) : "";
  const sep = indent ? ": " : ":";
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    const items = value.map((v) => write(v, indent, level + 1) ?? "null");
    return "[" + inner + items.join("," + inner) + close + "]";
  }
  const parts: string[] = [];
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    const text = write(v, indent, level + 1);
    if (text !== undefined) parts.push(writeString(k) + sep + text);
  }
  if (parts.length === 0) return "{}";
  return "{" + inner + parts.join("," + inner) + close + "}";
}

// Like JSON.stringify(value, null, space), bigint written as digits.
export function toJson(value: unknown, space = 0): string {
  return write(value, " ".repeat(space), 0) ?? "";
}

const SCALAR = /-?\d+(\.\d+)?([eE][+-]?\d+)?|true|false|null/y;

// Reads JSON text like JSON.parse (same failures and messages), except that an
// integer beyond 2^53 - 1 in magnitude becomes a bigint with every digit.
export function parseJsonExact(text: string): unknown {
  const plain = JSON.parse(text);
  if (!/\d{16}/.test(text)) return plain;
  let pos = 0;
  const ws = () => {
    while (pos < text.length && " \t\n\r".includes(text[pos])) pos++;
  };
  const value = (): unknown => {
    ws();
    const c = text[pos];
    if (c === "{") {
      pos++;
      const obj: Record<string, unknown> = {};
      ws();
      if (text[pos] === "}") {
        pos++;
        return obj;
      }
      for (;;) {
        ws();
        const key = str();
        ws();
        pos++; // ':'
        const v = value();
        Object.defineProperty(obj, key, { value: v, enumerable: true, writable: true, configurable: true });
        ws();
        if (text[pos++] === "}") return obj;
      }
    }
    if (c === "[") {
      pos++;
      const arr: unknown[] = [];
      ws();
      if (text[pos] === "]") {
        pos++;
        return arr;
      }
      for (;;) {
        arr.push(value());
        ws();
        if (text[pos++] === "]") return arr;
      }
    }
    if (c === '"') return str();
    SCALAR.lastIndex = pos;
    const m = SCALAR.exec(text);
    const tok = m![0];
    pos += tok.length;
    if (tok === "true") return true;
    if (tok === "false") return false;
    if (tok === "null") return null;
    if (!m![1] && !m![2]) {
      const n = Number(tok);
      return Number.isSafeInteger(n) ? n : BigInt(tok);
    }
    return Number(tok);
  };
  const str = (): string => {
    const start = pos;
    pos++;
    while (text[pos] !== '"') pos += text[pos] === "\\" ? 2 : 1;
    pos++;
    return JSON.parse(text.slice(start, pos)) as string;
  };
  return value();
}
