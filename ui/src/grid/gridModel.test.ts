import { describe, expect, it } from "vitest";
import {
  autoFitWidth,
  compareValues,
  displayOrder,
  dragWidth,
  estimateWidth,
  exportFileName,
  exportIndexes,
  gridColumns,
  lazyRecords,
  nextSort,
  pressRow,
  rowMenuPosition,
  rowsCaption,
  selectionForMenu,
  toggleAll,
} from "./gridModel";
import { exportCsv, exportJson } from "./exports";
import { parseJson } from "../text/json";

const big = 9007199254740993n;
const keys = (k: Partial<{ shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }> = {}) => ({
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  ...k,
});

describe("column widths", () => {
  const col = (values: unknown[]) => values.map((v) => [v]);
  it.each([
    ["id 1..9 takes the minimum", "id", col([1, 2, 3, 9]), 80],
    ["60 characters are capped", "c", col(["x".repeat(60)]), 320],
    ["objects count their JSON text", "doc", col([{ a: 1 }]), 80],
    ["JSON text past the minimum", "doc", col([{ alpha: "0123456789", beta: [1, 2, 3] }]), 7 * 37 + 28],
    ["a bigint counts every digit", "n", col([12345678901234567890n]), 20 * 7 + 28],
    ["null counts as NULL", "x", col([null]), 80],
    ["the name counts", "a_rather_long_column_name", col([1]), 25 * 7 + 28],
  ])("%s", (_, name, rows, width) => expect(estimateWidth(name, rows, 0)).toBe(width));

  it("reads only the first 500 rows", () => {
    const rows = col(Array.from({ length: 600 }, (_, i) => (i === 550 ? "x".repeat(40) : "a")));
    expect(estimateWidth("c", rows, 0)).toBe(80);
  });

  it("auto-fit rounds up, adds 28 and stays within 80..640", () => {
    const m = (t: string) => t.length * 7.5;
    expect(autoFitWidth("c", col(["x".repeat(11)]), 0, m)).toBe(Math.ceil(82.5) + 28);
    expect(autoFitWidth("c", col(["x".repeat(500)]), 0, m)).toBe(640);
    expect(autoFitWidth("c", col([1]), 0, m)).toBe(80);
    const rows = col(Array.from({ length: 2500 }, (_, i) => (i === 2100 ? "x".repeat(60) : "a")));
    expect(autoFitWidth("c", rows, 0, m)).toBe(80);
  });

  it("dragging never goes below 50 px and has no upper bound", () => {
    expect(dragWidth(120, -500)).toBe(50);
    expect(dragWidth(120, 2000)).toBe(2120);
  });

  it("columns of one name keep their own width and export keys", () => {
    const cols = gridColumns(["id", "name", "id", "id_2"]);
    expect(cols.map((c) => c.widthKey)).toEqual(["id", "name", "id\u00002", "id_2"]);
    expect(new Set(cols.map((c) => c.exportKey)).size).toBe(4);
    expect(cols[0].exportKey).toBe("id");
  });
});

describe("sorting", () => {
  const order = (values: unknown[], dir: "asc" | "desc" = "asc") =>
    displayOrder(
      values.map((v) => [v]),
      0,
      dir,
    ).map((i) => values[i]);

  it.each([
    ["text puts 10 before 9", ["9", "10", "1"], ["1", "10", "9"]],
    ["numbers sort by value", [9, 10, 1.5], [1.5, 9, 10]],
    ["nulls first", [3, null, 1, undefined], [null, undefined, 1, 3]],
    ["bigints among numbers, exact", [big, 9007199254740992, big - 2n, 1], [1, big - 2n, 9007199254740992, big]],
    ["a fraction next to a bigint", [big, 9007199254740994.5, -big], [-big, big, 9007199254740994.5]],
    ["code units, no collation", ["b", "B", "a", "é"], ["B", "a", "b", "é"]],
    ["mixed numbers and text compare as text", [10, "9", true], [10, "9", true]],
  ])("%s", (_, values, sorted) => expect(order(values)).toEqual(sorted));

  it("descending reverses and puts nulls last; equal values keep result order", () => {
    expect(order([2, null, 3], "desc")).toEqual([3, 2, null]);
    const rows = [[1, "a"], [2, "b"], [1, "c"], [2, "d"]];
    expect(displayOrder(rows, 0, "asc").map((i) => rows[i][1])).toEqual(["a", "c", "b", "d"]);
    expect(displayOrder(rows, 0, "desc").map((i) => rows[i][1])).toEqual(["b", "d", "a", "c"]);
  });

  it("two columns of one name sort by their own values", () => {
    const rows = [
      [1, 20],
      [2, 10],
    ];
    expect(displayOrder(rows, 1, "asc")).toEqual([1, 0]);
    expect(displayOrder(rows, 0, "asc")).toEqual([0, 1]);
  });

  it("a click flips the sort column and starts another ascending", () => {
    expect(nextSort({ col: null, dir: "asc" }, 2)).toEqual({ col: 2, dir: "asc" });
    expect(nextSort({ col: 2, dir: "asc" }, 2)).toEqual({ col: 2, dir: "desc" });
    expect(nextSort({ col: 2, dir: "desc" }, 2)).toEqual({ col: 2, dir: "asc" });
    expect(nextSort({ col: 2, dir: "desc" }, 0)).toEqual({ col: 0, dir: "asc" });
  });

  it("equal bigint and number compare equal", () => {
    expect(compareValues(5n, 5)).toBe(0);
    expect(compareValues(big, Number(big))).toBe(1);
  });
});

