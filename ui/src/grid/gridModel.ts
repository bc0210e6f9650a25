// The results grid's rules, kept apart from the component so they can be
// tested without a browser. Rows are addressed by their index in the result
// and columns by their position: two columns may share a name (a join of two
// id columns) and each keeps its own values.
import { toJson } from "../text/json";

export const ROW_HEIGHT = 33;
export const ROW_NUMBER_WIDTH = 40;
export const ROW_OVERSCAN = 5;
export const COLUMN_OVERSCAN = 5;
export const MIN_DRAG_WIDTH = 50;
export const ROW_MENU_SIZE = 220;
export const MEASURE_FONT =
  "12px ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, 'Liberation Mono', 'Courier New', monospace";

export interface GridColumn {
  index: number;
  name: string;
  // Key of the column-widths map: the name, or for a later column of the same
  // name the name with its occurrence number, so each keeps its own width.
  widthKey: string;
  // Key used for this column in exported JSON records (unique per result).
  exportKey: string;
}

export function gridColumns(names: readonly string[]): GridColumn[] {
  const seen = new Map<string, number>();
  const taken = new Set(names);
  const used = new Set<string>();
  return names.map((name, index) => {
    const n = (seen.get(name) ?? 0) + 1;
    seen.set(name, n);
    let exportKey = name;
    if (n > 1) {
      let k = n;
      exportKey = `${name}_${k}`;
      while (taken.has(exportKey) || used.has(exportKey)) exportKey = `${name}_${++k}`;
    }
    used.add(exportKey);
    return { index, name, widthKey: n === 1 ? name : `${name}\u0000${n}`, exportKey };
  });
}

export function hasDuplicateNames(names: readonly string[]): boolean {
  return new Set(names).size !== names.length;
}

// The row record keyed by column name that the statement builders and the
// document cards take. Only used for results whose column names are unique.
// It has no prototype, so a column named "__proto__" is a plain key like any
// other; of two columns of one name, the first is the record's.
export function rowRecord(names: readonly string[], row: readonly unknown[] | undefined): Record<string, unknown> {
  const rec = Object.create(null) as Record<string, unknown>;
  names.forEach((name, i) => {
    if (!(name in rec)) rec[name] = row?.[i];
  });
  return rec;
}

// Row records built on first use: a result of many thousands of rows needs
// records only for the rows edited, deleted or shown as cards.
export function lazyRecords(
  names: readonly string[],
  rows: readonly (readonly unknown[])[],
): readonly Record<string, unknown>[] {
  const cache: Record<string, unknown>[] = [];
  return new Proxy(cache, {
    get(target, prop, receiver) {
      if (prop === "length") return rows.length;
      if (typeof prop === "string" && /^\d+$/.test(prop)) {
        const i = Number(prop);
        if (i >= rows.length) return undefined;
        return (target[i] ??= rowRecord(names, rows[i]));
      }
      return Reflect.get(target, prop, receiver);
    },
  });
}

export const isNullish = (v: unknown): v is null | undefined => v === null || v === undefined;

// Text of a non-null value: compact JSON for arrays and objects, every digit
// of a bigint, the plain text otherwise.
export function valueText(v: unknown): string {
  if (isNullish(v)) return "";
  if (typeof v === "object") return toJson(v);
  if (typeof v === "bigint") return v.toString();
  return String(v);
}

// What a cell shows (and what widths are worked out from).
export const shownText = (v: unknown): string => (isNullish(v) ? "NULL" : valueText(v));

export function estimateWidth(name: string, rows: readonly (readonly unknown[])[], col: number): number {
  let n = name.length;
  const end = Math.min(rows.length, 500);
  for (let r = 0; r < end; r++) {
    const len = shownText(rows[r][col]).length;
    if (len > n) n = len;
  }
  return Math.min(320, Math.max(80, n * 7 + 28));
}

export type MeasureText = (text: string) => number;

