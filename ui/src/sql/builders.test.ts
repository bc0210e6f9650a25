import { describe, expect, it } from "vitest";
import { cellMenuPlacement } from "./cellMenu";
import {
  buildDeletes,
  buildInserts,
  buildUpdates,
  formatPreviewSql,
  makeRowId,
  mongoUpdatePreview,
  quoteIdent,
  redisEditPreview,
  sqlLiteral,
  tableRef,
} from "./builders";

const edits = (...pairs: [string, string | null][]) => new Map(pairs);

describe("identifiers and table references", () => {
  it.each([
    ["mysql", "a`b", "`a``b`"],
    ["postgresql", 'a"b', '"a""b"'],
    ["sqlite", 'x"', '"x"""'],
    ["csv", "Name", '"Name"'],
    [undefined, "id", '"id"'],
    ["mysql", 'a"b', '`a"b`'],
  ])("%s %s", (engine, name, want) => {
    expect(quoteIdent(engine, name)).toBe(want);
  });

  it.each([
    ["mysql", "shop`x", "t", "`shop``x`.`t`"],
    ["postgresql", "shop", "Orders", '"Orders"'],
    ["sqlite", "main", "t", '"t"'],
  ])("%s table in %s", (engine, db, table, want) => {
    expect(tableRef(engine, db, table)).toBe(want);
  });
});

describe("literals", () => {
  it.each<[string, unknown, string]>([
    ["postgresql", null, "NULL"],
    ["postgresql", undefined, "NULL"],
    ["mysql", 42, "42"],
    ["mysql", 1.5, "1.5"],
    ["mysql", 1e21, "1e+21"],
    ["mysql", 0.0000001, "1e-7"],
    ["mysql", 123456789012, "123456789012"],
    ["postgresql", 9007199254740993n, "9007199254740993"],
    ["mysql", -18446744073709551615n, "-18446744073709551615"],
    ["postgresql", true, "TRUE"],
    ["postgresql", false, "FALSE"],
    ["mysql", true, "1"],
    ["sqlite", false, "0"],
    ["csv", true, "1"],
    ["postgresql", "O'Brien", "'O''Brien'"],
    ["mysql", "O'Brien", "'O''Brien'"],
    // every sql_mode reads the hex form alike; NO_BACKSLASH_ESCAPES would keep both backslashes of 'C:\\\\dir'
    ["mysql", "C:\\dir", "_utf8mb4 X'433A5C646972'"],
    ["mysql", "é\\'", "_utf8mb4 X'C3A95C27'"],
    ["postgresql", "C:\\dir", "'C:\\dir'"],
    ["sqlite", { a: 1, b: "it's" }, `'{"a":1,"b":"it''s"}'`],
    ["postgresql", [1, 9007199254740993n], "'[1,9007199254740993]'"],
  ])("%s %o", (engine, value, want) => {
    expect(sqlLiteral(engine, value)).toBe(want);
  });
});

