import { describe, expect, test } from "vitest";
import { cardEdit } from "../grid/gridEditing";
import {
  changeCountText,
  fieldUpdates,
  placeRows,
  rowIdentity,
  mongoLogText,
  previewTitleCount,
  redisLogText,
  redisValueJson,
  rowCountWarning,
  sqlPlan,
} from "./editing";

describe("change controls", () => {
  const edits = new Map<string, string | null>([
    ["0:a", "1"],
    ["0:b", "2"],
    ["0:c", "3"],
    ["5:a", "x"],
  ]);
  test.each([
    [new Map([["0:a", "1"]]), null, "1 change"],
    [new Map([["0:a", "1"], ["0:b", "2"], ["0:c", "3"]]), null, "3 changes"],
    [new Map([["5:a", "x"]]), 5, "1 new row"],
    [edits, 5, "1 new row, 3 changes"],
    [new Map(), 5, "1 new row"],
  ])("%j with new row %s", (m, newRow, want) => {
    expect(changeCountText(m as Map<string, string | null>, newRow)).toBe(want);
  });

  test("preview counts: the INSERT first, one UPDATE per edited row", () => {
    const rows = [{ id: 1, a: "p" }, { id: 2, a: "q" }, { id: null, a: null }];
    const plan = sqlPlan({
      engine: "postgresql",
      database: "d",
      table: "t",
      columns: ["id", "a"],
      rows,
      edits: new Map<string, string | null>([
        ["1:a", "Q"],
        ["2:a", "new"],
        ["0:a", null],
      ]),
      newRow: 2,
      primaryKeys: ["id"],
      defaults: null,
    });
    expect(plan.statements).toEqual([
      `INSERT INTO "public"."t" ("a") VALUES ('new')`,
      `UPDATE "public"."t" SET "a" = 'Q' WHERE "id" = 2`,
      `UPDATE "public"."t" SET "a" = NULL WHERE "id" = 1`,
    ]);
    expect(plan.updatedRows).toEqual([1, 0]);
    expect(previewTitleCount(plan.statements.length)).toBe("3 statements");
    expect(previewTitleCount(1)).toBe("1 statement");
  });

  test.each([
    // A PostgreSQL table tab names the schema the table was listed from.
    ["postgresql", `UPDATE "public"."t" SET "id" = DEFAULT WHERE "k" = 1`, `INSERT INTO "public"."t" ("a") VALUES ('x')`],
    ["mysql", "UPDATE `d`.`t` SET `id` = DEFAULT WHERE `k` = 1 LIMIT 1", "INSERT INTO `d`.`t` (`a`) VALUES ('x')"],
    ["sqlite", `UPDATE "t" SET "id" = (abs(random()) % 10) WHERE "k" = 1`, `INSERT INTO "t" ("a") VALUES ('x')`],
  ])("a column default on %s is the keyword or the expression, and left out of an INSERT", (engine, update, insert) => {
    const plan = sqlPlan({
      engine,
      database: "d",
      table: "t",
      columns: ["k", "id", "a"],
      rows: [{ k: 1, id: 5, a: "p" }, { k: null, id: null, a: null }],
      edits: new Map([
        ["1:id", "(abs(random()) % 10)"],
        ["1:a", "x"],
        ["0:id", "(abs(random()) % 10)"],
      ]),
      newRow: 1,
      primaryKeys: ["k"],
      defaults: new Set(["1:id", "0:id"]),
    });
    expect(plan.statements).toEqual([insert, update]);
  });

  test.each([
    [0, "No row matched, nothing changed: S"],
    [1, null],
    [3, "3 rows changed instead of 1: S"],
  ])("a statement that changed %i rows", (n, want) => {
    expect(rowCountWarning("S", n)).toBe(want);
  });
});

describe("field updates", () => {
  test("MongoDB: cell text as typed, NULL as null, card edits keep the JSON type written", () => {
    const card = new Map<string, string>();
    const edits = new Map<string, string | null>();
    for (const [field, value] of [["zip", "02139"], ["n", 12345], ["tags", ["a"]], ["gone", null]] as const) {
      const e = cardEdit(value);
      edits.set(`0:${field}`, e.text);
      card.set(`0:${field}`, e.json);
    }
    edits.set("1:age", "42");
    edits.set("1:name", "abc");
    edits.set("1:x", null);
    expect(fieldUpdates("mongodb", edits, card).map((u) => [u.index, u.field, u.valueJson])).toEqual([
      [0, "zip", '"02139"'],
      [0, "n", "12345"],
      [0, "tags", '["a"]'],
      [0, "gone", "null"],
      [1, "age", "42"],
      [1, "name", "abc"],
      [1, "x", "null"],
    ]);
    expect(edits.get("0:zip")).toBe("02139");
    expect(edits.get("0:gone")).toBe("null");
    expect(mongoLogText("users", 3)).toBe("db.users.update — 3 fields");
    expect(mongoLogText("users", 1)).toBe("db.users.update — 1 field");
  });

  test.each([
    ["hello", '"hello"'],
    ['{"f":"v"}', '{"f":"v"}'],
    ["300", "300"],
    ["", '""'],
    [null, "null"],
  ])("Redis sends %j as %s", (text, want) => {
    expect(redisValueJson(text)).toBe(want);
  });

  test("Redis log texts", () => {
    expect(redisLogText(2)).toBe("redis update — 2 fields");
  });
});

describe("finding rows again among rows read anew", () => {
  const columns = ["id", "name", "status"];
  // Known values by column; a column left out was filled in by the database.
  const identity = (keys: string[], known: Record<string, string | null>) =>
    rowIdentity(columns, keys, (pos) => (columns[pos] in known ? known[columns[pos]] : undefined));
  const fresh = [
    [2, "b", "live"],
    [3, "new", "draft"],
    [1, "a", "live"],
    [null, "x", "old"],
    [null, "x", null],
    [7, "dup", "same"],
    [7, "dup", "same"],
  ];
  test.each([
    ["by its key, wherever it now is", ["id"], { id: "1", name: "a", status: "live" }, 2],
    ["by its key only, whatever its other values", ["id"], { id: "2", name: "changed", status: "x" }, 0],
    ["not at all when a key value was filled in by the database", ["id"], { name: "new", status: "draft" }, undefined],
    ["not at all when nothing matches", ["id"], { id: "9" }, undefined],
    ["without a key, by every column matching one row", [], { id: "3", name: "new", status: "draft" }, 1],
    ["without a key, a NULL only where NULL was read", [], { id: null, name: "x", status: null }, 4],
    ["not without a key when a cell was not sent: it could hold anything", [], { id: null, name: "x" }, undefined],
    ["not without a key when every sent cell matches but one was filled in", [], { name: "new", status: "draft" }, undefined],
    ["not without a key when two rows read back are alike", [], { id: "7", name: "dup", status: "same" }, undefined],
  ])("a row is found %s", (_what, keys, known, at) => {
    expect(placeRows(new Map([[0, identity(keys, known)]]), fresh).get(0)).toBe(at);
  });

  test("two rows held with the same values: neither takes the one row read back", () => {
    const same = identity([], { id: "1", name: "a", status: "live" });
    const other = identity([], { id: "2", name: "b", status: "live" });
    expect([...placeRows(new Map([[5, same], [6, same], [8, other]]), fresh)]).toEqual([[8, 0]]);
  });
});
