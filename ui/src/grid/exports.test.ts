import * as XLSX from "xlsx";
import { describe, expect, test } from "vitest";
import {
  buildWorkbook,
  copyTabText,
  exportCsv,
  exportJson,
  insertStatements,
  sheetName,
  tableFileName,
  withEdits,
} from "./exports";

const cols = ["id", "name", "flag", "meta", "big"];
const rows: unknown[][] = [
  [1, 'say "hi", then\nleave', true, { a: [1, "x"] }, 9007199254740993n],
  [2, null, false, null, -12345678901234567890n],
  [3, "cr\ronly", null, [], 7],
];

describe("exports", () => {
  test("CSV quotes commas, quotes, line feeds and a lone carriage return; NULL is empty", () => {
    expect(exportCsv(cols, rows)).toBe(
      [
        "id,name,flag,meta,big",
        '1,"say ""hi"", then\nleave",true,"{""a"":[1,""x""]}",9007199254740993',
        "2,,false,,-12345678901234567890",
        '3,"cr\ronly",,[],7',
      ].join("\n"),
    );
  });

  test("JSON keeps types and every digit of big integers", () => {
    const text = exportJson(cols, rows.slice(0, 2));
    expect(text).toContain('"big": 9007199254740993');
    expect(text).toContain('"big": -12345678901234567890');
    expect(text).toContain('"flag": true');
    expect(text).toContain('"name": null');
    expect(text.split("\n")[1]).toBe("  {");
  });

  test.each([
    [
      "postgresql",
      `INSERT INTO "order items" ("id", "name", "flag", "meta", "big") VALUES (2, NULL, FALSE, NULL, -12345678901234567890);`,
    ],
    ["mysql", "INSERT INTO `shop`.`order items` (`id`, `name`, `flag`, `meta`, `big`) VALUES (2, NULL, 0, NULL, -12345678901234567890);"],
    ["sqlite", `INSERT INTO "order items" ("id", "name", "flag", "meta", "big") VALUES (2, NULL, 0, NULL, -12345678901234567890);`],
  ])("SQL on %s", (engine, line) => {
    const text = insertStatements(engine, "shop", "order items", cols, [rows[1], rows[2]]);
    expect(text.split("\n")).toEqual([line, expect.stringContaining("VALUES (3, 'cr\ronly', NULL, '[]', 7);")]);
    expect(insertStatements(engine, "shop", "t", cols, rows.slice(0, 1))).toContain(`'{"a":[1,"x"]}'`);
  });

  test("MySQL writes text that holds a backslash in hex, read alike in every sql_mode; every engine doubles apostrophes", () => {
    const r = [["it's a\\b"]];
    expect(insertStatements("mysql", "d", "t", ["t"], r)).toBe("INSERT INTO `d`.`t` (`t`) VALUES (_utf8mb4 X'6974277320615C62');");
    expect(insertStatements("sqlite", "d", "t", ["t"], r)).toBe(`INSERT INTO "t" ("t") VALUES ('it''s a\\b');`);
  });

  test.each([
    ["order items", "csv", "order_items_2026-03-05.csv"],
    ["a.b-c", "xlsx", "a_b_c_2026-03-05.xlsx"],
    ["users", "sql", "users_2026-03-05.sql"],
  ])("file name of %s as %s", (table, fmt, want) => {
    // 23:30 on the 5th west of Greenwich is already the 6th in some zones,
    // but the name follows the UTC date.
    expect(tableFileName(table, fmt as "csv", new Date("2026-03-05T23:30:00Z"))).toBe(want);
  });

  test.each([
    ["x".repeat(40), "x".repeat(31)],
    ["a/b[c]*?d\\e:f", "a_b_c___d_e_f"],
    ["'quoted'", "_quoted_"],
    ["", "Sheet1"],
  ])("sheet name of %j", (table, want) => {
    expect(sheetName(table)).toBe(want);
  });

  test("the workbook holds typed cells, big integers as every digit, and later fields as further columns", () => {
    // Columns first met in a later page come after the view's own.
    const names = ["id", "name", "meta", "big", "flag", "extra"];
    const byName = rows.map((r) => [r[0], r[1], r[3], r[4], r[2]]);
    const bytes = buildWorkbook(XLSX, "a/b", names, [...byName, [4, undefined, undefined, undefined, undefined, "late"]]);
    const wb = XLSX.read(bytes, { type: "array" });
    expect(wb.SheetNames).toEqual(["a_b"]);
    const ws = wb.Sheets["a_b"];
    const aoa = XLSX.utils.sheet_to_json<unknown[]>(ws, { header: 1, defval: null });
    expect(aoa[0]).toEqual(["id", "name", "meta", "big", "flag", "extra"]);
    expect(aoa[1]).toEqual([1, 'say "hi", then\nleave', '{"a":[1,"x"]}', "9007199254740993", true, null]);
    expect(aoa[2]).toEqual([2, null, null, "-12345678901234567890", false, null]);
    expect(aoa[4]).toEqual([4, null, null, null, null, "late"]);
    expect(ws["A2"].t).toBe("n");
    expect(ws["E2"].t).toBe("b");
  });
});

