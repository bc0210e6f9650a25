import { describe, expect, it } from "vitest";
import { addRowIdColumn, applySafetyLimit, pageQueryText, withAdditions } from "./queryText";
import { errorText } from "./queryRunner";
import { takeRowIds } from "./rowIds";
import { singleTableOf } from "./sqlFacts";
import { countQueryText, totalFromCount } from "./totalCount";
import { editableTableFor, editRefFor, rowIdTableOf, specCollection } from "./editableTable";
import { buildDeletes, buildUpdates } from "../sql/builders";
import { buildCaseMap } from "../sql/identifierCase";

const res = (columns: string[], rows: unknown[][] = []) => ({ columns, rows, row_count: rows.length, execution_time_ms: 1 });

describe("safety limit", () => {
  it.each<[string, string, number, string]>([
    ["select ending in ;", "SELECT * FROM t;", 1000, "SELECT * FROM t\nLIMIT 1000"],
    ["WITH qualifies", "WITH x AS (SELECT 1) SELECT * FROM x", 50, "WITH x AS (SELECT 1) SELECT * FROM x\nLIMIT 50"],
    ["comment before kept", "-- mine\nSELECT 1", 10, "-- mine\nSELECT 1\nLIMIT 10"],
    ["trailing line comment cannot swallow it", "SELECT 1 -- note", 10, "SELECT 1 -- note\nLIMIT 10"],
    ["limit_rows is not LIMIT", "SELECT limit_rows FROM t", 10, "SELECT limit_rows FROM t\nLIMIT 10"],
    ["limit in a literal does not count", "SELECT * FROM t WHERE a = 'no limit'", 10, "SELECT * FROM t WHERE a = 'no limit'\nLIMIT 10"],
    ["limit in a subquery", "SELECT * FROM (SELECT * FROM t LIMIT 5) s", 10, "SELECT * FROM (SELECT * FROM t LIMIT 5) s"],
    ["limit in a comment does not count", "SELECT 1 /* limit */", 10, "SELECT 1 /* limit */\nLIMIT 10"],
    ["INSERT", "INSERT INTO t VALUES (1)", 10, "INSERT INTO t VALUES (1)"],
    ["comment then UPDATE", "/* x */ UPDATE t SET a = 1", 10, "/* x */ UPDATE t SET a = 1"],
    ["WITH that deletes", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", 10, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d"],
    ["WITH that inserts", "with x as (insert into t values (1) returning id) select * from x", 10, "with x as (insert into t values (1) returning id) select * from x"],
    ["SELECT INTO", "SELECT * INTO copy FROM t", 10, "SELECT * INTO copy FROM t"],
    ["FOR UPDATE", "SELECT * FROM t FOR UPDATE", 10, "SELECT * FROM t FOR UPDATE"],
    ["FOR NO KEY UPDATE", "SELECT * FROM t FOR NO KEY UPDATE", 10, "SELECT * FROM t FOR NO KEY UPDATE"],
    ["FOR SHARE", "SELECT * FROM t for  share", 10, "SELECT * FROM t for  share"],
    ["LOCK IN SHARE MODE", "SELECT * FROM t LOCK IN SHARE MODE", 10, "SELECT * FROM t LOCK IN SHARE MODE"],
    ["limit off", "SELECT 1", 0, "SELECT 1"],
    ["a comment after the closing ;", "SELECT 1; -- done", 10, "SELECT 1 -- done\nLIMIT 10"],
    ["FETCH FIRST", "SELECT * FROM t FETCH FIRST 5 ROWS ONLY", 10, "SELECT * FROM t FETCH FIRST 5 ROWS ONLY"],
    ["an OFFSET of its own", "SELECT * FROM t ORDER BY id OFFSET 5", 10, "SELECT * FROM t ORDER BY id OFFSET 5"],
    ["offset_x is not OFFSET", "SELECT offset_x FROM t", 10, "SELECT offset_x FROM t\nLIMIT 10"],
    ["a second statement", "SELECT * FROM t; DELETE FROM t", 10, "SELECT * FROM t; DELETE FROM t"],
    ["a second statement after a comment", "SELECT 1; /* x */\nUPDATE t SET a = 1", 10, "SELECT 1; /* x */\nUPDATE t SET a = 1"],
    ["; inside quotes", "SELECT ';' AS \"a;b\", 'it''s; x' FROM t", 10, "SELECT ';' AS \"a;b\", 'it''s; x' FROM t\nLIMIT 10"],
    ["; inside a comment", "SELECT 1 -- a; b\n", 10, "SELECT 1 -- a; b\nLIMIT 10"],
  ])("%s", (_n, text, n, want) => {
    expect(applySafetyLimit(text, n, "postgresql")).toBe(want);
  });

  it("pages and counts on new lines", () => {
    expect(pageQueryText("SELECT * FROM t;  ", 500, 500, "postgresql")).toBe("SELECT * FROM t\nLIMIT 500 OFFSET 500");
    expect(countQueryText(" SELECT * FROM t -- all;\n;", "postgresql")).toBe(
      "SELECT COUNT(*) AS __dovra_total__ FROM (SELECT * FROM t -- all;\n) AS __dovra_count_sub__",
    );
  });
});

