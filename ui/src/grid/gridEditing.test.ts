import { describe, expect, it } from "vitest";
import { buildDeletes, buildUpdates, formatPreviewSql, mongoUpdatePreview } from "../sql/builders";
import {
  cardEdit,
  deleteStatus,
  dropSavedRows,
  editTextOf,
  isUnchanged,
  mongoIdJson,
  mongoValueJson,
  previewTitle,
  saveStatus,
  unidentifiableRows,
  unidentifiableText,
  ZERO_MATCHED,
} from "./gridEditing";
import { mongoPreview } from "./gridEditing";

describe("cell editor commit", () => {
  it.each<[string, unknown, string | null, boolean]>([
    ["NULL left without typing", null, null, true],
    ["missing value left as NULL", undefined, null, true],
    ["NULL typed and erased is empty text", null, "", false],
    ["empty text set to NULL", "", null, false],
    ["5 edited to 5", 5, "5", true],
    ["5 edited to 5.0", 5, "5.0", false],
    ["a bigint edited to its digits", 9007199254740993n, "9007199254740993", true],
    ["a bigint edited to the rounded number", 9007199254740993n, "9007199254740992", false],
    ["true edited to true", true, "true", true],
    ["object edited to its compact JSON", { a: [1] }, '{"a":[1]}', true],
    ["object edited with a blank", { a: [1] }, '{"a": [1]}', false],
    ["text edited back to itself", "abc", "abc", true],
  ])("%s", (_, loaded, value, unchanged) => expect(isUnchanged(loaded, value)).toBe(unchanged));

  it("starts from NULL or the edit text", () => {
    expect(editTextOf(null)).toBeNull();
    expect(editTextOf({ a: 9007199254740993n })).toBe('{"a":9007199254740993}');
    expect(editTextOf(2.5)).toBe("2.5");
  });
});

describe("MongoDB values", () => {
  it.each<[string | null, string | undefined, string]>([
    ["42", undefined, "42"],
    ["abc", undefined, "abc"],
    [null, undefined, "null"],
    ['{"a":1}', undefined, '{"a":1}'],
    ["42", '"42"', '"42"'],
  ])("edit %j (card JSON %j) is sent as %s", (edit, json, sent) => expect(mongoValueJson(edit, json)).toBe(sent));

  it.each<[unknown, string | null, string]>([
    ["42", "42", '"42"'],
    [42, "42", "42"],
    ["02139", "02139", '"02139"'],
    [null, "null", "null"],
    [{ a: 1 }, '{"a":1}', '{"a":1}'],
    [9007199254740993n, "9007199254740993", "9007199254740993"],
  ])("a card value %s shows %s and keeps its JSON %s", (value, text, json) =>
    expect(cardEdit(value)).toEqual({ text, json }),
  );

  it("names the document by its _id as JSON", () => {
    expect(mongoIdJson({ _id: { $oid: "65a1" } })).toBe('{"$oid":"65a1"}');
    expect(mongoIdJson({ _id: 9007199254740993n })).toBe("9007199254740993");
  });

  it("previews one updateOne per document", () => {
    const edits = new Map<string, string | null>([["0:age", "31"], ["0:name", null]]);
    expect(mongoUpdatePreview("people", [{ _id: 7 }], edits)).toEqual([
      'db.people.updateOne(\n  { _id: 7 },\n  { $set: {\n    "age": "31",\n    "name": null\n  } }\n);',
    ]);
  });
});

describe("statements per engine", () => {
  const cols = ["id", "name", "active", "created"];
  const rows = [{ id: 9007199254740993n, name: "O'Brien", active: true, created: null }];
  const edits = new Map<string, string | null>([["0:name", "x\\y"], ["0:created", null]]);

  it.each<[string, string[] | undefined, string[] | null, string]>([
    ["postgresql", [], null,
      `UPDATE "t" SET "name" = 'x\\y', "created" = NULL WHERE "id" = 9007199254740993 AND "name" = 'O''Brien' AND "active" = TRUE AND "created" IS NULL`],
    ["postgresql", ["id"], ["(0,3)@16384"], `UPDATE "t" SET "name" = 'x\\y', "created" = NULL WHERE ctid = '(0,3)' AND tableoid = 16384`],
    ["mysql", [], null,
      "UPDATE `db`.`t` SET `name` = _utf8mb4 X'785C79', `created` = NULL WHERE `id` = 9007199254740993 AND `name` = 'O''Brien' AND `active` = 1 LIMIT 1"],
    ["sqlite", ["id"], null, `UPDATE "t" SET "name" = 'x\\y', "created" = NULL WHERE "id" = 9007199254740993`],
  ])("%s keys %j row ids %j", (engine, pks, rowIds, sql) =>
    expect(buildUpdates(engine, "db", "t", cols, rows, edits, rowIds, pks)).toEqual([sql]),
  );

  it("lays the preview out with AND inside quotes left alone", () => {
    const [sql] = buildUpdates("postgresql", "db", "t", ["id", "note"], [{ id: 1, note: "this AND that" }], new Map([["0:note", "a or b"]]));
    expect(formatPreviewSql(sql) + ";").toBe(
      `UPDATE "t"\nSET "note" = 'a or b'\nWHERE "id" = 1\n  AND "note" = 'this AND that';`,
    );
  });

  it.each<[string, string]>([
    ["postgresql", `UPDATE "t" SET "id" = DEFAULT, "status" = DEFAULT WHERE "id" = 1`],
    ["mysql", "UPDATE `db`.`t` SET `id` = DEFAULT, `status` = DEFAULT WHERE `id` = 1 LIMIT 1"],
    ["sqlite", `UPDATE "t" SET "id" = NULL, "status" = 'draft' WHERE "id" = 1`],
  ])("Set Default on %s assigns the default, never its text as a value", (engine, sql) => {
    const edits = new Map<string, string | null>([["0:id", ""], ["0:status", "'draft'"]]);
    const defaults = new Set(["0:id", "0:status"]);
    expect(buildUpdates(engine, "db", "t", ["id", "status"], [{ id: 1, status: "x" }], edits, null, ["id"], defaults)).toEqual([sql]);
  });

  it("deletes by key, row id or every column", () => {
    const r = [{ id: 1, n: "a" }, { id: 2, n: null }];
    expect(buildDeletes("mysql", "db", "t", ["id", "n"], r, [0, 1])).toEqual([
      "DELETE FROM `db`.`t` WHERE `id` = 1 AND `n` = 'a' LIMIT 1",
      "DELETE FROM `db`.`t` WHERE `id` = 2 LIMIT 1",
    ]);
    expect(buildDeletes("postgresql", "db", "t", ["id", "n"], r, [1], ["", "(0,2)@5"])).toEqual([
      `DELETE FROM "t" WHERE ctid = '(0,2)' AND tableoid = 5`,
    ]);
  });
});