export function autoFitWidth(
  name: string,
  rows: readonly (readonly unknown[])[],
  col: number,
  measure: MeasureText,
): number {
  let widest = measure(name);
  const end = Math.min(rows.length, 2000);
  for (let r = 0; r < end; r++) {
    const w = measure(shownText(rows[r][col]));
    if (w > widest) widest = w;
  }
  return Math.min(640, Math.max(80, Math.ceil(widest) + 28));
}

export const dragWidth = (start: number, dx: number) => Math.max(MIN_DRAG_WIDTH, start + dx);

let measureContext: CanvasRenderingContext2D | null | undefined;

// One canvas context for every measurement; 7 px a character without one.
export const measureText: MeasureText = (text) => {
  if (measureContext === undefined) {
    try {
      measureContext = document.createElement("canvas").getContext("2d");
    } catch {
      measureContext = null;
    }
    if (measureContext) measureContext.font = MEASURE_FONT;
  }
  return measureContext ? measureContext.measureText(text).width : text.length * 7;
};

const isNumeric = (v: unknown): v is number | bigint => typeof v === "number" || typeof v === "bigint";

// Exact order of a number and a bigint: converting the bigint to a number
// would round it and tie neighbours that differ in the last digits.
function compareNumeric(a: number | bigint, b: number | bigint): number {
  if (typeof a === "number" && typeof b === "number") return a < b ? -1 : a > b ? 1 : 0;
  if (typeof a === "bigint" && typeof b === "bigint") return a < b ? -1 : a > b ? 1 : 0;
  if (typeof a === "number") return -compareNumeric(b, a);
  const n = b as number;
  if (Number.isNaN(n)) return 0;
  if (n === Infinity) return -1;
  if (n === -Infinity) return 1;
  const floor = Math.floor(n);
  const fb = BigInt(floor);
  if (a !== fb) return a < fb ? -1 : 1;
  return floor === n ? 0 : -1;
}

