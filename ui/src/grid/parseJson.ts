// Reads JSON text like JSON.parse (same failures and messages), except that an
// integer beyond 2^53 - 1 in magnitude becomes a bigint with every digit.
const SCALAR = /-?\d+(\.\d+)?([eE][+-]?\d+)?|true|false|null/y;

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