describe("rows that cannot be identified", () => {
  const rows = [{ a: null, b: null }, { a: 1, b: null }];
  it.each<[string, string[] | null, string[] | null, number[]]>([
    ["mysql", null, null, [0]],
    ["mysql", ["a"], null, []],
    ["postgresql", null, null, []],
    ["mysql", null, ["(0,1)", ""], []],
  ])("%s keys %j row ids %j", (engine, pks, rowIds, bad) =>
    expect(unidentifiableRows(engine, ["a", "b"], rows, [0, 1], rowIds, pks)).toEqual(bad),
  );
  it("says why", () => {
    expect(unidentifiableText([0], "saved")).toBe(
      "Row 1 can't be identified: no primary key is known and every value is NULL. Nothing was saved.",
    );
    expect(unidentifiableText([0, 4], "deleted")).toMatch(/^Rows 1, 5 can't .* Nothing was deleted\.$/);
  });
});

describe("status texts", () => {
  it.each<[number, number, number[] | undefined, boolean, string]>([
    [1, 1, [1], true, "Updated 1 row"],
    [3, 3, undefined, true, "Updated 3 rows"],
    [0, 2, [0, 0], false, ZERO_MATCHED],
    [2, 1, [2], false, "Updated 2 rows, more than the 1 edited — the rows weren't uniquely identified."],
    [2, 2, [0, 2], false, "Updated 2 rows — 1 of 2 edited rows matched nothing and others matched more than one row."],
    [1, 2, [0, 1], false, "Updated 1 row — 1 of 2 edited rows matched nothing and kept their values."],
    [1, 2, undefined, false, "Updated 1 row — 1 of 2 edited rows matched nothing and kept their values."],
  ])("a save of %i rows by %i statements (%j)", (n, k, counts, ok, text) =>
    expect(saveStatus(n, k, counts)).toEqual({ ok, text }),
  );

  it.each<[number, number, boolean, string]>([
    [3, 3, true, "Deleted 3 rows"],
    [1, 1, true, "Deleted 1 row"],
    [0, 2, false, "Deleted 0 rows — no row matched, nothing was deleted."],
    [4, 2, false, "Deleted 4 rows, more than the 2 selected — the rows weren't uniquely identified."],
    [1, 2, false, "Deleted 1 row — 1 of the 2 selected matched nothing."],
  ])("a delete of %i rows for %i selected", (n, k, ok, text) => expect(deleteStatus(n, k)).toEqual({ ok, text }));

  it("judges a delete by each statement's count when the host reports them", () => {
    expect(deleteStatus(2, 2, [0, 2]).text).toBe(
      "Deleted 2 rows — 1 of the 2 selected matched nothing and others matched more than one row.",
    );
    expect(deleteStatus(2, 2, [1, 1])).toEqual({ ok: true, text: "Deleted 2 rows" });
  });

  it("titles the preview", () => {
    expect(previewTitle(false, 1)).toBe("Query preview — 1 statement");
    expect(previewTitle(true, 3)).toBe("Preview changes — 3 changes");
  });

  it("drops the edits of rows already saved", () => {
    const edits = new Map<string, string | null>([["2:a", "x"], ["0:a", "y"], ["2:b", null], ["5:a:b", "z"]]);
    expect([...dropSavedRows(edits, [2]).keys()]).toEqual(["0:a", "5:a:b"]);
  });
});

describe("the MongoDB preview", () => {
  it("writes each value as it will be sent: typed JSON as that value, other text as a string, a card's JSON as written", () => {
    const rows = [{ _id: { $oid: "65a" }, n: 5, zip: 2139, s: "a" }];
    const edits = new Map<string, string | null>([
      ["0:n", "31"],
      ["0:zip", "02139"],
      ["0:s", null],
    ]);
    const text = mongoPreview("people", rows, edits, new Map([["0:zip", '"02139"']]));
    expect(text).toEqual([
      'db.people.updateOne(\n  { _id: {"$oid":"65a"} },\n  { $set: {\n    "n": 31,\n    "zip": "02139",\n    "s": null\n  } }\n);',
    ]);
  });
});
