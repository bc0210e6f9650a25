import { describe, expect, it } from "vitest";
import type { ActiveConnection } from "../model/types";
import { buildCaseMap, caseMapFor, fixIdentifierCase } from "./identifierCase";

function conn(tables: Record<string, string[]>, columns: [string, string[]][]): ActiveConnection {
  return {
    connectionId: "n",
    config: { id: "r", name: "r", db_type: "postgresql", host: "", port: 0, username: "", password: "", database: "" },
    databases: [],
    expandedDbs: new Set(),
    dbTables: new Map(Object.entries(tables).map(([d, ts]) => [d, ts.map((name) => ({ name }))])),
    expandedTables: new Set(),
    dbColumns: new Map(columns.map(([k, cs]) => [k, cs.map((name) => ({ name, data_type: "text", column_default: null }))])),
    dbErrors: new Map(),
  };
}

describe("caseMapFor", () => {
  it("takes the database's tables and the columns stored under it only", () => {
    const c = conn({ app: ["Orders"], other: ["Elsewhere"] }, [
      ["app.Orders", ["CustomerId", "id"]],
      ["other.X", ["Foreign"]],
      ["application.Y", ["Prefixed"]],
    ]);
    expect([...caseMapFor(c, "app")]).toEqual([
      ["orders", "Orders"],
      ["customerid", "CustomerId"],
    ]);
    expect(caseMapFor(c, "missing").size).toBe(0);
  });

  it.each([
    ["ID then id", ["ID", "id"]],
    ["id then ID", ["id", "ID"]],
    ["Orders then ORDERS", ["Orders", "ORDERS"]],
  ])("a form shared by differently written names is ambiguous (%s)", (_, names) => {
    const map = buildCaseMap(names);
    expect(fixIdentifierCase(`select ${names[0]}, ${names[1]} from t`, map)).toBe(
      `select ${names[0]}, ${names[1]} from t`,
    );
  });

  it("lower-case names alone make an empty map", () => {
    expect(buildCaseMap(["orders", "id"]).size).toBe(0);
  });
});

