// JSON text of a cell value. JSON.stringify throws on a bigint, and a big
// integer must keep every digit, so it is written as bare digits.
export function jsonText(value: unknown, indent = 0): string {
  return write(value, indent > 0 ? " ".repeat(indent) : "", "");
}

function write(value: unknown, step: string, pad: string): string {
  if (value === null || value === undefined) return "null";
  switch (typeof value) {
    case "bigint":
      return value.toString();
    case "number":
      return Number.isFinite(value) ? String(value) : "null";
    case "boolean":
      return value ? "true" : "false";
    case "string":
      return JSON.stringify(value);
    case "object":
      break;
    default:
      return "null";
  }
  const inner = pad + step;
  const open = step ? "\n" + inner : "";
  const sep = step ? ",\n" + inner : ",";
  const close = step ? "\n" + pad : "";
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    return "[" + open + value.map((v) => write(v, step, inner)).join(sep) + close + "]";
  }
  const entries = Object.entries(value as Record<string, unknown>).filter(
    ([, v]) => v !== undefined && typeof v !== "function",
  );
  if (entries.length === 0) return "{}";
  const colon = step ? ": " : ":";
  return "{" + open + entries.map(([k, v]) => JSON.stringify(k) + colon + write(v, step, inner)).join(sep) + close + "}";
}
