// Rules of editing in the results grid: when a cell edit counts, what a
// MongoDB save sends, which rows can be identified, and the status texts.
import { groupEdits, rowCondition, splitEditKey, type PendingEdits, type Row } from "../sql/builders";
import { isNullish, valueText } from "./gridModel";
import { parseJson, toJson } from "../text/json";

export type EditValue = string | null;

export const editKey = (row: number, column: string) => `${row}:${column}`;

// The text a cell editor starts from: null stays null.
export const editTextOf = (v: unknown): EditValue => (isNullish(v) ? null : valueText(v));

// An edit equal to the loaded value is no edit, so editing a cell back to its
// loaded text clears it. NULL and the empty text differ, and so do 5 and 5.0.
export function isUnchanged(loaded: unknown, value: EditValue): boolean {
  if (value === null) return isNullish(loaded);
  return !isNullish(loaded) && value === valueText(loaded);
}

// The map without one key; the same map when the key is absent, so that a
// state holding it does not change for nothing.
export function withoutKey<K, V>(m: ReadonlyMap<K, V>, key: K): ReadonlyMap<K, V> {
  if (!m.has(key)) return m;
  const next = new Map(m);
  next.delete(key);
  return next;
}

export function withEdit(edits: PendingEdits, key: string, value: EditValue | undefined): Map<string, EditValue> {
  const next = new Map(edits);
  if (value === undefined) next.delete(key);
  else next.set(key, value);
  return next;
}

// A card edit is kept as the edit text the grid shows; its exact JSON is kept
// beside it so a MongoDB save stores the type the user wrote ("42" stays a
// string, 42 a number).
export function cardEdit(value: unknown): { text: EditValue; json: string } {
  const json = toJson(value === undefined ? null : value);
  if (value === null || value === undefined) return { text: "null", json };
  return { text: valueText(value), json };
}

// What mongo_update_field gets for an edit: the card's JSON when the edit came
// from a card, else "null" for NULL and the typed text itself (text that reads
// as JSON is stored as that JSON value).
export function mongoValueJson(edit: EditValue, cardJson?: string): string {
  if (cardJson !== undefined) return cardJson;
  return edit === null ? "null" : edit;
}

export const mongoIdJson = (row: Row | undefined) => toJson(row?._id ?? null);

// Rows that no statement could name: no row id, and no condition part (MySQL,
// no primary key known, every loaded value NULL). Nothing is sent for them.
export function unidentifiableRows(
  engine: string,
  columns: readonly string[],
  rows: readonly (Row | undefined)[],
  indexes: Iterable<number>,
  rowIds?: readonly (string | null | undefined)[] | null,
  primaryKeys?: readonly string[] | null,
): number[] {
  const out: number[] = [];
  for (const i of indexes) {
    if (rowIds?.[i]) continue;
    if (rowCondition(engine, columns, rows[i], primaryKeys) === "") out.push(i);
  }
  return out;
}

export function unidentifiableText(indexes: readonly number[], action: "saved" | "deleted"): string {
  const numbers = indexes.map((i) => i + 1).join(", ");
  const what = indexes.length > 1 ? `Rows ${numbers} can't` : `Row ${numbers} can't`;
  return `${what} be identified: no primary key is known and every value is NULL. Nothing was ${action}.`;
}

export const editedRows = (edits: PendingEdits) => [...groupEdits(edits).keys()];

// Edits of the rows whose statements ran before a failure: they are already
// stored, so a second save must not send them again.
export function dropSavedRows(edits: PendingEdits, savedRows: readonly number[]): Map<string, EditValue> {
  const saved = new Set(savedRows);
  const next = new Map<string, EditValue>();
  for (const [k, v] of edits) if (!saved.has(splitEditKey(k).row)) next.set(k, v);
  return next;
}

export interface StatusMessage {
  ok: boolean;
  text: string;
}

export const ZERO_MATCHED =
  "0 rows matched — nothing changed. The row couldn't be uniquely identified (some column values don't match exactly).";

const rows = (n: number) => `${n} row${n === 1 ? "" : "s"}`;

interface Outcome {
  missed: number;
  over: boolean;
}

