// What the table view's tests share: the open connection the view reads its
// table through, a page as the native side answers it, the view's props, and
// the ways a test reaches into what it drew. The view itself is passed in by
// each test file, since each mocks the native side before importing it.
import { act } from "react";
import type { ActiveConnection, QueryResult } from "../model/types";
import type { Mount } from "./mount";
import type { TableViewProps } from "../table/TableView";

export const page = (columns: string[], rows: unknown[][], total = rows.length): QueryResult => ({
  columns,
  rows,
  row_count: total,
  execution_time_ms: 3,
});

// The connection "rec" with database "d"; `defaults`, when given, are the
// column defaults the tree has read for table "t".
export const entry = (db_type: string, connectionId = "native-1", defaults?: [string, string][]): ActiveConnection => ({
  connectionId,
  config: { id: "rec", name: "Rec", db_type, host: "", port: 0, username: "", password: "", database: "" },
  databases: ["d"],
  expandedDbs: new Set(),
  dbTables: new Map(),
  expandedTables: new Set(),
  dbColumns: defaults
    ? new Map([["d.t", defaults.map(([name, column_default]) => ({ name, data_type: "text", column_default }))]])
    : new Map(),
  dbErrors: new Map(),
});

export interface ViewOptions {
  pageSize?: number;
  infinite?: boolean;
  connectionId?: string;
  defaults?: [string, string][];
  addLog?: TableViewProps["addLog"];
}

// The props of table "t" in "d" on connection "rec".
export const tableViewProps = (data: TableViewProps["data"], db_type: string, o: ViewOptions = {}): TableViewProps => ({
  configId: "rec",
  database: "d",
  table: "t",
  data,
  activeConnections: new Map([["rec", entry(db_type, o.connectionId, o.defaults)]]),
  addLog: o.addLog ?? (() => undefined),
  pageSize: o.pageSize ?? 100,
  onPageSizeChange: () => undefined,
  infiniteScroll: o.infinite ?? false,
  onInfiniteScrollChange: () => undefined,
  isDark: true,
});

// Finders and actions over the view the current test mounted.
export function tableViewDom(view: Mount) {
  const q = (id: string) => view.host.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
  const cell = (row: number, col: string) =>
    view.host.querySelector(`[data-row-index="${row}"] [data-testid="table-cell"][data-col="${col}"]`) as HTMLElement;
  const settle = () => act(async () => {});
  const click = async (id: string) => {
    await act(async () => q(id)!.click());
    await settle();
  };
  const fire = (el: Element, type: string, init: MouseEventInit = {}) =>
    act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init })));
  const type = (text: string) => {
    const input = q("cell-editor") as HTMLInputElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  const key = (k: string) => act(() => void q("cell-editor")!.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
  const edit = (row: number, col: string, text: string) => {
    fire(cell(row, col), "dblclick");
    type(text);
    key("Enter");
  };
  // A new row and two edits of a PostgreSQL table (see partialCommitAnswer):
  // the INSERT and the first UPDATE store, the second UPDATE fails.
  const editForPartialCommit = async () => {
    await click("add-row");
    key("Escape");
    edit(2, "name", "new");
    edit(0, "name", "A");
    edit(1, "name", "bad");
  };
  return { q, cell, settle, click, fire, type, key, edit, editForPartialCommit };
}

// A PostgreSQL table "t" (id primary key, a serial; name) the answers serve
// page by page and change as statements arrive; a statement that writes
// 'bad' fails, and so does the first one that names a refused id.
export function sqlTable(rows: [number, string][], refuse: number[] = []) {
  const table = rows.map(([id, name]) => ({ id, name }));
  const answer = (cmd: string, a: Record<string, unknown>): unknown => {
    if (cmd === "get_primary_keys") return ["id"];
    if (cmd === "get_table_data") {
      const sorted = [...table];
      if (a.sortCol === "name") sorted.sort((x, y) => (x.name < y.name ? -1 : 1) * (a.sortDir === "desc" ? -1 : 1));
      const size = Number(a.pageSize);
      const from = Number(a.page) * size;
      return page(["id", "name"], sorted.slice(from, from + size).map((r) => [r.id, r.name]), table.length);
    }
    if (cmd !== "execute_query") return undefined;
    const sql = String(a.query);
    if (sql.includes("'bad'")) throw "value too long";
    const insert = /^INSERT INTO "public"."t" \("name"\) VALUES \('([^']*)'\)$/.exec(sql);
    if (insert) {
      // The id is a serial: the database picks it.
      table.push({ id: Math.max(0, ...table.map((r) => r.id)) + 1, name: insert[1] });
      return page(["rows_affected"], [[1]], 1);
    }
    const id = Number(/"id" = (\d+)/.exec(sql)?.[1]);
    if (refuse.includes(id)) {
      refuse.splice(refuse.indexOf(id), 1);
      throw "row is locked";
    }
    const at = table.findIndex((r) => r.id === id);
    const set = /SET "name" = '([^']*)'/.exec(sql);
    if (sql.startsWith("UPDATE") && at >= 0 && set) table[at].name = set[1];
    if (sql.startsWith("DELETE") && at >= 0) table.splice(at, 1);
    return page(["rows_affected"], [[at >= 0 ? 1 : 0]], at >= 0 ? 1 : 0);
  };
  return { table, answer };
}

// The two-row table editForPartialCommit edits: it stores what the
// statements write, so a read back shows them.
export const partialCommitAnswer = () =>
  sqlTable([
    [1, "a"],
    [2, "b"],
  ]).answer;
