import { describe, expect, test } from "vitest";
import {
  countsText,
  displayedRows,
  estimateWidth,
  autoFitWidth,
  loadedText,
  logText,
  pagingText,
  rangeCells,
  alignRows,
  rowRecord,
  shouldLoadMore,
  type Row,
} from "./tableLogic";
import { pageLocale } from "../grid/gridModel";

const col = (_name: string, values: unknown[]): Row[] => values.map((v) => [v]);

describe("width estimate", () => {
  test.each([
    ["ids 1 to 9", "id", col("id", [1, 2, 3, 4, 5, 6, 7, 8, 9]), 80],
    ["60 characters", "t", col("t", ["x".repeat(60)]), 320],
    ["NULLs under ab", "ab", col("ab", [null, null]), 80],
    ["16 characters", "name", col("name", ["a".repeat(16)]), 16 * 7 + 28],
    ["an object counts its JSON", "j", col("j", [{ key: "value12" }]), 17 * 7 + 28],
    ["a big integer counts every digit", "n", col("n", [12345678901234567890n]), 20 * 7 + 28],
  ])("%s", (_, name, rows, want) => {
    expect(estimateWidth(name, 0, rows)).toBe(want);
  });

  test("only the first 500 rows count", () => {
    const rows = [...col("c", Array(500).fill("a")), ["x".repeat(40)]];
    expect(estimateWidth("c", 0, rows)).toBe(80);
  });

  test("auto-fit stays within 80 and 640 and reads 2000 rows", () => {
    const measure = (t: string) => t.length * 10;
    expect(autoFitWidth("c", 0, col("c", ["x".repeat(100)]), measure)).toBe(640);
    expect(autoFitWidth("c", 0, col("c", ["ab"]), measure)).toBe(80);
    expect(autoFitWidth("c", 0, col("c", ["x".repeat(30)]), measure)).toBe(328);
    const late = [...col("c", Array(2000).fill("a")), ["x".repeat(60)]];
    expect(autoFitWidth("c", 0, late, measure)).toBe(80);
  });
});

describe("filters", () => {
  const rows: Row[] = [
    ["Abc", { tag: "x1" }],
    ["cab", { tag: "y" }],
    [null, null],
    ["zzz", [1, "x"]],
  ];
  const shown = (filters: [string, string][], newRow: number | null = null) =>
    displayedRows(["name", "meta"], rows, new Map(filters), newRow).map((d) => d.index);

  test.each([
    ["ab keeps Abc and cab and drops NULL", [["name", "ab"]], [0, 1]],
    ["x in objects and arrays", [["meta", "x"]], [0, 3]],
    ["an empty text filters nothing", [["name", ""]], [0, 1, 2, 3]],
    ["filters combine", [["name", "ab"], ["meta", "x"]], [0]],
    ["NULL is not matched by its shown text", [["name", "null"]], []],
  ] as [string, [string, string][], number[]][])("%s", (_, filters, want) => {
    expect(shown(filters)).toEqual(want);
  });

  test("the new row always shows, and indexes stay those of the loaded rows", () => {
    expect(shown([["name", "zz"]], 2)).toEqual([2, 3]);
  });
});

describe("cell range", () => {
  const displayed = displayedRows(["a"], [[1], [2], [3], [4]], new Map(), null);
  test("corners in any order, positions past the end skipped", () => {
    const r = rangeCells({ r1: 3, c1: 2, r2: 2, c2: 0 }, displayed.slice(0, 3), ["a", "b", "c", "d"]);
    expect(r.rows.map((d) => d.index)).toEqual([2]);
    expect(r.columns).toEqual(["a", "b", "c"]);
  });
});

describe("rows by column position", () => {
  test("a later page is laid over the loaded columns; its new names come after them", () => {
    const r = alignRows(["_id", "a"], ["b", "_id"], [[1, "x"]]);
    expect(r.columns).toEqual(["_id", "a", "b"]);
    expect(r.rows).toEqual([["x", undefined, 1]]);
  });

  test("a record for the statement builders keeps a column named __proto__ or 2023", () => {
    const rec = rowRecord(["__proto__", "2023", "id"], [{ evil: 1 }, 7, 3]);
    expect(rec["__proto__"]).toEqual({ evil: 1 });
    expect(rec["2023"]).toBe(7);
    expect(Object.getPrototypeOf(rec)).toBeNull();
  });
});

describe("footer and toolbar texts", () => {
  test.each([
    [pagingText(1, 1234, 100, "en-US"), "Page 1 of 13 · 1,234 rows"],
    [pagingText(13, 1234, 100, "en-US"), "Page 13 of 13 · 1,234 rows"],
    [pagingText(0, 0, 100, "en-US"), "Page 1 of 1 · 0 rows"],
    [pagingText(1, 100, 100, "en-US"), "Page 1 of 1 · 100 rows"],
    [loadedText(230, 230, "en-US"), "230 / 230 rows loaded"],
    [loadedText(1500, 20000, "en-US"), "1,500 / 20,000 rows loaded"],
    [countsText(100, 1234, 12, "en-US"), "100 / 1,234 rows · 12ms"],
  ])("%s", (got, want) => {
    expect(got).toBe(want);
  });

  test.each([
    ["C", "en-US"],
    [undefined, "en-US"],
    ["de-DE", "de-DE"],
  ])("the page locale of language %s is %s", (language, want) => {
    expect(pageLocale(language)).toBe(want);
  });

  test("log text names the sort unquoted and the page's offset", () => {
    expect(logText('"t"', null, "asc", 100, 0)).toBe('SELECT * FROM "t" LIMIT 100 OFFSET 0');
    expect(logText("`d`.`t`", "Name", "desc", 50, 150)).toBe("SELECT * FROM `d`.`t` ORDER BY Name DESC LIMIT 50 OFFSET 150");
  });
});

describe("infinite-scroll trigger", () => {
  const base = { lastDrawn: 90, displayed: 100, loaded: 100, total: 230, busy: false, exhausted: false, hasNewRow: false };
  test.each([
    ["within 10 rows of the end", {}, true],
    ["further up", { lastDrawn: 89 }, false],
    ["everything loaded", { total: 100 }, false],
    ["a short page came back", { exhausted: true }, false],
    ["a load is out", { busy: true }, false],
    ["a new row exists", { hasNewRow: true }, false],
    ["nothing drawn", { lastDrawn: null }, false],
  ])("%s", (_, change, want) => {
    expect(shouldLoadMore({ ...base, ...change })).toBe(want);
  });
});
