// The pending edits of a grid, as one state and the changes made to it. Both
// grids keep their edits here, so a rule mended once holds in both.
import { splitEditKey } from "../sql/builders";
import { cardEdit, editKey, isUnchanged, type EditValue } from "./gridEditing";

export interface PendingState {
  // Edit key ("row:column") → the text a cell will be given, or null.
  edits: ReadonlyMap<string, EditValue>;
  // Keys whose text is the column's default expression ("Set Default").
  defaults: ReadonlySet<string>;
  // The exact JSON a document card wrote, beside its text.
  cardJson: ReadonlyMap<string, string>;
}

export const NO_PENDING: PendingState = { edits: new Map(), defaults: new Set(), cardJson: new Map() };

export type PendingAction =
  // A cell editor closed with `value`; `loaded` is the cell's loaded value.
  | { type: "cell"; key: string; value: EditValue; loaded: unknown; isDefault: boolean }
  // A document card changed fields of row `index`.
  | { type: "card"; index: number; changes: Record<string, unknown> }
  // Rows whose edits go (stored, discarded, or gone from the grid).
  | { type: "dropRows"; rows: Iterable<number> }
  // Edits that were sent and stored: each leaves only while it still holds
  // what was sent, so an edit made while it was on its way stays pending.
  | { type: "stored"; keys: Iterable<string>; sent: PendingState }
  // The rows were read again: each edit moves to its row's new index, and
  // the edits of rows not found again go.
  | { type: "moveRows"; to: ReadonlyMap<number, number> }
  | { type: "clear" };

// Every edit under the key `to` gives it, or dropped where it gives null.
function rekeyed(s: PendingState, to: (k: string) => string | null): PendingState {
  const edits = new Map<string, EditValue>();
  const cardJson = new Map<string, string>();
  const defaults = new Set<string>();
  for (const [k, v] of s.edits) {
    const m = to(k);
    if (m !== null) edits.set(m, v);
  }
  for (const [k, v] of s.cardJson) {
    const m = to(k);
    if (m !== null) cardJson.set(m, v);
  }
  for (const k of s.defaults) {
    const m = to(k);
    if (m !== null) defaults.add(m);
  }
  return { edits, defaults, cardJson };
}

export function pendingReducer(s: PendingState, a: PendingAction): PendingState {
  switch (a.type) {
    case "cell": {
      // The editor closed on the text it opened with: nothing changed, and a
      // card's exact JSON behind that text stays.
      if (s.edits.has(a.key) && s.edits.get(a.key) === a.value && s.defaults.has(a.key) === a.isDefault) return s;
      const unchanged = !a.isDefault && isUnchanged(a.loaded, a.value);
      if (unchanged && !s.edits.has(a.key)) return s;
      const edits = new Map(s.edits);
      const defaults = new Set(s.defaults);
      const cardJson = new Map(s.cardJson);
      if (unchanged) edits.delete(a.key);
      else edits.set(a.key, a.value);
      if (a.isDefault && !unchanged) defaults.add(a.key);
      else defaults.delete(a.key);
      cardJson.delete(a.key);
      return { edits, defaults, cardJson };
    }
    case "card": {
      const edits = new Map(s.edits);
      const defaults = new Set(s.defaults);
      const cardJson = new Map(s.cardJson);
      for (const [field, value] of Object.entries(a.changes)) {
        const key = editKey(a.index, field);
        const { text, json } = cardEdit(value);
        edits.set(key, text);
        cardJson.set(key, json);
        defaults.delete(key);
      }
      return { edits, defaults, cardJson };
    }
    case "dropRows": {
      const gone = new Set(a.rows);
      if (gone.size === 0) return s;
      return rekeyed(s, (k) => (gone.has(splitEditKey(k).row) ? null : k));
    }
    case "stored": {
      const gone = new Set(
        [...a.keys].filter(
          (k) =>
            s.edits.has(k) &&
            a.sent.edits.has(k) &&
            s.edits.get(k) === a.sent.edits.get(k) &&
            s.defaults.has(k) === a.sent.defaults.has(k) &&
            s.cardJson.get(k) === a.sent.cardJson.get(k),
        ),
      );
      if (gone.size === 0) return s;
      return rekeyed(s, (k) => (gone.has(k) ? null : k));
    }
    case "moveRows":
      return rekeyed(s, (k) => {
        const { row, column } = splitEditKey(k);
        const to = a.to.get(row);
        return to === undefined ? null : editKey(to, column);
      });
    case "clear":
      return s.edits.size === 0 && s.defaults.size === 0 && s.cardJson.size === 0 ? s : NO_PENDING;
  }
}

// Rows that have at least one pending edit.
export const rowsWithEdits = (s: PendingState): Set<number> => new Set([...s.edits.keys()].map((k) => splitEditKey(k).row));
