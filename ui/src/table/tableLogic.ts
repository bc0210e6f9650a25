// Rules of the table view that need no browser: widths, filters, selection,
// the footer and toolbar texts, and the text written to the query log.
import type { CellRange } from "../grid/gridBodyTypes";
import { grouped, rowRecord } from "../grid/gridModel";

export { rowRecord };
import { autoFitWidth as fitColumn, estimateWidth as estimateColumn, isNullish, shownText, type MeasureText } from "../grid/gridModel";

export type { CellRange };

// A loaded row: its values by column position (see `alignRows`).
export type Row = unknown[];
export type SortDir = "asc" | "desc";

export const PAGE_SIZES = [25, 50, 100, 500] as const;
export const ROW_HEIGHT = 29;
export const LOAD_MORE_WITHIN = 10;

export function isDocumentMode(engine: string | undefined): boolean {
  return engine === "mongodb" || engine === "redis";
}

export function readOnlyColumns(engine: string | undefined): string[] {
  if (engine === "mongodb") return ["_id"];
  if (engine === "redis") return ["key", "type"];
  return [];
}

// The rows of a later page laid out over the columns already loaded: a value
// goes to the first column of its name, and a name first met in this page
// becomes a further column (shown in no grid, exported to a workbook). A
// column the page lacks is left undefined: missing, not NULL.
export function alignRows(
  columns: readonly string[],
  answerColumns: readonly string[],
  rows: readonly (readonly unknown[])[],
): { columns: string[]; rows: Row[] } {
  if (answerColumns.length === columns.length && answerColumns.every((c, i) => c === columns[i]))
    return { columns: [...columns], rows: rows.map((r) => [...r]) };
  const all = [...columns];
  const at = new Map<string, number>();
  all.forEach((c, i) => {
    if (!at.has(c)) at.set(c, i);
  });
  const place = answerColumns.map((c) => {
    let i = at.get(c);
    if (i === undefined) {
      i = all.length;
      all.push(c);
      at.set(c, i);
    }
    return i;
  });
  return {
    columns: all,
    rows: rows.map((r) => {
      const out: Row = new Array(all.length).fill(undefined);
      place.forEach((i, k) => {
        if (out[i] === undefined) out[i] = r[k];
      });
      return out;
    }),
  };
}

// Held rows followed by a later page's rows as alignRows laid them out: the
// held rows gain the columns that page brought, unknown in them.
export function appendLaid(held: readonly Row[], heldColumns: number, laid: { columns: readonly string[]; rows: readonly Row[] }): Row[] {
  const grow = laid.columns.length - heldColumns;
  const kept = grow > 0 ? held.map((x) => [...x, ...new Array(grow).fill(undefined)]) : held;
  return [...kept, ...laid.rows];
}

// Widths are reckoned from the first rows only.
export const ESTIMATE_ROWS = 500;

export function estimateWidth(column: string, pos: number, rows: readonly Row[]): number {
  return estimateColumn(column, rows.length > ESTIMATE_ROWS ? rows.slice(0, ESTIMATE_ROWS) : rows, pos);
}

// The rows width estimates read: the same list for as long as its rows stay
// the same, so rows loaded after them do not estimate every width again.
export function estimateHead(prev: readonly Row[] | null, rows: readonly Row[]): readonly Row[] {
  const n = Math.min(ESTIMATE_ROWS, rows.length);
  if (prev !== null && prev.length === n && prev.every((r, i) => r === rows[i])) return prev;
  return rows.slice(0, n);
}

export function autoFitWidth(column: string, pos: number, rows: readonly Row[], measure: MeasureText): number {
  return fitColumn(column, rows.length > 2000 ? rows.slice(0, 2000) : rows, pos, measure);
}

export interface DisplayedRow {
  index: number;
  row: Row;
}