describe("single-table test and row ids", () => {
  const q = (name: string) => ({ name, quoted: true });
  const b = (name: string) => ({ name, quoted: false });
  it.each<[string, ReturnType<typeof q>[] | null]>([
    ['SELECT * FROM public."MixedCase" WHERE id > 1', [b("public"), q("MixedCase")]],
    ["select a from `shop`.`Orders`;", [q("shop"), q("Orders")]],
    ["-- from other\nSELECT * FROM t", [b("t")]],
    ["SELECT * FROM t1, t2", null],
    ["SELECT * FROM t1 , t2", null],
    ["SELECT * FROM t1 a, t2 b", null],
    ["SELECT * FROM a JOIN b ON a.id = b.id", null],
    ["SELECT DISTINCT a FROM t", null],
    ["SELECT a FROM t GROUP  BY a", null],
    ["SELECT a FROM t HAVING a > 1", null],
    ["SELECT * FROM t UNION SELECT * FROM u", null],
    ["SELECT * FROM t WHERE id IN (SELECT id FROM u)", null],
    ["SELECT 1", null],
    ["UPDATE t SET a = 1", null],
    ["SELECT group_by FROM t", [b("t")]],
    ["SELECT * FROM t; DELETE FROM u", null],
    ["SELECT * INTO t_copy FROM t", null],
    ["SELECT count(*) FROM orders", null],
    ["SELECT max(id) AS id FROM orders", null],
    ["SELECT g FROM generate_series(1, 3) g", null],
    ["SELECT extract(year FROM d) FROM t ORDER BY 1, 2", [b("t")]],
    ["SELECT * FROM t WHERE a = '--' UNION SELECT * FROM u", null],
    ["SELECT * FROM t WHERE a = 'x join y, z'", [b("t")]],
    // an alias that names the columns anew shows them under other names
    ["SELECT * FROM t AS x(b, a)", null],
    ["SELECT * FROM t x (b, a) WHERE b > 1", null],
    ['SELECT * FROM t AS "x"("b", "a")', null],
    ["SELECT * FROM t AS x WHERE (a = 1)", [b("t")]],
    ["SELECT * FROM t x WHERE (a = 1)", [b("t")]],
    ["SELECT * FROM t WHERE (a = 1)", [b("t")]],
    ["SELECT * FROM t TABLESAMPLE SYSTEM (10)", [b("t")]],
  ])("%j", (text, want) => {
    expect(singleTableOf(text, "postgresql")).toEqual(want);
  });

  it.each([
    ["SELECT * FROM t", 'SELECT *, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM t'],
    ["/* select */ select a FROM t", '/* select */ select a, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM t'],
    ["SELECT a -- the a\nFROM t ORDER BY 1", 'SELECT a, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" -- the a\nFROM t ORDER BY 1'],
    ["SELECT FROM t", 'SELECT ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM t'],
    ["SELECT count(*) FROM t", "SELECT count(*) FROM t"],
    ["SELECT * FROM t AS x(b, a)", "SELECT * FROM t AS x(b, a)"],
  ])("row-id column for %j", (text, want) => {
    expect(addRowIdColumn(text)).toBe(want);
  });

  it("never rewrites what the page adds, nor a type, while quoting the user's mentions", () => {
    const caseMap = buildCaseMap(["Orders", "Text", "Ctid", "TableOid", "Total"]);
    const text = "SELECT total, (id + 1)::text FROM orders";
    expect(withAdditions(text, "postgresql", { rowIds: true, caseMap, tail: "LIMIT 5" })).toBe(
      'SELECT "Total", (id + 1)::text, ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__" FROM "Orders"\nLIMIT 5',
    );
    expect(countQueryText(`${text};`, "postgresql", caseMap)).toBe(
      'SELECT COUNT(*) AS __dovra_total__ FROM (SELECT "Total", (id + 1)::text FROM "Orders"\n) AS __dovra_count_sub__',
    );
    expect(applySafetyLimit(text, 5, "postgresql", caseMap)).toBe('SELECT "Total", (id + 1)::text FROM "Orders"\nLIMIT 5');
  });

  it("the text sent and the count of one text follow each call's own case map and row ids", () => {
    const text = "SELECT total FROM orders; -- x";
    const total = buildCaseMap(["Total"]);
    const orders = buildCaseMap(["Orders"]);
    const ids = 'ctid::text AS "__dovra_ctid__", tableoid::text AS "__dovra_tableoid__"';
    const count = (body: string) => `SELECT COUNT(*) AS __dovra_total__ FROM (${body}\n) AS __dovra_count_sub__`;
    expect(withAdditions(text, "postgresql", { rowIds: true, caseMap: total, tail: "LIMIT 5" })).toBe(
      `SELECT "Total", ${ids} FROM orders -- x\nLIMIT 5`,
    );
    expect(countQueryText(text, "postgresql", total)).toBe(count('SELECT "Total" FROM orders -- x'));
    expect(countQueryText(text, "postgresql", orders)).toBe(count('SELECT total FROM "Orders" -- x'));
    expect(countQueryText(text, "postgresql")).toBe(count("SELECT total FROM orders -- x"));
    expect(withAdditions(text, "postgresql", { caseMap: total, tail: "LIMIT 5" })).toBe('SELECT "Total" FROM orders -- x\nLIMIT 5');
    expect(withAdditions(text, "postgresql", { rowIds: true, caseMap: total })).toBe(`SELECT "Total", ${ids} FROM orders; -- x`);
    expect(pageQueryText(text, 2, 4, "postgresql")).toBe("SELECT total FROM orders -- x\nLIMIT 2 OFFSET 4");
  });

  it("takes the hidden columns out and keeps row ids by index", () => {
    const r = res(["__dovra_ctid__", "__dovra_tableoid__", "id", "name"], [
      ["(0,1)", "16384", 1, "a"],
      [null, null, 2, "b"],
    ]);
    const { result, rowIds } = takeRowIds(r);
    expect(result.columns).toEqual(["id", "name"]);
    expect(result.rows).toEqual([[1, "a"], [2, "b"]]);
    expect(result.row_count).toBe(2);
    expect(rowIds).toEqual(["(0,1)@16384", ""]);
    expect(takeRowIds(res(["id"], [[1]])).rowIds).toBeNull();
  });
});

