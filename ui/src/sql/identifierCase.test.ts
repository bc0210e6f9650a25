import { describe, expect, it } from "vitest";
import type { ActiveConnection } from "../model/types";
import { buildCaseMap, caseMapFor, fixIdentifierCase, RESERVED_WORD_COUNT } from "./identifierCase";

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

  it("leaves the text unchanged with an empty map", () => {
    expect(fixIdentifierCase("select Orders -- x", new Map())).toBe("select Orders -- x");
  });

  it("knows 62 reserved words", () => {
    expect(RESERVED_WORD_COUNT).toBe(62);
  });
});
