import { CompletionContext, type CompletionSource } from "@codemirror/autocomplete";
import { MySQL, PostgreSQL, SQLite, sql, StandardSQL } from "@codemirror/lang-sql";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import {
  columnCompletion,
  currentCollection,
  mentionedTables,
  MONGO_OPERATORS,
  mongoCompletion,
  mongoTemplate,
  REDIS_COMMANDS,
  redisCompletion,
  schemaKey,
  sqlDialectFor,
  statementAt,
  withCollection,
} from "./completion";

// Text with "|" where the cursor is.
async function complete(source: CompletionSource, marked: string, explicit = false) {
  const pos = marked.indexOf("|");
  const doc = marked.slice(0, pos) + marked.slice(pos + 1);
  const state = EditorState.create({ doc, selection: { anchor: pos } });
  return source(new CompletionContext(state, pos, explicit));
}
const labels = (r: Awaited<ReturnType<typeof complete>>) => (r ? r.options.map((o) => o.label) : null);

const schema = new Map<string, string[]>([
  ["orders", ["id", "total", "customer_id"]],
  ["customers", ["id", "name"]],
  ["empty", []],
]);

describe("column completion", () => {
  it.each<[string, string, boolean, string[] | null]>([
    ["FROM orders offers its columns then all tables", "SELECT to| FROM orders", false, ["id", "total", "customer_id", "orders", "customers", "empty"]],
    ["no FROM: every table's columns once", "SELECT n|", false, ["id", "total", "customer_id", "name", "orders", "customers", "empty"]],
    ["quoted and qualified mention", 'SELECT | FROM public."Customers"', true, ["id", "name", "orders", "customers", "empty"]],
    ["comma-joined mentions", "SELECT x| FROM orders,customers", false, ["id", "total", "customer_id", "name", "orders", "customers", "empty"]],
    ["after a dot: none", "SELECT orders.|", true, null],
    ["empty word without Ctrl-Space", "SELECT |", false, null],
    ["a table without loaded columns", "SELECT a| FROM empty", false, null],
    ["the statement at the cursor alone", "SELECT * FROM customers;\nSELECT to| FROM orders", false, ["id", "total", "customer_id", "orders", "customers", "empty"]],
    ["after the last statement", "SELECT * FROM orders;\nSELECT n| FROM customers", false, ["id", "name", "orders", "customers", "empty"]],
  ])("%s", async (_n, text, explicit, want) => {
    const r = await complete(columnCompletion(schema), text, explicit);
    expect(labels(r)).toEqual(want);
    if (r) expect(r.options[0].boost).toBe(10);
  });

  it("reads the statement as the editor's parser splits it", async () => {
    const text = "SELECT * FROM orders; SELECT n, ';' FROM customers; SELECT 1";
    const pos = text.indexOf("n,") + 1;
    const state = EditorState.create({ doc: text, selection: { anchor: pos }, extensions: [sql({ dialect: PostgreSQL })] });
    ensureSyntaxTree(state, state.doc.length, 5000);
    expect(statementAt(state, pos)).toBe("SELECT n, ';' FROM customers;");
    const r = await columnCompletion(schema, "postgresql")(new CompletionContext(state, pos, false));
    expect(labels(r)).toEqual(["id", "name", "orders", "customers", "empty"]);
  });

  it("gives nothing while no columns are loaded", async () => {
    expect(await complete(columnCompletion(new Map([["t", []]])), "SELECT a|")).toBeNull();
  });

  it("finds mentioned tables", () => {
    expect([...mentionedTables("select * from `shop`.`Orders` o join [dbo].x on 1", "sqlite")]).toEqual(["orders", "x"]);
    expect([...mentionedTables("select 'from ghosts' from a x, b AS y, c -- from d\n join e", "postgresql")]).toEqual(["a", "b", "c", "e"]);
  });

  it.each([
    ["postgresql", PostgreSQL],
    ["mysql", MySQL],
    ["sqlite", SQLite],
    ["csv", StandardSQL],
    ["other", StandardSQL],
  ])("dialect of %s", (t, d) => {
    expect(sqlDialectFor(t)).toBe(d);
  });

  it("schema key counts loaded columns", () => {
    expect(schemaKey(schema)).toBe("orders:3,customers:2,empty:0");
  });
});

describe("MongoDB editor", () => {
  it("has 23 operators and a five-line template", () => {
    expect(MONGO_OPERATORS).toHaveLength(23);
    expect(mongoTemplate("users")).toBe('{\n  "collection": "users",\n  "filter": {},\n  "limit": 200\n}');
  });

  it.each<[string, string, string[]]>([
    ["top level: spec keys first", '{ "|', ["collection", "filter", "sort", "limit", "name", "age", ...MONGO_OPERATORS]],
    ["inside a filter: fields then operators", '{ "filter": { "a|', ["name", "age", ...MONGO_OPERATORS]],
  ])("%s", async (_n, text, want) => {
    const r = await complete(mongoCompletion(["name", "age"]), text);
    expect(labels(r)).toEqual(want);
    expect(r!.from).toBe(text.lastIndexOf('"') + 1);
  });

  it("offers nothing outside a quote", async () => {
    expect(await complete(mongoCompletion(["a"]), "{ |")).toBeNull();
  });

  it.each<[string, string, string]>([
    ["keeps filter and sort", '{"collection":"a","filter":{"x":1},"sort":{"y":-1}}', '{\n  "collection": "b",\n  "filter": {\n    "x": 1\n  },\n  "sort": {\n    "y": -1\n  }\n}'],
    ["adds the key last", '{"filter":{}}', '{\n  "filter": {},\n  "collection": "b"\n}'],
    ["blank text", "  ", '{\n  "collection": "b"\n}'],
    ["not JSON: the template", "{oops", mongoTemplate("b")],
    ["a big integer keeps its digits", '{"filter":{"id":9007199254740993}}', '{\n  "filter": {\n    "id": 9007199254740993\n  },\n  "collection": "b"\n}'],
  ])("collection chooser: %s", (_n, text, want) => {
    expect(withCollection(text, "b")).toBe(want);
  });

  it("reads the current collection", () => {
    expect(currentCollection('{"collection":"c"}')).toBe("c");
    expect(currentCollection('{"collection":3}')).toBe("");
    expect(currentCollection("{")).toBe("");
  });
});

describe("Redis editor", () => {
  it("has 63 commands", () => {
    expect(REDIS_COMMANDS).toHaveLength(63);
  });

  it.each<[string, string, boolean, boolean]>([
    ["at line start", "GET a\nhg|", false, true],
    ["after a leading space", " hg|", false, false],
    ["empty word without Ctrl-Space", "|", false, false],
    ["empty word with Ctrl-Space", "|", true, true],
    ["an argument", "GET ke|", false, false],
  ])("%s", async (_n, text, explicit, offered) => {
    const r = await complete(redisCompletion, text, explicit);
    expect(r !== null).toBe(offered);
    if (r) expect(r.options.map((o) => o.label)).toEqual([...REDIS_COMMANDS]);
  });
});
