import type { CellRange } from "../grid/gridBodyTypes";
import {
  buildWorkbook,
  copyTabText,
  exportCsv,
  exportJson,
  insertStatements,
  withEdits,
  type ExportFormat,
} from "../grid/exports";
import { exportFailedText, saveExport } from "../grid/saveExport";
import { exportIndexes } from "../grid/gridModel";
import type { PendingState } from "../grid/pendingEdits";
import type { CopyKind, Scope } from "../grid/RowMenu";
import { copyText } from "../ipc/clipboard";
import type { ColumnInfo } from "../model/types";
import { rangeCells, type DisplayedRow, type Row } from "./tableLogic";

interface Options {
  engine: string;
  database: string;
  table: string;
  allColumns: readonly string[];
  rows: readonly Row[];
  selected: ReadonlySet<number>;
  range: CellRange | null;
  displayed: readonly DisplayedRow[];
  visible: readonly { pos: number; name: string }[];
  pending: PendingState;
  // The table's columns as the structure tree listed them, when it has.
  listedColumns: readonly ColumnInfo[] | undefined;
  readColumns: () => Promise<readonly ColumnInfo[]>;
  onError: (text: string) => void;
}

// The table view's exports (loaded values, every column) and copies (pending
// edits over loaded values, the visible columns).
export function useTableExports(o: Options) {
  // Each named column's catalogue type, which the INSERT texts write their
  // values for; a type that cannot be read leaves the plain literal.
  const typesOf = async (names: readonly string[]) => {
    const listed = o.listedColumns?.length ? o.listedColumns : await o.readColumns();
    const byName = new Map(listed.map((c) => [c.name, c.data_type]));
    return names.map((n) => byName.get(n));
  };

  const exportRows = async (format: ExportFormat, scope: Scope) => {
    // Indexes past the loaded rows cannot be selected, but a stale one must
    // never become a null record.
    const chosen = exportIndexes(o.selected, scope === "all", o.rows.length)
      .filter((i) => i < o.rows.length)
      .map((i) => o.rows[i]);
    try {
      const types = format === "sql" ? await typesOf(o.allColumns) : [];
      await saveExport(format, o.table, (xlsx) => {
        if (format === "csv") return exportCsv(o.allColumns, chosen);
        if (format === "json") return exportJson(o.allColumns, chosen, true);
        if (format === "sql") return insertStatements(o.engine, o.database, o.table, o.allColumns, chosen, { types });
        return buildWorkbook(xlsx!, o.table, o.allColumns, chosen);
      });
    } catch (e) {
      o.onError(exportFailedText(e));
    }
  };

  const copyRows = async (kind: CopyKind, source: "range" | "selected") => {
    let picked: readonly DisplayedRow[];
    let cols: readonly { pos: number; name: string }[];
    if (source === "range" && o.range) {
      const r = rangeCells(o.range, o.displayed, o.visible);
      picked = r.rows;
      cols = r.columns;
    } else {
      picked = [...o.selected]
        .filter((i) => i < o.rows.length)
        .sort((a, b) => a - b)
        .map((index) => ({ index, row: o.rows[index] }));
      cols = o.visible;
    }
    const cells = withEdits(picked, cols, o.pending.edits);
    const names = cols.map((c) => c.name);
    // A cell set to its default is left out of its row's INSERT; an edited
    // cell holds text.
    const keyOf = (r: number, c: number) => `${picked[r].index}:${names[c]}`;
    const omit = (r: number, c: number) => o.pending.defaults.has(keyOf(r, c));
    const edited = (r: number, c: number) => o.pending.edits.has(keyOf(r, c));
    const text =
      kind === "text"
        ? copyTabText(cells)
        : kind === "csv"
          ? exportCsv(names, cells)
          : insertStatements(o.engine, o.database, o.table, names, cells, { types: await typesOf(names), omit, edited });
    // A refused clipboard write leaves the clipboard as it was.
    copyText(text).catch(() => undefined);
  };

  return { exportRows, copyRows };
}
