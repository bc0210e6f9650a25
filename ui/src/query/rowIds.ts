import { makeRowId } from "../sql/builders";
import type { QueryResult } from "../model/types";

// The hidden columns that carry a PostgreSQL row's id (its position and its
// physical table) through a run of the query tab.

export const ROW_ID_ALIAS = "__dovra_ctid__";
export const TABLE_OID_ALIAS = "__dovra_tableoid__";

// The columns as added after a select list.
export const ROW_ID_COLUMNS = `ctid::text AS "${ROW_ID_ALIAS}", tableoid::text AS "${TABLE_OID_ALIAS}"`;

// Takes the hidden row-id columns out of a result; the row ids come back by
// row index.
export function takeRowIds(result: QueryResult): { result: QueryResult; rowIds: string[] | null } {
  const ci = result.columns.indexOf(ROW_ID_ALIAS);
  if (ci < 0) return { result, rowIds: null };
  const oi = result.columns.indexOf(TABLE_OID_ALIAS);
  const drop = new Set([ci, oi].filter((i) => i >= 0));
  const keep = (_: unknown, i: number) => !drop.has(i);
  const cellText = (v: unknown) => (v === null || v === undefined ? "" : String(v));
  const rowIds = result.rows.map((r) => {
    const ctid = cellText(r[ci]);
    return ctid ? makeRowId(ctid, oi >= 0 ? cellText(r[oi]) : null) : "";
  });
  return {
    result: { ...result, columns: result.columns.filter(keep), rows: result.rows.map((r) => r.filter(keep)) },
    rowIds,
  };
}