describe("editable table", () => {
  const schema = new Map<string, string[]>([
    ["Orders", ["id", "Total"]],
    ["users", []],
    ["Users", []],
    ["active_users", ["id"]],
    ["remote", ["id"]],
    ["profiles", ["id", "user_id", "name", "email"]],
  ]);
  const tableTypes = new Map([
    ["active_users", "VIEW"],
    ["Orders", "BASE TABLE"],
    ["remote", "FOREIGN"],
  ]);
  // [name, engine, text, result columns, want]; the tab is on "app".
  it.each<[string, string, string, string[], string | null]>([
    ["table named ignoring case", "postgresql", "SELECT * FROM orders", ["id", "total"], "Orders"],
    ["a column the table lacks", "postgresql", "SELECT * FROM orders", ["id", "x"], null],
    ["columns not loaded yet", "mysql", "SELECT * FROM users", ["anything"], "users"],
    ["not in the schema", "sqlite", "SELECT * FROM ghosts", ["id"], null],
    ["a join", "sqlite", "SELECT * FROM orders JOIN users", ["id"], null],
    ["two tables", "mysql", "SELECT * FROM orders o, users u", ["id"], null],
    ["two columns of one name", "sqlite", "SELECT id, id FROM orders", ["id", "id"], null],
    // a name written with its database or schema
    ["MySQL: another database", "mysql", "SELECT * FROM prod.users", ["id"], null],
    ["MySQL: another database, quoted", "mysql", "SELECT * FROM `prod`.`users`", ["id"], null],
    ["MySQL: the tab's own database", "mysql", "SELECT * FROM `app`.`users`", ["id"], "users"],
    ["MySQL: the tab's database in other case", "mysql", "SELECT * FROM APP.users", ["id"], null],
    ["PostgreSQL: public", "postgresql", "SELECT * FROM public.users", ["id"], "users"],
    ["PostgreSQL: another schema", "postgresql", "SELECT * FROM audit.users", ["id"], null],
    ["PostgreSQL: database and schema", "postgresql", "SELECT * FROM app.public.users", ["id"], "users"],
    ["PostgreSQL: another database", "postgresql", "SELECT * FROM prod.public.users", ["id"], null],
    ["SQLite: main", "sqlite", "SELECT * FROM main.users", ["id"], "users"],
    ["SQLite: an attached database", "sqlite", "SELECT * FROM other.users", ["id"], null],
    // letter case: an exact name wins; a doubt is read-only
    ["exact lower case", "mysql", "SELECT * FROM users", ["id"], "users"],
    ["exact mixed case", "mysql", "SELECT * FROM Users", ["id"], "Users"],
    ["two names equal ignoring case", "mysql", "SELECT * FROM USERS", ["id"], null],
    ["PostgreSQL folds a bare name", "postgresql", "SELECT * FROM USERS", ["id"], "users"],
    ["PostgreSQL folds a bare mixed-case name", "postgresql", "SELECT * FROM Users", ["id"], "users"],
    ["PostgreSQL quoted keeps case", "postgresql", 'SELECT * FROM "Users"', ["id"], "Users"],
    ["PostgreSQL quoted, no such case", "postgresql", 'SELECT * FROM "USERS"', ["id"], null],
    // what folds or hides rows
    ["an aggregate", "postgresql", "SELECT count(*) AS id FROM users", ["id"], null],
    ["GROUP BY", "mysql", "SELECT id FROM users GROUP BY id", ["id"], null],
    ["DISTINCT", "mysql", "SELECT DISTINCT id FROM users", ["id"], null],
    ["a view", "postgresql", "SELECT * FROM active_users", ["id"], null],
    ["a foreign table is edited by its values", "postgresql", "SELECT * FROM remote", ["id"], "remote"],
    ["UNION after a literal that holds --", "mysql", "SELECT * FROM users WHERE a = '--' UNION SELECT * FROM Users", ["id"], null],
    // every select item a column of the table under its own name
    ["MySQL: an alias to the key's name", "mysql", "SELECT user_id AS id, name FROM profiles", ["id", "name"], null],
    ["MySQL: an expression named as the key", "mysql", "SELECT id + 1 AS id, name FROM profiles", ["id", "name"], null],
    ["MySQL: a literal named as the key", "mysql", "SELECT 1 AS id, name FROM profiles", ["id", "name"], null],
    ["MySQL: an alias without AS", "mysql", "SELECT user_id id FROM profiles", ["id"], null],
    ["MySQL: a \"…\" item is a literal unless ANSI_QUOTES", "mysql", 'SELECT id, "name" FROM profiles', ["id", "name"], null],
    ["MySQL: a column under its own name in other case", "mysql", "SELECT id AS ID, `name` FROM profiles", ["ID", "name"], "profiles"],
    ["MySQL: select modifiers", "mysql", "SELECT SQL_NO_CACHE SQL_CALC_FOUND_ROWS p.id, p.name AS name FROM profiles p", ["id", "name"], "profiles"],
    ["MySQL: STRAIGHT_JOIN is a join", "mysql", "SELECT p.id FROM profiles p STRAIGHT_JOIN users u ON u.id = p.user_id", ["id"], null],
    ["MySQL: STRAIGHT_JOIN as a modifier", "mysql", "SELECT STRAIGHT_JOIN id FROM profiles", ["id"], null],
    ["MariaDB: a read of the table's history", "mysql", "SELECT * FROM profiles FOR SYSTEM_TIME ALL", ["id"], null],
    ["MySQL: a literal escaped with a backslash", "mysql", "SELECT * FROM profiles WHERE name = 'O\\'Brien'", ["id"], "profiles"],
    ["MySQL: read otherwise under NO_BACKSLASH_ESCAPES", "mysql", "SELECT * FROM profiles WHERE name = 'x\\' OR 'a' = 'a' UNION SELECT * FROM users", ["id"], null],
    ["PostgreSQL: an alias to another column", "postgresql", "SELECT id, email AS name FROM profiles", ["id", "name"], null],
    ["PostgreSQL: a quoted alias is another column", "postgresql", 'SELECT id, name AS "Name" FROM profiles', ["id", "Name"], null],
    ["PostgreSQL: a qualified aggregate", "postgresql", "SELECT pg_catalog.max(id) AS id FROM profiles", ["id"], null],
    ["PostgreSQL: a quoted aggregate", "postgresql", 'SELECT "count"(*) AS id FROM profiles', ["id"], null],
    ["PostgreSQL: a function", "postgresql", "SELECT lower(name) AS name, id FROM profiles", ["name", "id"], null],
    ["PostgreSQL: a cast", "postgresql", "SELECT id::text AS id FROM profiles", ["id"], null],
    ["PostgreSQL: a value word", "postgresql", "SELECT current_user AS name, id FROM profiles", ["name", "id"], null],
    ["PostgreSQL: t.*, qualified columns and their own names", "postgresql", "SELECT p.*, public.profiles.id, name AS NAME FROM public.profiles p", ["id", "user_id", "name", "email"], "profiles"],
    ["SQLite: a column under its own name", "sqlite", "SELECT id AS id, name FROM main.profiles;", ["id", "name"], "profiles"],
    ["SQLite: an expression", "sqlite", "SELECT id, name || '' AS name FROM profiles", ["id", "name"], null],
    ["PostgreSQL: an alias naming the columns anew", "postgresql", "SELECT * FROM profiles AS p(user_id, id)", ["user_id", "id", "name", "email"], null],
    ["PostgreSQL: the same without AS", "postgresql", "SELECT name FROM profiles p(id, user_id, email, name)", ["name"], null],
    ["PostgreSQL: an alias and a parenthesised condition", "postgresql", "SELECT * FROM profiles p WHERE (id = 1)", ["id"], "profiles"],
    ["MySQL: a partition", "mysql", "SELECT * FROM profiles PARTITION (p0)", ["id"], "profiles"],
    // MongoDB
    ["mongo collection", "mongodb", '{"collection":"orders"}', ["_id", "a"], "Orders"],
    ["mongo unknown collection as written", "mongodb", '{"collection":"Logs"}', ["_id"], "Logs"],
    ["mongo without _id", "mongodb", '{"collection":"orders"}', ["a"], null],
    ["mongo text not a spec", "mongodb", "[1]", ["_id"], null],
  ])("%s", (_n, dbType, text, columns, want) => {
    const input = { dbType, text, result: res(columns), schema, tableTypes, database: "app", resultDatabase: "app" };
    expect(editableTableFor(input)).toBe(want);
  });

  it("rows read from another database than the tab's are read-only", () => {
    const input = { dbType: "mysql", text: "SELECT * FROM users", result: res(["id"]), schema, database: "app" };
    expect(editableTableFor({ ...input, resultDatabase: "app" })).toBe("users");
    expect(editableTableFor({ ...input, resultDatabase: "other" })).toBeNull();
    expect(editableTableFor({ ...input, resultDatabase: "app", result: null })).toBeNull();
  });

  it.each<[string, string | null]>([
    ["SELECT * FROM users", "users"],
    ["SELECT * FROM Orders", "Orders"],
    ["SELECT * FROM active_users", null],
    ["SELECT * FROM remote", null],
    ["SELECT count(*) FROM users", null],
    ["SELECT * FROM audit.users", null],
  ])("row ids for %j", (text, want) => {
    expect(rowIdTableOf(text, schema, tableTypes, "app")).toBe(want);
  });

  // The statements a save and a delete of row 0 send, for a result of the
  // text: the table is named as the text named it.
  it.each<[string, string, string, string]>([
    ["postgresql", "SELECT * FROM public.zz", `"public"."zz"`, `"id" = 1`],
    ["postgresql", "SELECT * FROM app.PUBLIC.zz WHERE id > 0", `"public"."zz"`, `"id" = 1`],
    ["postgresql", 'SELECT * FROM "public".Zz', `"public"."zz"`, `"id" = 1`],
    ["postgresql", "SELECT * FROM zz", `"zz"`, `"id" = 1`],
    ["mysql", "SELECT * FROM app.zz", "`app`.`zz`", "`id` = 1 LIMIT 1"],
    ["mysql", "SELECT * FROM zz", "`app`.`zz`", "`id` = 1 LIMIT 1"],
    ["sqlite", "SELECT * FROM main.zz", `"main"."zz"`, `"id" = 1`],
    ["sqlite", "SELECT * FROM zz", `"zz"`, `"id" = 1`],
  ])("%s: a save of %j names %s", (dbType, text, ref, where) => {
    const own = new Map([["zz", ["id", "name"]]]);
    const table = editableTableFor({ dbType, text, result: res(["id", "name"]), schema: own, database: "app", resultDatabase: "app" })!;
    const at = editRefFor(dbType, text, "app", table);
    const rows = [{ id: 1, name: "a" }];
    const set = dbType === "mysql" ? "`name` = 'b'" : `"name" = 'b'`;
    expect(buildUpdates(dbType, "app", table, ["id", "name"], rows, new Map([["0:name", "b"]]), null, ["id"], null, at)).toEqual([
      `UPDATE ${ref} SET ${set} WHERE ${where}`,
    ]);
    expect(buildDeletes(dbType, "app", table, ["id", "name"], rows, [0], null, ["id"], at)).toEqual([`DELETE FROM ${ref} WHERE ${where}`]);
  });

  it("reads the collection of a MongoDB query and count answers", () => {
    expect(specCollection('{"collection": 5}')).toBeNull();
    expect(specCollection("nope")).toBeNull();
    expect(totalFromCount(res(["c"], [[12]]))).toBe(12);
    expect(totalFromCount(res(["c"], [["12"]]))).toBe(12);
    expect(totalFromCount(res(["c"], [[9007199254740993n]]))).toBe(9007199254740992);
    expect(totalFromCount(res(["c"], [["many"]]))).toBeNull();
    expect(totalFromCount(res(["c"], []))).toBeNull();
  });

  it.each<[unknown, string]>([
    ["relation \"x\" does not exist", 'relation "x" does not exist'],
    ["Not connected", "Error: Not connected"],
    [new Error("boom"), "Error: boom"],
  ])("error text of %o", (e, want) => {
    expect(errorText(e)).toBe(want);
  });
});