describe("fixIdentifierCase", () => {
  const map = buildCaseMap(["Orders", "CustomerId", "Email", "Count"]);

  it.each([
    ["select * from orders", 'select * from "Orders"'],
    ["SELECT customerid FROM Orders", 'SELECT "CustomerId" FROM "Orders"'],
    ["select email, EMAIL from t", 'select "Email", "Email" from t'],
    ["select 'email', \"email\" from t", "select 'email', \"email\" from t"],
    ["select 'it''s email' , email", "select 'it''s email' , \"Email\""],
    ['select "a""email" , email', 'select "a""email" , "Email"'],
    ["select email -- email here\nfrom t", 'select "Email" -- email here\nfrom t'],
    ["select /* email */ email", 'select /* email */ "Email"'],
    ["select /* email", "select /* email"],
    ["select 'email", "select 'email"],
    ["select count(*) from orders", 'select count(*) from "Orders"'],
    ["select 2Orders", 'select 2"Orders"'],
    ["select orders2, _orders, émail", "select orders2, _orders, émail"],
    ["select $$email$$, $f$ 'email $f$, email", 'select $$email$$, $f$ \'email $f$, "Email"'],
    ["select E'it\\'s email', email", 'select E\'it\\\'s email\', "Email"'],
    ["select /* a /* email */ email */ email", 'select /* a /* email */ email */ "Email"'],
  ])("%j becomes %j", (text, expected) => {
    expect(fixIdentifierCase(text, map)).toBe(expected);
  });

  it.each([
    ["SELECT (id + 1)::text, text FROM t", 'SELECT (id + 1)::text, "Text" FROM t'],
    ["select ctid::text, x:: pg_catalog.text[], y::character varying(10)", 'select "Ctid"::text, x:: pg_catalog.text[], y::character varying(10)'],
    ["select cast(a as text), CAST((select text from t) AS double precision) from t", 'select cast(a as text), CAST((select "Text" from t) AS double precision) from t'],
    ["select a::timestamp with time zone, date, date '2024-01-01'", 'select a::timestamp with time zone, "Date", date \'2024-01-01\''],
    ["update t set text = DEFAULT, a = default", 'update t set "Text" = DEFAULT, a = default'],
    ["select user, current_user, window from t", "select user, current_user, window from t"],
  ])("types, reserved words and the rest: %j becomes %j", (text, expected) => {
    const map = buildCaseMap(["Text", "Default", "Ctid", "Precision", "Date", "Zone", "User", "Current_User", "Window"]);
    expect(fixIdentifierCase(text, map)).toBe(expected);
  });

  it.each([
    ["SELECT age(timestamp '2024-01-02', timestamp '2023-01-01'), age FROM t", `SELECT age(timestamp '2024-01-02', timestamp '2023-01-01'), "Age" FROM t`],
    ["SELECT pg_catalog.age(d), last FROM t ORDER BY last NULLS LAST, age NULLS FIRST", `SELECT pg_catalog.age(d), "Last" FROM t ORDER BY "Last" NULLS LAST, "Age" NULLS FIRST`],
    ["SELECT d AT TIME ZONE 'UTC', zone, d AT LOCAL, local, first FROM t", `SELECT d AT TIME ZONE 'UTC', "Zone", d AT LOCAL, "Local", "First" FROM t`],
    ["SELECT rows FROM t FETCH FIRST 5 ROWS ONLY", `SELECT "Rows" FROM t FETCH FIRST 5 ROWS ONLY`],
    ["SELECT * FROM t ORDER BY year OFFSET $1 ROWS FETCH NEXT (2) ROW WITH TIES", `SELECT * FROM t ORDER BY "Year" OFFSET $1 ROWS FETCH NEXT (2) ROW WITH TIES`],
    ["SELECT INTERVAL '1' YEAR, INTERVAL '1-2' YEAR TO MONTH, INTERVAL '1' SECOND(3), year FROM t", `SELECT INTERVAL '1' YEAR, INTERVAL '1-2' YEAR TO MONTH, INTERVAL '1' SECOND(3), "Year" FROM t`],
    ["SELECT extract(year FROM d), year FROM t", `SELECT extract(year FROM d), "Year" FROM t`],
    ["SELECT rank() OVER (PARTITION BY partition ORDER BY range ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM t", `SELECT rank() OVER (PARTITION BY "Partition" ORDER BY "Range" ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM t`],
    ["SELECT * FROM archive.users, public.users, users JOIN archive . users ON true", `SELECT * FROM archive.users, public."Users", "Users" JOIN archive . users ON true`],
    ["SELECT archive.users.age, public.users.age, users.age FROM t", `SELECT archive.users.age, public."Users"."Age", "Users"."Age" FROM t`],
    ["UPDATE archive.users SET x = 1 FROM users WHERE users.age > 1", `UPDATE archive.users SET x = 1 FROM "Users" WHERE "Users"."Age" > 1`],
    ["INSERT INTO users (age) VALUES (1)", `INSERT INTO "Users" ("Age") VALUES (1)`],
    ["CREATE TABLE IF NOT EXISTS users (age int REFERENCES users(age))", `CREATE TABLE IF NOT EXISTS "Users" ("Age" int REFERENCES "Users"("Age"))`],
    ["SELECT users(x), s.users(x) FROM t JOIN u ON age(d) > age", `SELECT users(x), s.users(x) FROM t JOIN u ON age(d) > "Age"`],
    ["CREATE UNIQUE INDEX IF NOT EXISTS ix ON users (age)", `CREATE UNIQUE INDEX IF NOT EXISTS ix ON "Users" ("Age")`],
  ])("names beside functions, key words in their places and other schemas: %j becomes %j", (text, expected) => {
    const map = buildCaseMap(["Age", "Last", "First", "Zone", "Local", "Rows", "Row", "Year", "Month", "Second", "Ties",
      "Partition", "Range", "Current", "Unbounded", "Preceding", "Users"]);
    expect(fixIdentifierCase(text, map)).toBe(expected);
  });

  it.each([
    // FROM inside a call's own syntax or after IS [NOT] DISTINCT starts no table list.
    ["SELECT extract(year from o.createdat) FROM cforders o", `SELECT extract(year from o."CreatedAt") FROM "CfOrders" o`],
    ["SELECT trim(both 'x' from o.name), trim(from o.name), substring(o.name from o.createdat for 2) FROM cforders o",
      `SELECT trim(both 'x' from o."Name"), trim(from o."Name"), substring(o."Name" from o."CreatedAt" for 2) FROM "CfOrders" o`],
    ["SELECT overlay(o.name placing 'x' from o.createdat), position('a' in o.name) FROM public.cforders o",
      `SELECT overlay(o."Name" placing 'x' from o."CreatedAt"), position('a' in o."Name") FROM public."CfOrders" o`],
    ["SELECT * FROM orders WHERE status IS DISTINCT FROM orders.status OR name IS NOT DISTINCT FROM public.orders.name",
      `SELECT * FROM "Orders" WHERE "Status" IS DISTINCT FROM "Orders"."Status" OR "Name" IS NOT DISTINCT FROM public."Orders"."Name"`],
    // A real FROM still reads schema and table, in a subquery inside such a call too.
    ["SELECT extract(year from (SELECT createdat FROM archive.cforders, cforders)) FROM archive.orders, orders",
      `SELECT extract(year from (SELECT "CreatedAt" FROM archive.cforders, "CfOrders")) FROM archive.orders, "Orders"`],
    // ROWS, RANGE and GROUPS are key words only in a window's frame and in ROWS FROM ( … ).
    ["SELECT range, rows FROM orders WHERE range BETWEEN 1 AND 2 AND rows BETWEEN 1 AND 2 OR groups BETWEEN 1 AND 3",
      `SELECT "Range", "Rows" FROM "Orders" WHERE "Range" BETWEEN 1 AND 2 AND "Rows" BETWEEN 1 AND 2 OR "Groups" BETWEEN 1 AND 3`],
    ["SELECT rows FROM (SELECT 1) s, ROWS FROM (f(rows)) g JOIN LATERAL ROWS FROM (f(1)) h ON true",
      `SELECT "Rows" FROM (SELECT 1) s, ROWS FROM (f("Rows")) g JOIN LATERAL ROWS FROM (f(1)) h ON true`],
    ["SELECT sum(rows) OVER (ORDER BY range RANGE BETWEEN 1 PRECEDING AND CURRENT ROW), sum(rows) OVER v FROM t " +
      "WINDOW w AS (ORDER BY groups), v AS (w GROUPS 2 PRECEDING)",
      `SELECT sum("Rows") OVER (ORDER BY "Range" RANGE BETWEEN 1 PRECEDING AND CURRENT ROW), sum("Rows") OVER v FROM t ` +
      `WINDOW w AS (ORDER BY "Groups"), v AS (w GROUPS 2 PRECEDING)`],
    ["WITH q AS (SELECT range FROM t WHERE range BETWEEN 1 AND 2) SELECT * FROM q",
      `WITH q AS (SELECT "Range" FROM t WHERE "Range" BETWEEN 1 AND 2) SELECT * FROM q`],
    // A typed literal's type of several words, and a Unicode-escape literal.
    ["SELECT timestamp with time zone '2024-01-01', timestamp(3) without time zone '2024-01-01', time with time zone '04:05', timestamp, time FROM t",
      `SELECT timestamp with time zone '2024-01-01', timestamp(3) without time zone '2024-01-01', time with time zone '04:05', "Timestamp", "Time" FROM t`],
    ["SELECT U&'d\\0061t', u&'x', U&'d!0061t' UESCAPE '!', u, u & 1 FROM t", `SELECT U&'d\\0061t', u&'x', U&'d!0061t' UESCAPE '!', "U", "U" & 1 FROM t`],
  ])("FROM, frame words and literals: %j becomes %j", (text, expected) => {
    const map = buildCaseMap(["CfOrders", "CreatedAt", "Orders", "Status", "Name", "Year", "Range", "Rows", "Groups",
      "Current", "Preceding", "Unbounded", "Timestamp", "Time", "Zone", "U"]);
    expect(fixIdentifierCase(text, map)).toBe(expected);
  });

  it.each([
    // The Kelvin sign folds to an ASCII k; a dotted capital I folds to two characters.
    ["select \u212Aey, key from t", ["Key"], 'select "Key", "Key" from t'],
    ["select İd, id from t", ["İd"], 'select "İd", id from t'],
    ["select Id, İd from t", ["Id"], 'select "Id", İd from t'],
  ])("a word with letters beyond ASCII is folded as PostgreSQL's lower case reads it: %j", (text, names, expected) => {
    expect(fixIdentifierCase(text, buildCaseMap(names))).toBe(expected);
  });

  it("the same map read again and another map of the same names give the same rewrites", () => {
    const text = "select customerid, orders.email from orders where email = 'email'";
    const expected = 'select "CustomerId", "Orders"."Email" from "Orders" where "Email" = \'email\'';
    expect(fixIdentifierCase(text, map)).toBe(expected);
    expect(fixIdentifierCase(text, map)).toBe(expected);
    expect(fixIdentifierCase(text, buildCaseMap(["Orders", "CustomerId", "Email"]))).toBe(expected);
    expect(fixIdentifierCase(text, buildCaseMap(["Orders"]))).toBe('select customerid, "Orders".email from "Orders" where email = \'email\'');
  });

  it("leaves the text unchanged with an empty map", () => {
    expect(fixIdentifierCase("select Orders -- x", new Map())).toBe("select Orders -- x");
  });

  it("never takes a common keyword or a word PostgreSQL reserves for a mention", () => {
    const common =
      "select from where and or not in is null like ilike order group by having limit offset join inner left right " +
      "outer full cross natural on using as union all distinct insert into values update set delete create drop alter " +
      "table view index between exists case when then else end asc desc with returning true false count sum avg min max cast";
    // PostgreSQL's reserved key words, and those it reserves but allows as a function or type name.
    const reserved =
      "analyse analyze any array asymmetric authorization binary both check collate collation column concurrently " +
      "constraint current_catalog current_date current_role current_schema current_time current_timestamp current_user " +
      "default deferrable do except fetch for foreign freeze grant initially intersect isnull lateral leading localtime " +
      "localtimestamp notnull only overlaps placing primary references session_user similar some symmetric system_user " +
      "tablesample to trailing unique user variadic verbose window";
    const words = `${common} ${reserved}`.split(" ");
    // Each beside a table or column of its name in another case.
    const map = buildCaseMap([...words.map((w) => w[0].toUpperCase() + w.slice(1)), "Text"]);
    for (const w of words) expect([w, fixIdentifierCase(w, map)]).toEqual([w, w]);
    expect(fixIdentifierCase("text", map)).toBe('"Text"');
  });
});