describe("UPDATE statements", () => {
  const cols = ["id", "name", "note"];
  const rows = [
    { id: 1, name: "a", note: null },
    { id: 2, name: null, note: "x" },
    { id: 9007199254740993n, name: "big", note: null },
  ];

  it.each<[string, string, Map<string, string | null>, (string | null)[] | null, string[] | null, string[]]>([
    [
      "mysql, no keys, NULL column skipped, LIMIT 1",
      "mysql",
      edits(["1:note", "y"]),
      null,
      null,
      ["UPDATE `shop`.`t` SET `note` = 'y' WHERE `id` = 2 AND `note` = 'x' LIMIT 1"],
    ],
    [
      "postgresql, no keys, IS NULL for the NULL column, no LIMIT",
      "postgresql",
      edits(["1:note", "y"]),
      null,
      [],
      [`UPDATE "t" SET "note" = 'y' WHERE "id" = 2 AND "name" IS NULL AND "note" = 'x'`],
    ],
    [
      "sqlite, keys only",
      "sqlite",
      edits(["0:name", "b"]),
      null,
      ["id"],
      [`UPDATE "t" SET "name" = 'b' WHERE "id" = 1`],
    ],
    [
      "mysql, NULL key value still IS NULL",
      "mysql",
      edits(["1:note", "z"]),
      null,
      ["name"],
      ["UPDATE `shop`.`t` SET `note` = 'z' WHERE `name` IS NULL LIMIT 1"],
    ],
    [
      "row id wins over keys, never LIMIT",
      "postgresql",
      edits(["0:name", "b"]),
      [makeRowId("(0,1)", "16384")],
      ["id"],
      [`UPDATE "t" SET "name" = 'b' WHERE ctid = '(0,1)' AND tableoid = 16384`],
    ],
    [
      "bare ctid row id",
      "postgresql",
      edits(["0:name", "b"]),
      ["(3,7)"],
      null,
      [`UPDATE "t" SET "name" = 'b' WHERE ctid = '(3,7)'`],
    ],
    [
      "NULL assigned with =, rows grouped in first-edit order",
      "postgresql",
      edits(["1:note", null], ["0:name", "q"], ["1:name", "w"]),
      null,
      ["id"],
      [`UPDATE "t" SET "note" = NULL, "name" = 'w' WHERE "id" = 2`, `UPDATE "t" SET "name" = 'q' WHERE "id" = 1`],
    ],
    [
      "big integer key keeps every digit",
      "postgresql",
      edits(["2:name", "c"]),
      null,
      ["id"],
      [`UPDATE "t" SET "name" = 'c' WHERE "id" = 9007199254740993`],
    ],
    [
      "column name with colons",
      "sqlite",
      edits(["0:a:b", "v"]),
      null,
      ["id"],
      [`UPDATE "t" SET "a:b" = 'v' WHERE "id" = 1`],
    ],
  ])("%s", (_name, engine, e, rowIds, keys, want) => {
    expect(buildUpdates(engine, "shop", "t", cols, rows, e, rowIds, keys)).toEqual(want);
  });

  it("writes booleans in conditions per engine and objects as quoted JSON", () => {
    const r = [{ ok: true, doc: { a: 1 } }];
    const e = edits(["0:ok", "0"]);
    expect(buildUpdates("postgresql", "d", "t", ["ok", "doc"], r, e)).toEqual([
      `UPDATE "t" SET "ok" = '0' WHERE "ok" = TRUE AND "doc" = '{"a":1}'`,
    ]);
    expect(buildUpdates("sqlite", "d", "t", ["ok", "doc"], r, e)).toEqual([
      `UPDATE "t" SET "ok" = '0' WHERE "ok" = 1 AND "doc" = '{"a":1}'`,
    ]);
  });

  it("a MySQL row that nothing identifies matches no row", () => {
    expect(buildUpdates("mysql", "d", "t", ["a"], [{ a: null }], edits(["0:a", "x"]))).toEqual([
      "UPDATE `d`.`t` SET `a` = 'x' WHERE 1 = 0 LIMIT 1",
    ]);
  });

  it("an index with no loaded row matches no row instead of every all-NULL row", () => {
    expect(buildUpdates("sqlite", "d", "t", ["a", "b"], [], edits(["3:a", "x"]))).toEqual([`UPDATE "t" SET "a" = 'x' WHERE 1 = 0`]);
    expect(buildDeletes("postgresql", "d", "t", ["a"], [], [0], null, ["id"])).toEqual([`DELETE FROM "t" WHERE 1 = 0`]);
  });
});

describe("DELETE and INSERT statements", () => {
  it("deletes in the given order, by row id or condition", () => {
    const rows = [{ id: 1 }, { id: 2 }, { id: 3 }];
    expect(buildDeletes("postgresql", "d", "t", ["id"], rows, [0, 2], [makeRowId("(0,1)", "99"), ""], ["id"])).toEqual([
      `DELETE FROM "t" WHERE ctid = '(0,1)' AND tableoid = 99`,
      `DELETE FROM "t" WHERE "id" = 3`,
    ]);
    expect(buildDeletes("mysql", "d", "t", ["id"], rows, [1])).toEqual(["DELETE FROM `d`.`t` WHERE `id` = 2 LIMIT 1"]);
  });

  it.each<[string, number[], string[]]>([
    ["mysql", [5], ["INSERT INTO `d`.`t` () VALUES ()"]],
    ["postgresql", [5], [`INSERT INTO "t" DEFAULT VALUES`]],
    ["sqlite", [3, 4], [`INSERT INTO "t" ("name", "n") VALUES ('x''y', NULL)`, `INSERT INTO "t" DEFAULT VALUES`]],
  ])("%s new rows %o", (engine, idx, want) => {
    const e = edits(["3:name", "x'y"], ["30:name", "other"], ["3:n", null]);
    expect(buildInserts(engine, "d", "t", e, idx)).toEqual(want);
  });
});

