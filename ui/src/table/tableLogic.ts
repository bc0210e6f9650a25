// Rules of the table view that need no browser: widths, filters, selection,
// the footer and toolbar texts, and the text written to the query log.
import { autoFitWidth as fitColumn, estimateWidth as estimateColumn, isNullish, shownText, type MeasureText } from "../grid/gridModel";

export type Row = Record<string, unknown>;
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

export function rowsFromAnswer(columns: readonly string[], rows: readonly unknown[][]): Row[] {
  return rows.map((r) => {
    const rec: Row = {};
    columns.forEach((c, i) => {
      rec[c] = r[i];
    });
    return rec;
  });
}

// Widths are reckoned from the first rows only, so a column is read out of
// the row records for those rows alone.
const columnCells = (column: string, rows: readonly Row[], limit: number) =>
  rows.slice(0, limit).map((r) => [r[column]]);

export function estimateWidth(column: string, rows: readonly Row[]): number {
  return estimateColumn(column, columnCells(column, rows, 500), 0);
}

export function autoFitWidth(column: string, rows: readonly Row[], measure: MeasureText): number {
  return fitColumn(column, columnCells(column, rows, 2000), 0, measure);
}

export interface DisplayedRow {
  index: number;
  row: Row;
}

// Rows whose loaded value in every filtered column is not NULL and holds the
// filter text, ignoring case; the new row always shows.
export function displayedRows(
  rows: readonly Row[],
  filters: ReadonlyMap<string, string>,
  newRow: number | null,
): DisplayedRow[] {
  const active = [...filters].filter(([, text]) => text !== "").map(([c, text]) => [c, text.toLowerCase()] as const);
  const out: DisplayedRow[] = [];
  rows.forEach((row, index) => {
    if (index !== newRow) {
      for (const [c, text] of active) {
        const v = row[c];
        if (isNullish(v) || !shownText(v).toLowerCase().includes(text)) return;
      }
    }
    out.push({ index, row });
  });
  return out;
}

export interface CellRange {
  r1: number;
  c1: number;
  r2: number;
  c2: number;
}

// The rows and columns a cell range covers: display positions past the end
// are skipped.
export function rangeCells(
  range: CellRange,
  displayed: readonly DisplayedRow[],
  visible: readonly string[],
): { rows: DisplayedRow[]; columns: string[] } {
  const [r0, r1] = [Math.min(range.r1, range.r2), Math.max(range.r1, range.r2)];
  const [c0, c1] = [Math.min(range.c1, range.c2), Math.max(range.c1, range.c2)];
  return { rows: displayed.slice(r0, r1 + 1), columns: visible.slice(c0, c1 + 1) };
}

// ---- texts ----

// The page's locale is the web view's language. Under the C locale that is
// "C", which is no language tag (and would make the formatter throw), and the
// default ICU locale then is the POSIX one, which groups nothing: English it is.
export function pageLocale(language = typeof navigator !== "undefined" ? navigator.language : undefined): string {
  try {
    if (language) return Intl.getCanonicalLocales(language)[0] ?? "en-US";
  } catch {
    // not a language tag
  }
  return "en-US";
}

export function grouped(n: number, locale: string | undefined = pageLocale()): string {
  return n.toLocaleString(locale);
}

// "1 change", "3 changes": the word takes an "s" only above one.
export function counted(n: number, word: string): string {
  return `${n} ${word}${n > 1 ? "s" : ""}`;
}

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

// Makes a menu that opens at the pointer stay inside the window.
export function menuAt(x: number, y: number, w: number, h: number, inner: { width: number; height: number }) {
  return { left: x + w > inner.width ? x - w : x, top: y + h > inner.height ? y - h : y };
}