// Client-side order: nulls first, numbers (bigint included) by value, anything
// else by its text, code unit by code unit (no locale collation).
export function compareValues(a: unknown, b: unknown): number {
  const an = isNullish(a);
  const bn = isNullish(b);
  if (an || bn) return an && bn ? 0 : an ? -1 : 1;
  if (isNumeric(a) && isNumeric(b)) return compareNumeric(a, b);
  const x = valueText(a);
  const y = valueText(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

export type SortDir = "asc" | "desc";

// Row indexes in display order; stable, so equal values keep result order.
export function displayOrder(
  rows: readonly (readonly unknown[])[],
  sortCol: number | null,
  dir: SortDir,
): number[] {
  const order = rows.map((_, i) => i);
  if (sortCol === null) return order;
  const sign = dir === "desc" ? -1 : 1;
  // Text forms worked out once per row, not once per comparison.
  const keys = rows.map((r) => {
    const v = r[sortCol];
    return isNullish(v) || isNumeric(v) ? v : valueText(v);
  });
  const cmp = (a: unknown, b: unknown) =>
    typeof a === "string" && typeof b === "string" ? (a < b ? -1 : a > b ? 1 : 0) : compareValues(a, b);
  return order.sort((i, j) => sign * cmp(keys[i], keys[j]) || i - j);
}

export function nextSort(current: { col: number | null; dir: SortDir }, col: number): { col: number; dir: SortDir } {
  if (current.col === col) return { col, dir: current.dir === "asc" ? "desc" : "asc" };
  return { col, dir: "asc" };
}

export interface Selection {
  selected: ReadonlySet<number>;
  anchor: number | null;
}

export interface PressKeys {
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

// A press on a row number (or a card). `drag` tells whether a drag-select
// starts.
export function pressRow(sel: Selection, index: number, keys: PressKeys): Selection & { drag: boolean } {
  if (keys.shiftKey && sel.anchor !== null) {
    const next = new Set(sel.selected);
    const lo = Math.min(sel.anchor, index);
    const hi = Math.max(sel.anchor, index);
    for (let i = lo; i <= hi; i++) next.add(i);
    return { selected: next, anchor: sel.anchor, drag: false };
  }
  if (keys.ctrlKey || keys.metaKey) {
    const next = new Set(sel.selected);
    if (next.has(index)) next.delete(index);
    else next.add(index);
    return { selected: next, anchor: index, drag: false };
  }
  return { selected: new Set([index]), anchor: index, drag: true };
}

// Rows in `skip` (deleted meanwhile) are never selected.
export function toggleAll(selected: ReadonlySet<number>, rowCount: number, skip?: ReadonlySet<number>): Set<number> {
  const count = rowCount - (skip?.size ?? 0);
  if (count > 0 && selected.size === count) return new Set();
  const all = Array.from({ length: rowCount }, (_, i) => i);
  return new Set(skip && skip.size > 0 ? all.filter((i) => !skip.has(i)) : all);
}

// A right-click on a row that is not selected makes it the only selection.
export function selectionForMenu(sel: Selection, index: number): Selection {
  if (sel.selected.has(index)) return sel;
  return { selected: new Set([index]), anchor: index };
}

export function exportIndexes(selected: ReadonlySet<number>, all: boolean, rowCount: number): number[] {
  if (!all && selected.size > 0) return [...selected].sort((a, b) => a - b);
  return Array.from({ length: rowCount }, (_, i) => i);
}

export function exportFileName(table: string | null | undefined, ext: string, now: Date = new Date()): string {
  const base = (table || "query").replace(/[^A-Za-z0-9_]/g, "_");
  return `${base}_${now.toISOString().slice(0, 10)}.${ext}`;
}

export function rowMenuPosition(x: number, y: number, inner: { width: number; height: number }, height = ROW_MENU_SIZE) {
  return {
    left: x + ROW_MENU_SIZE > inner.width ? x - ROW_MENU_SIZE : x,
    top: y + height > inner.height ? y - height : y,
  };
}

export function rowsCaption(
  rowCount: number,
  total: number | null | undefined,
  counting: boolean,
  group: (n: number) => string = (n) => n.toLocaleString(),
): {
  rows: string;
  after: string | null;
} {
  const rows = `${rowCount} rows`;
  if (counting) return { rows, after: "· counting total…" };
  if (total !== null && total !== undefined && total !== rowCount)
    return { rows, after: `· ${group(total)} total` };
  return { rows, after: null };
}

// Moved by a transform and cut off from the rest of the page's layout and
// painting: a row coming into view then dirties only its own box. A row
// holding a cell editor is placed plainly instead: a transform or containment
// would make it the frame of the editor's fixed menu and clip that menu.
export function rowStyle(top: number, width: number, height = ROW_HEIGHT, holdsEditor = false) {
  if (holdsEditor) return { top, height, width, minWidth: "100%" };
  return { top: 0, transform: `translateY(${top}px)`, height, width, minWidth: "100%", contain: "strict" } as const;
}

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

// Which element slot each drawn row uses. A row still drawn keeps its slot;
// a row coming into view takes a slot a row that left gave up, so scrolling
// rewrites the few rows that changed and never remounts the rest (keying by
// position modulo the count would renumber every row whenever the count of
// rows in view changes by one, as it does while partial rows come and go).
export function rowSlots(prev: ReadonlyMap<number, number>, drawn: readonly number[]): Map<number, number> {
  const next = new Map<number, number>();
  const taken = new Set<number>();
  for (const i of drawn) {
    const slot = prev.get(i);
    if (slot !== undefined) {
      next.set(i, slot);
      taken.add(slot);
    }
  }
  let free = 0;
  for (const i of drawn) {
    if (next.has(i)) continue;
    while (taken.has(free)) free++;
    next.set(i, free);
    taken.add(free);
  }
  return next;
}