describe("selection", () => {
  const none = { selected: new Set<number>(), anchor: null };
  it("shift adds the range of row indexes from the anchor, keeping the anchor", () => {
    const s = pressRow({ selected: new Set([1]), anchor: 1 }, 4, keys({ shiftKey: true }));
    expect([...s.selected].sort()).toEqual([1, 2, 3, 4]);
    expect(s.anchor).toBe(1);
    expect(pressRow({ selected: new Set([7]), anchor: 5 }, 2, keys({ shiftKey: true })).selected).toEqual(
      new Set([2, 3, 4, 5, 7]),
    );
  });
  it("shift without an anchor is a plain press, which starts a drag", () => {
    expect(pressRow(none, 3, keys({ shiftKey: true }))).toEqual({ selected: new Set([3]), anchor: 3, drag: true });
  });
  it("ctrl or meta flips one row and moves the anchor", () => {
    const s = pressRow({ selected: new Set([1, 2]), anchor: 1 }, 2, keys({ ctrlKey: true }));
    expect(s).toEqual({ selected: new Set([1]), anchor: 2, drag: false });
    expect(pressRow(s, 5, keys({ metaKey: true })).selected).toEqual(new Set([1, 5]));
  });
  it("select all and deselect all", () => {
    expect(toggleAll(new Set([0]), 3)).toEqual(new Set([0, 1, 2]));
    expect(toggleAll(new Set([0, 1, 2]), 3)).toEqual(new Set());
  });
  it("a right-click on an unselected row selects only it; on a selected row keeps all", () => {
    const sel = { selected: new Set([1, 2]), anchor: 1 };
    expect(selectionForMenu(sel, 2)).toBe(sel);
    expect(selectionForMenu(sel, 5)).toEqual({ selected: new Set([5]), anchor: 5 });
  });
});

describe("exports", () => {
  const names = ["id", "note", "doc"];
  const rows = [
    [1, "plain", null],
    [2, 'say "hi", ok', { a: [1, 2] }],
    [3, "two\nlines", null],
    [4, "cr\ronly", true],
    [big, "", undefined],
  ];

  it("exports the selected rows in row-index order, or every row", () => {
    expect(exportIndexes(new Set([7, 3]), false, 10)).toEqual([3, 7]);
    expect(exportIndexes(new Set([7, 3]), true, 3)).toEqual([0, 1, 2]);
    expect(exportIndexes(new Set(), false, 2)).toEqual([0, 1]);
  });

  it("writes CSV with quoting for comma, quote, line feed and a lone carriage return", () => {
    expect(exportCsv(names, rows)).toBe(
      [
        "id,note,doc",
        "1,plain,",
        '2,"say ""hi"", ok","{""a"":[1,2]}"',
        '3,"two\nlines",',
        '4,"cr\ronly",true',
        "9007199254740993,,",
      ].join("\n"),
    );
  });

  it("writes JSON records in column order with every digit of a bigint", () => {
    const text = exportJson(names, [rows[1], rows[4]]);
    expect(text).toBe(
      '[\n  {\n    "id": 2,\n    "note": "say \\"hi\\", ok",\n    "doc": {\n      "a": [\n        1,\n        2\n      ]\n    }\n  },\n' +
        '  {\n    "id": 9007199254740993,\n    "note": "",\n    "doc": null\n  }\n]',
    );
    expect(parseJson(text)).toEqual(JSON.parse(text.replace("9007199254740993", '"x"')).map(() => expect.anything()));
    expect((parseJson(text) as { id: unknown }[])[1].id).toBe(big);
  });

  it("keeps both columns of one name in CSV and JSON", () => {
    const text = exportJson(["id", "id"], [[1, 2]]);
    expect(JSON.parse(text)).toEqual([{ id: 1, id_2: 2 }]);
    expect(exportCsv(["id", "id"], [[1, 2]])).toBe("id,id\n1,2");
  });

  it("names the file after the table or query with the UTC date", () => {
    const d = new Date("2026-03-04T23:30:00-05:00");
    expect(exportFileName(null, "csv", d)).toBe("query_2026-03-05.csv");
    expect(exportFileName("order items", "json", d)).toBe("order_items_2026-03-05.json");
    expect(exportFileName("order_items", "json", d)).toBe("order_items_2026-03-05.json");
  });
});

describe("status bar and menu", () => {
  it.each([
    [1000, 12345, false, "1000 rows", "· 12,345 total"],
    [1000, 1000, false, "1000 rows", null],
    [1000, null, true, "1000 rows", "· counting total…"],
    [5, null, false, "5 rows", null],
  ])("row_count %i, total %s", (count, total, counting, rows, after) =>
    expect(rowsCaption(count, total, counting, (n) => n.toLocaleString("en-US"))).toEqual({ rows, after }),
  );

  it("the row menu near the lower right corner opens up and to the left", () => {
    expect(rowMenuPosition(900, 700, { width: 1000, height: 800 })).toEqual({ left: 680, top: 480 });
    expect(rowMenuPosition(100, 100, { width: 1000, height: 800 })).toEqual({ left: 100, top: 100 });
  });
});

describe("row records", () => {
  it("are built on first use and keyed by name", () => {
    const recs = lazyRecords(["a", "b"], [[1, 2], [3, null]]);
    expect(recs.length).toBe(2);
    expect(recs[1]).toEqual({ a: 3, b: null });
    expect(recs[1]).toBe(recs[1]);
    expect(recs[5]).toBeUndefined();
  });
});