describe("preview layout", () => {
  it.each([
    [
      `UPDATE "t" SET "a" = 'x and y' WHERE "id" = 1 AND "b" IS NULL OR "c" = 2`,
      `UPDATE "t"\nSET "a" = 'x and y'\nWHERE "id" = 1\n  AND "b" IS NULL\n  OR "c" = 2`,
    ],
    ['UPDATE `t` SET `a and b` = 1 WHERE `order` = 2', 'UPDATE `t`\nSET `a and b` = 1\nWHERE `order` = 2'],
    [`UPDATE "t" SET brand = 1, ordering = 2 where "x" = 'it''s and'`, `UPDATE "t"\nSET brand = 1, ordering = 2\nwhere "x" = 'it''s and'`],
    [`UPDATE t SET a = 'open and`, `UPDATE t\nSET a = 'open and`],
  ])("%s", (sql, want) => {
    expect(formatPreviewSql(sql)).toBe(want);
  });
});

describe("MongoDB and Redis previews", () => {
  it("describes a MongoDB update per document", () => {
    const rows = [{ _id: { $oid: "abc" }, name: "a" }, { _id: 7 }];
    expect(mongoUpdatePreview("users", rows, edits(["1:age", "3"], ["0:name", "b"], ["1:x", null]))).toEqual([
      'db.users.updateOne(\n  { _id: 7 },\n  { $set: {\n    "age": "3",\n    "x": null\n  } }\n);',
      'db.users.updateOne(\n  { _id: {"$oid":"abc"} },\n  { $set: {\n    "name": "b"\n  } }\n);',
    ]);
  });

  it.each<[string, Record<string, unknown>, Map<string, string | null>, string]>([
    ["ttl -1", { key: "k", type: "string" }, edits(["0:ttl", "-1"]), "PERSIST k"],
    ["ttl cleared", { key: "k" }, edits(["0:ttl", null]), "PERSIST k"],
    ["ttl null text", { key: "k" }, edits(["0:ttl", "null"]), "PERSIST k"],
    ["ttl 300", { key: "k" }, edits(["0:ttl", "300"]), "EXPIRE k 300"],
    ["hash", { key: "h", type: "hash" }, edits(["0:value", '{"a":"1"}'], ["0:ttl", "5"]), 'EXPIRE h 5\nHSET h {"a":"1"}'],
    ["list", { key: "l", type: "list" }, edits(["0:value", "[1]"]), "RPUSH (after DEL) l [1]"],
    ["set", { key: "s", type: "set" }, edits(["0:value", "[1]"]), "SADD (after DEL) s [1]"],
    ["zset", { key: "z", type: "zset" }, edits(["0:value", "[]"]), "ZADD (after DEL) z []"],
    ["no type", { key: "x" }, edits(["0:value", "v"]), "SET x v"],
  ])("redis %s", (_n, row, e, want) => {
    expect(redisEditPreview([row], e)).toEqual([want]);
  });
});

describe("cell editor menu placement", () => {
  const vp = { width: 1000, height: 800 };
  it.each<[string, number, number, { hasDefault?: boolean; hasUuid?: boolean }, { left: number; top: number; submenuLeft: boolean }]>([
    ["room everywhere", 100, 100, {}, { left: 100, top: 100, submenuLeft: false }],
    ["bottom-right corner, with default and UUID", 950, 780, { hasDefault: true, hasUuid: true }, { left: 750, top: 598, submenuLeft: true }],
    ["near the right, submenu flips", 700, 100, { hasUuid: true }, { left: 700, top: 100, submenuLeft: true }],
    ["near the bottom only", 100, 700, {}, { left: 100, top: 580, submenuLeft: false }],
  ])("%s", (_n, x, y, opts, want) => {
    expect(cellMenuPlacement(x, y, opts, vp)).toEqual(want);
  });
});
