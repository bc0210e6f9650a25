// Rules of the document card: coloured JSON and what an applied edit reports.
import { parseJsonExact, toJson } from "./jsonText";

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const TOKEN =
  /("(?:\\u[0-9a-fA-F]{4}|\\[^u]|[^\\"])*"(?:\s*:)?|\b(?:true|false|null)\b|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;

// The text is escaped before any span is added, so nothing inside a value can
// ever become markup; the spans are the only tags in the result.
export function highlightJson(value: unknown): string {
  const text = value === undefined ? "" : toJson(value, 2);
  return escapeHtml(text).replace(TOKEN, (token) => {
    let cls: string;
    if (token.startsWith('"')) cls = /:$/.test(token) ? "text-sky-300" : "text-green-400";
    else if (token === "true" || token === "false") cls = "text-purple-400";
    else if (token === "null") cls = "text-text-muted italic";
    else cls = "text-amber-400";
    return `<span class="${cls}">${token}</span>`;
  });
}

export const docText = (doc: Record<string, unknown>) => toJson(doc, 2);

export const DEFAULT_READ_ONLY = ["_id"];

export type ApplyOutcome = { ok: true; changes: Record<string, unknown> } | { ok: false; error: string };

// The changed fields of an applied edit text. Fields missing from the text are
// no change: a card never removes a field.
export function applyCardEdit(
  doc: Record<string, unknown>,
  text: string,
  readOnly: readonly string[] = DEFAULT_READ_ONLY,
): ApplyOutcome {
  let parsed: unknown;
  try {
    parsed = parseJsonExact(text);
  } catch (e) {
    return { ok: false, error: (e instanceof Error && e.message) || "Invalid JSON" };
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed))
    return { ok: false, error: "Must be a JSON object" };
  const changes: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (readOnly.includes(key)) continue;
    if (!Object.prototype.hasOwnProperty.call(doc, key) || toJson(value) !== toJson(doc[key])) changes[key] = value;
  }
  return { ok: true, changes };
}

// Fields of the document the edit text would leave out.
export function droppedFields(
  doc: Record<string, unknown>,
  text: string,
  readOnly: readonly string[] = DEFAULT_READ_ONLY,
): string[] {
  let parsed: unknown = null;
  try {
    parsed = parseJsonExact(text);
  } catch {
    parsed = null;
  }
  const obj = parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as object) : null;
  return Object.keys(doc).filter(
    (k) => !readOnly.includes(k) && (obj === null || !Object.prototype.hasOwnProperty.call(obj, k)),
  );
}
