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

// Reads JSON text like JSON.parse (same failures and messages), except that an
// integer beyond 2^53 - 1 in magnitude becomes a bigint with every digit.
export { parseJson as parseJsonExact } from "../ipc/json";
