import { describe, expect, it } from "vitest";
import { holdsSeveralStatements, withoutTrailingSemicolon } from "../sql/lexer";
import { applySafetyLimit, pageQueryText } from "./queryText";
import { singleTableOf, useDatabaseOf } from "./sqlFacts";
import { countableTotal, countQueryText } from "./totalCount";

// Every check the query tab makes, per engine. `limit` is the text sent with
// a safety limit of 5 (null: sent unchanged); `table` the single table read
// (its parts joined by "."); `several` a script of more than one statement.
interface Reading {
  limit: string | null;
  table: string | null;
  several?: boolean;
}

describe("the query tab's reading of SQL", () => {
  it("adds the limit after a literal of 100,000 dashes after a ';' in one pass", () => {
    const text = `SELECT * FROM t WHERE a = ';${"-".repeat(100_000)}';`;
    expect(applySafetyLimit(text, 5, "mysql")).toBe(`${text.slice(0, -1)}\nLIMIT 5`);
  });

  it.each<[string, string, Reading]>([
    // a ";" or "--" inside a literal is part of it
    ["postgresql", "SELECT * FROM t WHERE a = 'x;--y';", { limit: "SELECT * FROM t WHERE a = 'x;--y'\nLIMIT 5", table: "t" }],
    ["mysql", "SELECT * FROM t WHERE a = 'x;--y';", { limit: "SELECT * FROM t WHERE a = 'x;--y'\nLIMIT 5", table: "t" }],
    ["sqlite", "SELECT * FROM t WHERE a = 'x;--y';", { limit: "SELECT * FROM t WHERE a = 'x;--y'\nLIMIT 5", table: "t" }],
    ["postgresql", "SELECT * FROM t WHERE sep = '--' LIMIT 5", { limit: null, table: "t" }],
    ["mysql", "SELECT * FROM t WHERE sep = '--' LIMIT 5", { limit: null, table: "t" }],
    // words inside literals and quoted names are not keywords
    ["postgresql", "SELECT * FROM t WHERE note = 'logged into'", { limit: "SELECT * FROM t WHERE note = 'logged into'\nLIMIT 5", table: "t" }],
    ["postgresql", 'SELECT "offset", t.offset FROM t', { limit: 'SELECT "offset", t.offset FROM t\nLIMIT 5', table: "t" }],
    ["mysql", "SELECT offset FROM t", { limit: "SELECT offset FROM t\nLIMIT 5", table: "t" }],
    ["sqlite", "SELECT offset FROM t", { limit: "SELECT offset FROM t\nLIMIT 5", table: "t" }],
    ["postgresql", "SELECT * FROM t ORDER BY id OFFSET 5", { limit: null, table: "t" }],
    ["postgresql", "SELECT * FROM t WHERE a = '--' UNION SELECT * FROM u", { limit: "SELECT * FROM t WHERE a = '--' UNION SELECT * FROM u\nLIMIT 5", table: null }],
    ["mysql", "SELECT * FROM t WHERE a = '--' UNION SELECT * FROM u", { limit: "SELECT * FROM t WHERE a = '--' UNION SELECT * FROM u\nLIMIT 5", table: null }],
    ["postgresql", "SELECT * FROM t WHERE a = 'a JOIN b, c'", { limit: "SELECT * FROM t WHERE a = 'a JOIN b, c'\nLIMIT 5", table: "t" }],
    // PostgreSQL literals: dollar quotes and E'' escapes
    ["postgresql", "SELECT $$;--$$ AS a FROM t;", { limit: "SELECT $$;--$$ AS a FROM t\nLIMIT 5", table: "t" }],
    ["postgresql", "SELECT $x$ it's $y$ ; $x$ FROM t", { limit: "SELECT $x$ it's $y$ ; $x$ FROM t\nLIMIT 5", table: "t" }],
    ["postgresql", "SELECT E'\\';--' FROM t", { limit: "SELECT E'\\';--' FROM t\nLIMIT 5", table: "t" }],
    // comments: PostgreSQL nests them, MySQL neither nests nor takes "--" without a blank
    ["postgresql", "SELECT 1 /* a /* b */ ; DELETE */ FROM t", { limit: "SELECT 1 /* a /* b */ ; DELETE */ FROM t\nLIMIT 5", table: "t" }],
    ["mysql", "SELECT 1 /* a /* b */ ; DELETE FROM t", { limit: null, table: null, several: true }],
    ["mysql", "SELECT 1 # note; DELETE\nFROM t", { limit: "SELECT 1 # note; DELETE\nFROM t\nLIMIT 5", table: "t" }],
    ["mysql", "SELECT 5--1 AS x FROM t", { limit: "SELECT 5--1 AS x FROM t\nLIMIT 5", table: "t" }],
    ["postgresql", "SELECT 1; -- done", { limit: "SELECT 1 -- done\nLIMIT 5", table: null }],
    ["mysql", "SELECT * FROM t /*!50000 FOR UPDATE */", { limit: null, table: "t" }],
    // MySQL literals: backslash escapes, double quotes
    ["mysql", "SELECT * FROM t WHERE a = 'it\\';--' AND b = \"x;#\"", { limit: "SELECT * FROM t WHERE a = 'it\\';--' AND b = \"x;#\"\nLIMIT 5", table: "t" }],
    ["sqlite", "SELECT [a;b] FROM t", { limit: "SELECT [a;b] FROM t\nLIMIT 5", table: "t" }],
    // several statements
    ["postgresql", "SELECT * FROM t; DELETE FROM t", { limit: null, table: null, several: true }],
    ["sqlite", "SELECT 1;;", { limit: null, table: null, several: true }],
    // what a LIMIT would change
    ["postgresql", "SELECT * INTO t2 FROM t", { limit: null, table: null }],
    ["mysql", "SELECT * FROM t FOR UPDATE", { limit: null, table: "t" }],
    ["postgresql", "SELECT * FROM t -- FOR UPDATE", { limit: "SELECT * FROM t -- FOR UPDATE\nLIMIT 5", table: "t" }],
    ["postgresql", "SELECT * FROM t FETCH FIRST 3 ROWS ONLY", { limit: null, table: "t" }],
    ["postgresql", "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", { limit: null, table: null }],
    ["postgresql", "WITH d AS (SELECT 'delete' AS w) SELECT * FROM d", { limit: "WITH d AS (SELECT 'delete' AS w) SELECT * FROM d\nLIMIT 5", table: null }],
    // tables
    ["mysql", "SELECT * FROM prod.users", { limit: "SELECT * FROM prod.users\nLIMIT 5", table: "prod.users" }],
    ["postgresql", 'SELECT * FROM "my schema"."Users" u WHERE u.id = 1', { limit: 'SELECT * FROM "my schema"."Users" u WHERE u.id = 1\nLIMIT 5', table: "my schema.Users" }],
    ["postgresql", "SELECT count(*) FROM orders", { limit: "SELECT count(*) FROM orders\nLIMIT 5", table: null }],
    // a text that ends inside an open block comment: what is added goes before it
    ["sqlite", "SELECT * FROM t /* todo", { limit: "SELECT * FROM t\nLIMIT 5 /* todo", table: "t" }],
    ["csv", "SELECT * FROM t; -- x\n/* todo ; */ /* more", { limit: "SELECT * FROM t -- x\n/* todo ; */\nLIMIT 5 /* more", table: "t" }],
    ["postgresql", "SELECT * FROM t /* a /* b */", { limit: "SELECT * FROM t\nLIMIT 5 /* a /* b */", table: "t" }],
    ["mysql", "SELECT * FROM t /*! WHERE a = 1", { limit: null, table: null }],
    // MariaDB's executable comment is code
    ["mysql", "SELECT * FROM t /*M! FOR UPDATE */", { limit: null, table: "t" }],
    ["mysql", "SELECT * FROM t /*M!100000 LIMIT 2 */", { limit: null, table: "t" }],
    // a LIMIT would land after PROCEDURE or change what it reads; a history read edits nothing
    ["mysql", "SELECT * FROM t PROCEDURE ANALYSE()", { limit: null, table: "t" }],
    ["mysql", "SELECT * FROM t FOR SYSTEM_TIME ALL", { limit: "SELECT * FROM t FOR SYSTEM_TIME ALL\nLIMIT 5", table: null }],
    // E'…' is PostgreSQL's: SQLite and MySQL read a name e and a literal without escapes
    ["sqlite", "SELECT e'a\\' FROM t", { limit: "SELECT e'a\\' FROM t\nLIMIT 5", table: "t" }],
    ["sqlite", "SELECT * FROM t WHERE a = e'\\'; DELETE FROM t; --'", { limit: null, table: null, several: true }],
    ["postgresql", "SELECT * FROM t WHERE a = E'\\'; DELETE FROM t; --'", { limit: "SELECT * FROM t WHERE a = E'\\'; DELETE FROM t; --'\nLIMIT 5", table: "t" }],
    // MySQL: a text that a server with NO_BACKSLASH_ESCAPES or ANSI_QUOTES reads otherwise is left alone
    ["mysql", "SELECT * FROM t WHERE a = 'x\\' LIMIT 1", { limit: null, table: null }],
    ["mysql", "SELECT * FROM t WHERE a = \"x\\\" LIMIT 1", { limit: null, table: null }],
    ["mysql", "SELECT * FROM t WHERE a = 'O\\'Brien'", { limit: "SELECT * FROM t WHERE a = 'O\\'Brien'\nLIMIT 5", table: "t" }],
  ])("%s %j", (engine, text, want) => {
    expect(applySafetyLimit(text, 5, engine) === text ? null : applySafetyLimit(text, 5, engine)).toBe(want.limit);
    expect(singleTableOf(text, engine)?.map((p) => p.name).join(".") ?? null).toBe(want.table);
    expect(holdsSeveralStatements(text, engine)).toBe(!!want.several);
  });

  // MySQL: what NO_BACKSLASH_ESCAPES or ANSI_QUOTES would read otherwise is
  // not decided; the rest is. The limit goes on a line of its own after the
  // text in every mode.
  it.each<[string, Reading & { counted: boolean }]>([
    ["SELECT a FROM t WHERE b = '\\' OR c IN (SELECT d FROM u) -- '", { limit: "SELECT a FROM t WHERE b = '\\' OR c IN (SELECT d FROM u) -- '\nLIMIT 5", table: null, counted: true }],
    ["SELECT * FROM t WHERE b = '\\' AND GET_LOCK('x', 1) -- '", { limit: "SELECT * FROM t WHERE b = '\\' AND GET_LOCK('x', 1) -- '\nLIMIT 5", table: "t", counted: false }],
    ["SELECT * FROM t WHERE b = \"\\\" OR c IN (SELECT d FROM u) -- \"", { limit: "SELECT * FROM t WHERE b = \"\\\" OR c IN (SELECT d FROM u) -- \"\nLIMIT 5", table: null, counted: true }],
    ["SELECT * FROM t WHERE a = 'x\\' LIMIT 1", { limit: null, table: null, counted: false }],
    ["SELECT * FROM t WHERE a = 'C:\\\\dir'", { limit: "SELECT * FROM t WHERE a = 'C:\\\\dir'\nLIMIT 5", table: "t", counted: true }],
  ])("MySQL %j under every server mode", (text, want) => {
    expect(applySafetyLimit(text, 5, "mysql") === text ? null : applySafetyLimit(text, 5, "mysql")).toBe(want.limit);
    expect(singleTableOf(text, "mysql")?.map((p) => p.name).join(".") ?? null).toBe(want.table);
    expect(countableTotal(text, "mysql")).toBe(want.counted);
  });

  it.each<[string, string, string]>([
    ["postgresql", "SELECT 'a;' ;  ", "SELECT 'a;'"],
    ["postgresql", "SELECT 1 -- x;", "SELECT 1 -- x;"],
    ["mysql", "SELECT '\\';' ; # end", "SELECT '\\';'  # end"],
    ["postgresql", "SELECT $$;$$;", "SELECT $$;$$"],
  ])("the closing ';' of %s %j goes, literals stay", (engine, text, want) => {
    expect(withoutTrailingSemicolon(text, engine)).toBe(want);
    expect(pageQueryText(text, 10, 20, engine)).toBe(`${want}\nLIMIT 10 OFFSET 20`);
    expect(countQueryText(text, engine)).toBe(`SELECT COUNT(*) AS __dovra_total__ FROM (${want}\n) AS __dovra_count_sub__`);
  });

  it.each<[string, string, string]>([
    ["sqlite", "SELECT * FROM t /* todo", "SELECT COUNT(*) AS __dovra_total__ FROM (SELECT * FROM t\n) AS __dovra_count_sub__ /* todo"],
    ["csv", "SELECT 1; /* todo", "SELECT COUNT(*) AS __dovra_total__ FROM (SELECT 1\n) AS __dovra_count_sub__ /* todo"],
  ])("the count and the pages of %s %j close before the open comment", (engine, text, count) => {
    expect(countQueryText(text, engine)).toBe(count);
    expect(pageQueryText(text, 2, 4, engine)).toMatch(/\nLIMIT 2 OFFSET 4 \/\* todo$/);
  });

  it.each<[string, string | null]>([
    ["USE `shop`;", "shop"],
    ["USE `we``ird`", "we`ird"],
    ["-- USE other\nUSE sales", "sales"],
    ["USE shop; SELECT 1", null],
    ["USE shop -- ; SELECT 1", "shop"],
    ["SELECT 'USE shop'", null],
    ['use "Shop"', "Shop"],
    ["-- pick one\n/* block */\nUse sales ;  ", "sales"],
    ["use", null],
    ["SELECT 1", null],
    ["use a b", null],
  ])("USE of %j on MySQL", (text, want) => {
    expect(useDatabaseOf(text, "mysql")).toBe(want);
  });
});
