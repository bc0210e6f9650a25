// Rules of the table view's edits: when a cell changes, what a card edit
// becomes, the statements and field updates a commit sends, and the texts of
// the change controls.
import { isNullish, valueText } from "../grid/gridModel";
import { buildInserts, buildUpdates, listedTableRef, splitEditKey, type DefaultKeys, type PendingEdits } from "../sql/builders";
import { plural } from "../text/plural";

type Row = Record<string, unknown>;

// Edits of existing rows: those not on the new row.
export function existingEdits(edits: PendingEdits, newRow: number | null): Map<string, string | null> {
  if (newRow === null) return new Map(edits);
  const prefix = `${newRow}:`;
  return new Map([...edits].filter(([k]) => !k.startsWith(prefix)));
}

export function editedRowCount(edits: PendingEdits): number {
  return new Set([...edits.keys()].map((k) => splitEditKey(k).row)).size;
}

export function changeCountText(edits: PendingEdits, newRow: number | null): string {
  const parts: string[] = [];
  if (newRow !== null) parts.push("1 new row");
  const n = existingEdits(edits, newRow).size;
  if (n > 0) parts.push(plural(n, "change"));
  return parts.join(", ");
}

// The JSON value a Redis field update sends: the text itself when it reads as
// JSON, else the text as a JSON string.
export function redisValueJson(text: string | null): string {
  if (text === null) return "null";
  try {
    JSON.parse(text);
    return text;
  } catch {
    return JSON.stringify(text);
  }
}

export interface FieldUpdate {
  index: number;
  field: string;
  valueJson: string;
}

// One update per pending edit, in edit order. A card's edit travels as the
// JSON it was written as; a cell's text goes unchanged (MongoDB reads valid
// JSON as JSON and anything else as a string) or, for Redis, as above.
export function fieldUpdates(
  engine: string,
  edits: PendingEdits,
  cardJson: ReadonlyMap<string, string>,
): FieldUpdate[] {
  return [...edits].map(([key, value]) => {
    const { row, column } = splitEditKey(key);
    const exact = cardJson.get(key);
    let valueJson: string;
    if (exact !== undefined) valueJson = exact;
    else if (value === null) valueJson = "null";
    else valueJson = engine === "redis" ? redisValueJson(value) : value;
    return { index: row, field: column, valueJson };
  });
}

export const mongoLogText = (table: string, n: number) => `db.${table}.update — ${plural(n, "field")}`;
export const redisLogText = (n: number) => `redis update — ${plural(n, "field")}`;

export interface SqlPlan {
  // Index of the new row when the first statement inserts it.
  insertFor: number | null;
  statements: string[];
  // Loaded row index of each UPDATE, in statement order after the INSERT.
  updatedRows: number[];
}

export function sqlPlan(p: {
  engine: string;
  database: string;
  table: string;
  columns: readonly string[];
  rows: readonly Row[];
  edits: PendingEdits;
  newRow: number | null;
  primaryKeys: readonly string[];
  defaults: DefaultKeys;
}): SqlPlan {
  // A table tab shows a table the tree listed, and saves go to that table.
  const ref = listedTableRef(p.engine, p.database, p.table);
  const inserts = p.newRow === null ? [] : buildInserts(p.engine, p.database, p.table, p.edits, [p.newRow], p.defaults, ref);
  const existing = existingEdits(p.edits, p.newRow);
  const updates = buildUpdates(p.engine, p.database, p.table, p.columns, p.rows, existing, null, p.primaryKeys, p.defaults, ref);
  const updatedRows = [...new Set([...existing.keys()].map((k) => splitEditKey(k).row))];
  return { insertFor: p.newRow, statements: [...inserts, ...updates], updatedRows };
}

export function previewTitleCount(statements: number): string {
  return `${statements} statement${statements === 1 ? "" : "s"}`;
}

// What a statement that changes existing rows reported, when it is not the
// one row it was meant for.
export function rowCountWarning(statement: string, affected: number): string | null {
  if (affected === 0) return `No row matched, nothing changed: ${statement}`;
  if (affected > 1) return `${affected} rows changed instead of 1: ${statement}`;
  return null;
}

// What a row is known to hold, column position → text (null for NULL), for
// finding it again among rows read anew; null when nothing names it.
export type RowIdentity = ReadonlyMap<number, string | null> | null;

export const cellIdentity = (v: unknown): string | null => (isNullish(v) ? null : valueText(v));

// The identity of a row: its primary key when one is known, else every
// column. Every value must be known: `known` answers a column's text, or
// undefined when the database filled it in, and such a cell could hold
// anything, so it would name other rows too.
export function rowIdentity(
  columns: readonly string[],
  primaryKeys: readonly string[],
  known: (pos: number) => string | null | undefined,
): RowIdentity {
  const byKey = primaryKeys.length > 0 && primaryKeys.every((k) => columns.includes(k));
  const positions = byKey ? primaryKeys.map((k) => columns.indexOf(k)) : columns.map((_, i) => i);
  const out = new Map<number, string | null>();
  for (const pos of positions) {
    const v = known(pos);
    if (v === undefined) return null;
    out.set(pos, v);
  }
  return out.size === 0 ? null : out;
}

// Where rows held before are among the rows read again: the one row read back
// that matches each identity. A row is not found when none matches, when
// several do, or when another row held matches the same one: an edit must
// never land on a row that may be another's.
export function placeRows(
  identities: ReadonlyMap<number, RowIdentity>,
  fresh: readonly (readonly unknown[])[],
): Map<number, number> {
  const found = new Map<number, number>();
  const claims = new Map<number, number>();
  for (const [old, id] of identities) {
    if (!id) continue;
    const matching = fresh.flatMap((r, i) => ([...id].every(([pos, text]) => cellIdentity(r[pos]) === text) ? [i] : []));
    if (matching.length !== 1) continue;
    found.set(old, matching[0]);
    claims.set(matching[0], (claims.get(matching[0]) ?? 0) + 1);
  }
  return new Map([...found].filter(([, at]) => claims.get(at) === 1));
}