// Rows whose loaded value in every filtered column is not NULL and holds the
// filter text, ignoring case; the new row always shows.
export function displayedRows(
  columns: readonly string[],
  rows: readonly Row[],
  filters: ReadonlyMap<string, string>,
  newRow: number | null,
  from = 0,
): DisplayedRow[] {
  const active = [...filters]
    .filter(([c, text]) => text !== "" && columns.includes(c))
    .map(([c, text]) => [columns.indexOf(c), text.toLowerCase()] as const);
  const out: DisplayedRow[] = [];
  for (let index = from; index < rows.length; index++) {
    const row = rows[index];
    if (index !== newRow && !active.every(([c, text]) => !isNullish(row[c]) && shownText(row[c]).toLowerCase().includes(text))) continue;
    out.push({ index, row });
  }
  return out;
}

// The displayed rows, worked out again only for rows that arrived since the
// last time when the rows before them stayed as they were (more rows
// loaded): a load costs what its own rows cost.
export function displayedRowsAfter(
  prev: { columns: readonly string[]; rows: readonly Row[]; filters: ReadonlyMap<string, string>; newRow: number | null; out: DisplayedRow[] } | null,
  columns: readonly string[],
  rows: readonly Row[],
  filters: ReadonlyMap<string, string>,
  newRow: number | null,
): DisplayedRow[] {
  const grown =
    prev !== null &&
    prev.columns === columns &&
    prev.filters === filters &&
    prev.newRow === newRow &&
    newRow === null &&
    prev.rows.length <= rows.length &&
    samePrefix(prev.rows, rows);
  if (!grown) return displayedRows(columns, rows, filters, newRow);
  if (prev.rows.length === rows.length) return prev.out;
  return prev.out.concat(displayedRows(columns, rows, filters, newRow, prev.rows.length));
}

// The first rows of `next` are the rows of `prev`, the same objects (a
// pointer comparison a row: far cheaper than filtering them again).
function samePrefix(prev: readonly Row[], next: readonly Row[]): boolean {
  for (let i = 0; i < prev.length; i++) if (prev[i] !== next[i]) return false;
  return true;
}

// The rows and columns a cell range covers: display positions past the end
// are skipped.
export function rangeCells<C>(
  range: CellRange,
  displayed: readonly DisplayedRow[],
  visible: readonly C[],
): { rows: DisplayedRow[]; columns: C[] } {
  const [r0, r1] = [Math.min(range.r1, range.r2), Math.max(range.r1, range.r2)];
  const [c0, c1] = [Math.min(range.c1, range.c2), Math.max(range.c1, range.c2)];
  return { rows: displayed.slice(r0, r1 + 1), columns: visible.slice(c0, c1 + 1) };
}

// ---- texts ----

export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

export function pagingText(pagesLoaded: number, total: number, pageSize: number, locale?: string): string {
  const current = Math.max(1, pagesLoaded);
  return `Page ${current} of ${pageCount(total, pageSize)} · ${grouped(total, locale)} rows`;
}

export function loadedText(loaded: number, total: number, locale?: string): string {
  return `${grouped(loaded, locale)} / ${grouped(total, locale)} rows loaded`;
}

export function countsText(loaded: number, total: number, elapsedMs: number, locale?: string): string {
  return `${grouped(loaded, locale)} / ${grouped(total, locale)} rows · ${elapsedMs}ms`;
}

export function logText(
  tableRefText: string,
  sortCol: string | null,
  sortDir: SortDir,
  pageSize: number,
  offset: number,
): string {
  const order = sortCol ? ` ORDER BY ${sortCol} ${sortDir.toUpperCase()}` : "";
  return `SELECT * FROM ${tableRefText}${order} LIMIT ${pageSize} OFFSET ${offset}`;
}

// Whether the infinite-scroll trigger asks for the next page.
export function shouldLoadMore(p: {
  lastDrawn: number | null;
  displayed: number;
  loaded: number;
  total: number;
  busy: boolean;
  exhausted: boolean;
  hasNewRow: boolean;
}): boolean {
  if (p.lastDrawn === null || p.busy || p.exhausted || p.hasNewRow) return false;
  return p.lastDrawn >= p.displayed - LOAD_MORE_WITHIN && p.loaded < p.total;
}
