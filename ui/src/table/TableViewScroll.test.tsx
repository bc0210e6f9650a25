import { act } from "react";
import { beforeEach, expect, it, vi } from "vitest";
import type { QueryResult } from "../model/types";
import { useMount } from "../testing/mount";
import { tableViewProps } from "../testing/tableView";

// The grid is replaced by one that reports drawn ranges when the test says,
// so range reports can arrive in the order a busy window delivers them.
let reportDrawn: (last: number | null) => void = () => undefined;
let discardNewRow: () => void = () => undefined;
// What the grid reports when it draws a list of that length: the first
// report at once, the later ones as scroll events right after.
let reportsFor: (count: number) => number[] = () => [];
vi.mock("../grid/GridBody", async () => {
  const { useEffect } = await import("react");
  return {
    default: (p: { onDrawn: (last: number | null) => void; onDiscardNewRow: () => void; order: readonly unknown[] }) => {
      reportDrawn = p.onDrawn;
      discardNewRow = p.onDiscardNewRow;
      const count = p.order.length;
      const { onDrawn } = p;
      useEffect(() => {
        const [first, ...later] = reportsFor(count);
        if (first !== undefined) onDrawn(first);
        for (const last of later) queueMicrotask(() => onDrawn(last));
      }, [count, onDrawn]);
      return <div data-testid="fake-grid" data-count={count} />;
    },
  };
});

const pending: { page: number; resolve: (r: QueryResult) => void }[] = [];
vi.mock("../ipc", () => ({
  invoke: (cmd: string, args: { page?: number }) => {
    if (cmd === "get_primary_keys") return Promise.resolve(["id"]);
    return new Promise((resolve) => pending.push({ page: args.page ?? 0, resolve }));
  },
  save: async () => null,
  writeFile: async () => undefined,
  writeTextFile: async () => undefined,
  readText: async () => "",
}));
const { default: TableView } = await import("./TableView");
const { invoke } = await import("../ipc");
const { createTableData } = await import("../store/tableData");
const data = createTableData(invoke);

const dom = useMount();
beforeEach(() => {
  pending.length = 0;
  reportsFor = () => [];
});

const TOTAL = 230;
const answerPage = (page: number) =>
  act(async () => {
    const i = pending.findIndex((p) => p.page === page);
    const [call] = pending.splice(i, 1);
    const from = page * 100;
    const rows = Array.from({ length: Math.max(0, Math.min(100, TOTAL - from)) }, (_, k) => [from + k + 1]);
    call.resolve({ columns: ["id"], rows, row_count: TOTAL, execution_time_ms: 1 });
  });
const footer = () => dom.host.querySelector('[data-testid="footer-text"]')?.textContent;
const requested = () => pending.map((p) => p.page);

const view = () =>
  act(async () => dom.root.render(<TableView {...tableViewProps(data, "postgres", { infinite: true })} />));
const count = () => Number(dom.host.querySelector('[data-testid="fake-grid"]')?.getAttribute("data-count"));

it("a row added while a page is on its way stays the last row, and the page is asked for again once it goes", async () => {
  await view();
  await answerPage(0);
  await act(async () => reportDrawn(99));
  expect(requested()).toEqual([1]);
  const addRow = dom.host.querySelector('[data-testid="add-row"]') as HTMLButtonElement;
  await act(async () => addRow.click());
  expect(count()).toBe(101);
  await answerPage(1);
  expect(count()).toBe(101);
  expect(footer()).toBe("101 / 230 rows loaded");
  await act(async () => discardNewRow());
  expect(count()).toBe(100);
  expect(requested()).toEqual([1]);
  await answerPage(1);
  expect(footer()).toBe("200 / 230 rows loaded");
});

it("a range report at the end after a load completes asks for the next page, whatever reports came between", async () => {
  await view();
  await answerPage(0);
  await act(async () => reportDrawn(99));
  expect(requested()).toEqual([1]);
  // Reports while the page is on its way start nothing more.
  await act(async () => reportDrawn(99));
  expect(requested()).toEqual([1]);
  // The grid reports the old scroll place over the longer list, then the
  // user's scroll to its bottom, before the view draws again.
  reportsFor = (count) => (count === 200 ? [109, 199] : []);
  await answerPage(1);
  await act(async () => {});
  expect(footer()).toBe("200 / 230 rows loaded");
  expect(requested()).toEqual([2]);
  await answerPage(2);
  expect(footer()).toBe("230 / 230 rows loaded");
  await act(async () => reportDrawn(229));
  expect(requested()).toEqual([]);
});