// `counts` holds what each statement reported when the host tells; without
// them only the sum is judged.
function outcome(total: number, statements: number, counts?: readonly number[]): Outcome {
  const known = counts && counts.length === statements ? counts : null;
  return {
    missed: known ? known.filter((c) => c === 0).length : total < statements ? statements - total : 0,
    over: known ? known.some((c) => c > 1) : total > statements,
  };
}

export function saveStatus(total: number, statements: number, counts?: readonly number[]): StatusMessage {
  if (total === 0) return { ok: false, text: ZERO_MATCHED };
  const { missed, over } = outcome(total, statements, counts);
  const done = `Updated ${rows(total)}`;
  if (missed > 0 && over)
    return { ok: false, text: `${done} — ${missed} of ${statements} edited rows matched nothing and others matched more than one row.` };
  if (over) return { ok: false, text: `${done}, more than the ${statements} edited — the rows weren't uniquely identified.` };
  if (missed > 0)
    return { ok: false, text: `${done} — ${missed} of ${statements} edited rows matched nothing and kept their values.` };
  return { ok: true, text: done };
}

export function deleteStatus(total: number, selected: number, counts?: readonly number[]): StatusMessage {
  if (total === 0) return { ok: false, text: "Deleted 0 rows — no row matched, nothing was deleted." };
  const { missed, over } = outcome(total, selected, counts);
  const done = `Deleted ${rows(total)}`;
  if (missed > 0 && over)
    return { ok: false, text: `${done} — ${missed} of the ${selected} selected matched nothing and others matched more than one row.` };
  if (over) return { ok: false, text: `${done}, more than the ${selected} selected — the rows weren't uniquely identified.` };
  if (missed > 0) return { ok: false, text: `${done} — ${missed} of the ${selected} selected matched nothing.` };
  return { ok: true, text: done };
}

export const fieldsStatus = (n: number): StatusMessage => ({ ok: true, text: `Updated ${n} field${n > 1 ? "s" : ""}` });

export function previewTitle(mongo: boolean, n: number): string {
  return `${mongo ? "Preview changes" : "Query preview"} — ${n} ${mongo ? "change" : "statement"}${n === 1 ? "" : "s"}`;
}

export const deleteHeading = (n: number) => `Delete ${n} row${n > 1 ? "s" : ""}?`;
export const deleteButtonTitle = (n: number) => `Delete ${n} selected row${n > 1 ? "s" : ""}`;

// Text that mongo_update_field reads as JSON goes as that value; any other
// text goes as a string. The preview shows each value so.
function sentJsonText(valueJson: string): string {
  try {
    parseJson(valueJson);
    return valueJson;
  } catch {
    return JSON.stringify(valueJson);
  }
}

// The MongoDB preview: one updateOne per edited document, each value with the
// type it will be sent as (31, not "31"; a card's JSON as it was written).
export function mongoPreview(
  collection: string,
  rows: readonly (Row | undefined)[],
  edits: PendingEdits,
  cardJson: ReadonlyMap<string, string>,
): string[] {
  const out: string[] = [];
  for (const [index, cols] of groupEdits(edits)) {
    const fields = [...cols].map(([c, v]) => {
      const sent = sentJsonText(mongoValueJson(v, cardJson.get(editKey(index, c))));
      return `    ${JSON.stringify(c)}: ${sent}`;
    });
    const set = fields.length === 0 ? "{}" : "{\n" + fields.join(",\n") + "\n  }";
    out.push([`db.${collection}.updateOne(`, `  { _id: ${mongoIdJson(rows[index])} },`, `  { $set: ${set} }`, ");"].join("\n"));
  }
  return out;
}

// What a preview says of rows a save will refuse, instead of statements
// that could match nothing.
export function refusedPreviewText(indexes: readonly number[]): string {
  return `-- ${unidentifiableText(indexes, "saved")}`;
}

// The value a stored edit leaves in its cell, read as the engine reads what
// was sent: a card's JSON as written; on MongoDB, text that reads as JSON as
// that value; else the text.
export function storedValue(mongo: boolean, text: EditValue, cardJson: string | undefined): unknown {
  if (cardJson !== undefined) return parseJson(cardJson);
  if (text === null || !mongo) return text;
  try {
    return parseJson(text);
  } catch {
    return text;
  }
}