describe("copies", () => {
  test("text copy: tab-separated, no header, pending edits over loaded values", () => {
    const picked = withEdits(
      [
        { index: 0, row: rows[0] },
        { index: 2, row: rows[2] },
      ],
      [
        { pos: 0, name: "id" },
        { pos: 3, name: "meta" },
        { pos: 4, name: "big" },
      ],
      new Map<string, string | null>([
        ["0:id", "10"],
        ["2:meta", null],
      ]),
    );
    expect(copyTabText(picked)).toBe('10\t{"a":[1,"x"]}\t9007199254740993\n3\t\t7');
    expect(exportCsv(["id", "meta"], picked)).toBe('id,meta\n10,"{""a"":[1,""x""]}"\n3,');
    // An edited cell is text, so it is copied as a quoted literal.
    expect(insertStatements("postgresql", "d", "t", ["id"], picked)).toBe(
      `INSERT INTO "t" ("id") VALUES ('10');\nINSERT INTO "t" ("id") VALUES (3);`,
    );
  });

  test.each([
    ["postgresql", `INSERT INTO "t" ("name") VALUES ('x');\nINSERT INTO "t" DEFAULT VALUES;`],
    ["mysql", "INSERT INTO `d`.`t` (`name`) VALUES ('x');\nINSERT INTO `d`.`t` () VALUES ();"],
  ])("Insert SQL on %s leaves a cell set to its default out, as a new row's INSERT does", (engine, want) => {
    const cells = [
      ["nextval('t_id_seq'::regclass)", "x"],
      ["nextval('t_id_seq'::regclass)", "'draft'::text"],
    ];
    const defaulted = new Set(["0:0", "1:0", "1:1"]);
    expect(insertStatements(engine, "d", "t", ["id", "name"], cells, { omit: (r, c) => defaulted.has(`${r}:${c}`) })).toBe(want);
  });
});

describe("columns named like numbers or object keys", () => {
  const names = ["b", "2023", "__proto__", "1"];
  const cells = [["x", 7, "p", { o: 1 }]];
  test("keep their order and value in every export", () => {
    expect(exportCsv(names, cells)).toBe('b,2023,__proto__,1\nx,7,p,"{""o"":1}"');
    const json = exportJson(names, cells);
    expect(json).toBe('[\n  {\n    "b": "x",\n    "2023": 7,\n    "__proto__": "p",\n    "1": {\n      "o": 1\n    }\n  }\n]');
    expect(insertStatements("sqlite", "d", "t", names, cells)).toBe(
      `INSERT INTO "t" ("b", "2023", "__proto__", "1") VALUES ('x', 7, 'p', '{"o":1}');`,
    );
    const wb = XLSX.read(buildWorkbook(XLSX, "t", names, cells), { type: "array" });
    expect(XLSX.utils.sheet_to_json<unknown[]>(wb.Sheets.t, { header: 1 })).toEqual([names, ["x", 7, "p", '{"o":1}']]);
  });
});

describe("Insert SQL reads each column's type, so a row loads back as the same values", () => {
  const hex = "0x00FF41";
  test.each([
    // engine, catalogue type, loaded value, literal
    ["sqlite", "BLOB", hex, "X'00FF41'"],
    ["sqlite", "blob", "0x", "X''"],
    ["csv", "BLOB", hex, "X'00FF41'"],
    ["sqlite", "TEXT", hex, "'0x00FF41'"],
    ["sqlite", "BLOB", "0x0G", "'0x0G'"],
    ["sqlite", "BLOB", 7, "7"],
    ["mysql", "blob", hex, "X'00FF41'"],
    ["mysql", "longblob", hex, "X'00FF41'"],
    ["mysql", "varbinary", hex, "X'00FF41'"],
    ["mysql", "binary", hex, "X'00FF41'"],
    ["mysql", "varchar", hex, "'0x00FF41'"],
    ["postgresql", "bytea", "\\x00ff41", "'\\x00ff41'"],
    ["sqlite", "BLOB", null, "NULL"],
    ["mysql", "json", "str", `'"str"'`],
    ["mysql", "json", 5, "'5'"],
    ["mysql", "json", true, "'true'"],
    ["mysql", "json", { a: [1, "x"] }, `'{"a":[1,"x"]}'`],
    ["mysql", "json", "a\\b", "_utf8mb4 X'22615C5C6222'"],
    ["mysql", "json", null, "NULL"],
    ["postgresql", "json", "it's", `'"it''s"'`],
    ["postgresql", "jsonb", 9007199254740993n, "'9007199254740993'"],
    ["postgresql", "jsonb", [1, null], "'[1,null]'"],
    ["postgresql", "jsonb", false, "'false'"],
    ["postgresql", "text", "str", "'str'"],
    ["sqlite", "JSON", "str", "'str'"],
    ["mysql", undefined, "str", "'str'"],
    ["sqlite", undefined, hex, "'0x00FF41'"],
  ])("%s %s %o is written %s", (engine, type, value, literal) => {
    const text = insertStatements(engine, "d", "t", ["c"], [[value]], { types: [type] });
    expect(text).toBe(`INSERT INTO ${engine === "mysql" ? "`d`.`t` (`c`)" : '"t" ("c")'} VALUES (${literal});`);
  });

  test("an edited cell is its text, whatever the column's type; a cell set to its default is left out", () => {
    const cells = [["0x0102", "0x03", 1]];
    const edited = (_r: number, c: number) => c === 0;
    const omit = (_r: number, c: number) => c === 2;
    expect(insertStatements("sqlite", "d", "t", ["b", "c", "id"], cells, { types: ["BLOB", "BLOB", "INTEGER"], edited, omit })).toBe(
      `INSERT INTO "t" ("b", "c") VALUES ('0x0102', X'03');`,
    );
    expect(insertStatements("postgresql", "d", "t", ["j", "k"], [["str", "str"]], { types: ["jsonb", "jsonb"], edited: (_r, c) => c === 1 })).toBe(
      `INSERT INTO "t" ("j", "k") VALUES ('"str"', 'str');`,
    );
  });
});
