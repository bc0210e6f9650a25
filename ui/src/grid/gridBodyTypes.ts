import type { MouseEvent, ReactNode } from "react";
import type { SortDir } from "./gridModel";

// What a grid body is given: its columns, rows and handlers. Apart from the
// body and its rows, which both read it.

// A column as drawn: `pos` reads its value out of a row (rows are read by
// position, so two columns of one name, or names such as "2023" or
// "__proto__", keep their own values); `key` is its data-col attribute.
export interface BodyColumn {
  pos: number;
  key: string;
  name: string;
}

// Two corners of a cell range: display positions and drawn-column positions.
export interface CellRange {
  r1: number;
  c1: number;
  r2: number;
  c2: number;
}

// The test ids of a body's parts: each view keeps its own.
export interface BodyIds {
  scroll: string;
  row: string;
  cell: string;
  rowNumber: string;
  header: string;
  selectAll: string;
  empty: string;
}

export interface GridBodyProps {
  ids: BodyIds;
  columns: readonly BodyColumn[];
  widths: readonly number[];
  rowHeight: number;
  // Cell text is cut at the cell's edge and at this many px at most.
  textCap: number;
  headerHeight: number;
  // Loaded rows, and their indexes in display order.
  rows: readonly (readonly unknown[])[];
  order: readonly number[];
  sortCol: number | null;
  sortDir: SortDir;
  selected: ReadonlySet<number>;
  range?: CellRange | null;
  newRow?: number | null;
  editable: boolean;
  // The pending edit of a cell (row index, drawn-column position), or
  // undefined when it has none.
  pendingOf: (row: number, col: number) => string | null | undefined;
  defaultShown: (row: number, col: number) => boolean;
  // The cell being edited: its row and column stay drawn while scrolled out
  // of view, so the editor keeps its text and its focus.
  editing: { row: number; col: number } | null;
  editorAt: (row: number, col: number) => ReactNode | null;
  // Changes whenever what pendingOf, defaultShown or editorAt answer changes.
  stamp: unknown;
  // Drawn under the header, inside its sticky band (the filter row).
  underHeader?: ReactNode;
  underHeaderHeight?: number;
  // Drawn under the last row, inside the scrolled content, so that showing
  // it never changes the size of the scroll area (which would make every
  // drawn row be laid out again).
  tail?: ReactNode;
  tailHeight?: number;
  empty: string | null;
  onSort: (col: number) => void;
  onWidth: (col: number, width: number) => void;
  onAutoFit: (col: number) => void;
  onHeaderSelect: () => void;
  onRowNumberPress: (row: number, e: MouseEvent) => void;
  onRowNumberEnter: (row: number) => void;
  onRowMenu: (row: number, e: MouseEvent) => void;
  onCellPress: (pos: number, col: number, e: MouseEvent) => void;
  onCellEnter?: (pos: number, col: number) => void;
  onCellDoubleClick: (row: number, col: number) => void;
  onDiscardNewRow?: () => void;
  // The display position of the last drawn row, on every change.
  onDrawn?: (last: number | null) => void;
  bindScroll?: (top: () => void, bottom: () => void) => void;
}
