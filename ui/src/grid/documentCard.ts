// Rules of the document card: what an applied edit reports.
import { parseJson, toJson } from "../text/json";

// The document's JSON, its fields in `fields` order when given: a field
// named "2023" keeps its place, where an object would put it first.
export function docText(doc: Record<string, unknown>, fields?: readonly string[]): string {
  if (!fields) return toJson(doc, 2);
  const parts = fields
    .filter((f) => doc[f] !== undefined)
    .map((f) => `  ${JSON.stringify(f)}: ${toJson(doc[f], 2).replace(/\n/g, "\n  ")}`);
  return parts.length === 0 ? "{}" : "{\n" + parts.join(",\n") + "\n}";
}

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
    parsed = parseJson(text);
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
    parsed = parseJson(text);
  } catch {
    parsed = null;
  }
  const obj = parsed !== null && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as object) : null;
  return Object.keys(doc).filter(
    (k) => !readOnly.includes(k) && (obj === null || !Object.prototype.hasOwnProperty.call(obj, k)),
  );
}

// A card belongs to its document, not to its place in the list: its `_id`
// (MongoDB) or key (Redis) where the row has one, else the row itself. So a
// card being edited while the rows change never edits the document that takes
// its place, and closes when its own document leaves.
const rowKeys = new WeakMap<object, number>();
let lastRowKey = 0;
// Where a row holds its document's identity: a Redis key or a MongoDB _id.
export const idPosition = (names: readonly string[], engine: string): number => names.indexOf(engine === "redis" ? "key" : "_id");

export function documentKey(row: readonly unknown[], idPos: number): string {
  const id = idPos >= 0 ? row[idPos] : undefined;
  if (id !== undefined && id !== null) return "id:" + toJson(id);
  let n = rowKeys.get(row);
  if (n === undefined) rowKeys.set(row, (n = ++lastRowKey));
  return "row:" + n;
}
