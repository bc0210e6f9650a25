import { act } from "react";
import { describe, expect, it } from "vitest";
import type { QueryResult } from "../model/types";
import ResultsGrid, { type ResultsGridProps } from "./ResultsGrid";
import { useMount } from "../testing/mount";
import { giveEveryElementAViewport } from "../testing/viewport";

// jsdom lays nothing out; the virtualiser needs a viewport to draw rows in.
giveEveryElementAViewport();

const dom = useMount();


const base: ResultsGridProps = { result: null, loading: false, dbType: "postgresql", database: "d", isDark: true };
const render = (p: Partial<ResultsGridProps>) => dom.render(<ResultsGrid {...base} {...p} />);
const all = (id: string) => [...dom.host.querySelectorAll(`[data-testid="${id}"]`)] as HTMLElement[];
const mouse = (el: Element, type: string, init: MouseEventInit = {}) =>
  act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init })));

const scrollTo = (top: number) =>
  act(() => {
    const scroller = all("results-scroll")[0];
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event("scroll"));
  });

const result = (columns: string[], rows: unknown[][]): QueryResult => ({
  columns,
  rows,
  row_count: rows.length,
  execution_time_ms: 4,
});

describe("results grid", () => {
  it("shows the pane's states in order: running, error, empty", () => {
    render({ loading: true, error: "x" });
    expect(dom.host.textContent).toContain("Running query…");
    render({ error: "<b>relation \"t\" does not exist</b>" });
    expect(dom.host.querySelector("b")).toBeNull();
    expect(dom.host.querySelector(".error-box-text")!.textContent).toBe('<b>relation "t" does not exist</b>');
    render({});
    expect(dom.host.textContent).toContain("Run a query to see results");
  });

  it("shows markup from data as text, NULL in italics and every digit of a bigint", () => {
    render({ result: result(["id", "note"], [[9007199254740993n, "<img src=x onerror=alert(1)>"], [2, null]]) });
    expect(dom.host.querySelector("img")).toBeNull();
    const cells = all("grid-cell").map((c) => c.textContent);
    expect(cells).toEqual(["9007199254740993", "<img src=x onerror=alert(1)>", "2", "NULL"]);
    expect(dom.host.textContent).toContain("2 rows");
  });

  it("columns of one name show and sort their own values", () => {
    render({ result: result(["id", "id"], [[1, 20], [2, 10]]) });
    expect(all("grid-cell").map((c) => c.textContent)).toEqual(["1", "20", "2", "10"]);
    mouse(all("grid-header-cell")[1], "click");
    expect(all("grid-row").map((r) => r.dataset.rowIndex)).toEqual(["1", "0"]);
  });

  it("selects by row number with shift by row index while sorted", () => {
    render({ result: result(["v"], [["d"], ["c"], ["b"], ["a"], ["e"]]) });
    mouse(all("grid-header-cell")[0], "click");
    const number = (i: number) => all("grid-row-number").find((n) => n.textContent === String(i))!;
    mouse(number(2), "mousedown");
    mouse(window as unknown as Element, "mouseup");
    mouse(number(5), "mousedown", { shiftKey: true });
    expect(dom.host.querySelector('[data-testid="results-selected"]')!.textContent).toBe("4 / 5 selected");
    mouse(all("grid-cell")[0], "mousedown");
    expect(dom.host.querySelector('[data-testid="results-selected"]')).toBeNull();
  });

  it("opens the row menu on a right-click, selecting that row first", () => {
    render({ result: result(["v"], [[1]]) });
    mouse(all("grid-row")[0], "contextmenu", { clientX: 10, clientY: 10 });
    const menu = dom.host.querySelector('[data-testid="row-menu"]')!;
    expect(menu.textContent).toContain("1 row selected");
    expect(menu.textContent).toContain("All 1 rows");
    expect(menu.textContent).toContain("Deselect all");
  });

  it("keeps the whole selection on a right-click over a data cell of a selected row", () => {
    render({ result: result(["v"], [[1], [2], [3]]) });
    const numbers = all("grid-row-number");
    mouse(numbers[0], "mousedown");
    mouse(window as unknown as Element, "mouseup");
    mouse(numbers[1], "mousedown", { ctrlKey: true });
    const cell = all("grid-cell")[1];
    mouse(cell, "mousedown", { button: 2 });
    mouse(cell, "contextmenu", { button: 2, clientX: 10, clientY: 10 });
    expect(dom.host.querySelector('[data-testid="row-menu"]')!.textContent).toContain("2 rows selected");
    expect(dom.host.querySelector('[data-testid="results-selected"]')!.textContent).toBe("2 / 3 selected");
  });

  it("scrolling keeps the elements of the rows that stay in view, however many rows are drawn", () => {
    const rows = Array.from({ length: 300 }, (_, r) => [r, `name ${r}`]);
    render({ result: result(["id", "name"], rows) });
    const row = (r: number) => dom.host.querySelector(`[data-testid="grid-row"][data-row-index="${r}"]`);
    scrollTo(3300);
    const kept = row(105);
    const counts = new Set<number>();
    // Partial rows come and go at the edges, so the number of rows drawn
    // changes from one step to the next.
    for (let top = 3310; top <= 3400; top += 10) {
      scrollTo(top);
      counts.add(all("grid-row").length);
      expect(row(105)).toBe(kept);
      expect(row(105)!.textContent).toContain("name 105");
    }
    expect(counts.size).toBeGreaterThan(1);
  });

  it.each([
    ["one row", 33],
    ["a wheel step", 120],
    ["a wheel step up", -120],
    ["a page of rows", 660],
  ])("a scroll of %s moves no row element: rows coming into view take over, in place, those that left", (_, step) => {
    const rows = Array.from({ length: 300 }, (_, r) => [r, `name ${r}`]);
    render({ result: result(["id", "name"], rows) });
    const scroller = all("results-scroll")[0];
    scrollTo(3300);
    const moves = new MutationObserver(() => {});
    moves.observe(scroller, { childList: true, subtree: true });
    const isRow = (n: Node) => n instanceof HTMLElement && n.dataset.testid === "grid-row";
    let top = 3300;
    for (let i = 0; i < 6; i++) {
      top += step;
      scrollTo(top);
      const first = Math.floor(top / 33);
      expect(dom.host.querySelector(`[data-testid="grid-row"][data-row-index="${first}"]`)!.textContent).toContain(`name ${first}`);
    }
    // Partial rows at the edges still come and go; a row taken out and put
    // back elsewhere is a move.
    const records = moves.takeRecords();
    moves.disconnect();
    const removed = new Set(records.flatMap((m) => [...m.removedNodes].filter(isRow)));
    const moved = records.flatMap((m) => [...m.addedNodes].filter((n) => removed.has(n)));
    expect(moved).toEqual([]);
  });

  it("offers the JSON view of cards for MongoDB, colouring values as text", () => {
    render({ dbType: "mongodb", result: result(["_id", "html"], [[1, "<script>x()</script>"]]) });
    const json = [...dom.host.querySelectorAll("button")].find((b) => b.textContent === "JSON")!;
    mouse(json, "click");
    const card = dom.host.querySelector('[data-testid="document-card"]')!;
    expect(card.querySelector("script")).toBeNull();
    expect(card.textContent).toContain('"<script>x()</script>"');
  });
});
