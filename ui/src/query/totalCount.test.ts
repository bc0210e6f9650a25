import { describe, expect, it } from "vitest";
import { countableTotal } from "./totalCount";

// Whether a full page may be run again inside a COUNT(*): never when the text
// may act when it runs (a user's function, a sequence, a variable set).
describe("the total count", () => {
  it.each<[string, string, boolean]>([
    // A function given a column definition list is a call, not a WITH query.
    ["postgresql", "SELECT * FROM f() AS (v int, g int)", false],
    ["postgresql", "SELECT * FROM t, f() AS (v int, g int)", false],
    ["postgresql", "WITH c AS (SELECT 1) SELECT * FROM c, f() AS (v int)", false],
    ["postgresql", "SELECT * FROM (SELECT 1) s, LATERAL (SELECT * FROM f() AS (v int)) x", false],
    ["postgresql", "WITH c(a) AS (SELECT 1), d(b) AS NOT MATERIALIZED (SELECT 2) SELECT * FROM c, d", true],
    ["postgresql", "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 5) SELECT * FROM r", true],
    ["postgresql", "SELECT * FROM (WITH c(a) AS (SELECT 1) SELECT * FROM c) s", true],
    ["postgresql", "SELECT * FROM generate_series(1, 3) AS g(n)", true],
    // Only PostgreSQL's own functions are taken as computing only.
    ["postgresql", "SELECT year(d) FROM t", false],
    ["postgresql", "SELECT datetime(d) FROM t", false],
    ["postgresql", "SELECT instr(a, 'x') FROM t", false],
    ["postgresql", "SELECT hex(a) FROM t", false],
    ["postgresql", "SELECT json_extract(j, 'a') FROM t", false],
    ["postgresql", "SELECT median(a), any_value(b), total(c) FROM t", false],
    ["postgresql", "SELECT trunc(a), random(), pow(a, 2), every(b), make_interval(days := 3) FROM t GROUP BY a", true],
    // On MySQL "…" before "(" names a function under ANSI_QUOTES.
    ["mysql", 'SELECT "get_lock"(\'l\', 10) FROM t', false],
    ["mysql", 'SELECT "lower"(name) FROM t', false],
    ["mysql", "SELECT \"a\" AS x, 'b' = \"c\" FROM t", true],
    // A variable set, a sequence drawn or read.
    ["mysql", "SELECT @n := @n + 1 AS n FROM t", false],
    ["mysql", "SELECT a FROM t WHERE (@v := a) > 1", false],
    ["mysql", "SELECT @n, a FROM t WHERE @n = a", true],
    ["mysql", "SELECT NEXT VALUE FOR s FROM t", false],
    ["mysql", "SELECT previous value for s, a FROM t", false],
    ["mysql", "SELECT NEXTVAL(s) FROM t", false],
    ["mysql", "SELECT LASTVAL(s) FROM t", false],
    ["mysql", "SELECT SETVAL(s, 100) FROM t", false],
    ["mysql", "SELECT next, value FROM t", true],
    // Only MySQL's own functions (and those MariaDB has too).
    ["mysql", "SELECT trunc(a) FROM t", false],
    ["mysql", "SELECT random() FROM t", false],
    ["mysql", "SELECT median(a) OVER () FROM t", false],
    ["mysql", "SELECT every(a) FROM t", false],
    ["mysql", "SELECT against(a) FROM t", false],
    ["mysql", "SELECT json_table(a) FROM t", false],
    ["mysql", "SELECT YEAR(d), HEX(a), INSTR(a, 'x'), JSON_EXTRACT(j, '$.a'), TRUNCATE(a, 1), RAND(), GROUP_CONCAT(a) FROM t", true],
    ["mysql", "SELECT * FROM t WHERE MATCH (a, b) AGAINST ('x' IN BOOLEAN MODE)", true],
    ["mysql", "SELECT * FROM JSON_TABLE('[1]', '$[*]' COLUMNS (v int PATH '$')) AS j", true],
    ["mysql", "WITH c(a) AS (SELECT 1) SELECT * FROM c", true],
    // Only SQLite's own functions.
    ["sqlite", "SELECT datetime(d), instr(a, 'x'), hex(a), json_extract(j, '$.a'), random(), total(n) FROM t", true],
    ["sqlite", "SELECT year(d) FROM t", false],
    ["sqlite", "SELECT greatest(a, b) FROM t", false],
    ["csv", "SELECT group_concat(name), typeof(age) FROM t", true],
    ["csv", "SELECT now() FROM t", false],
  ])("%s %j is counted: %s", (engine, text, counted) => {
    expect(countableTotal(text, engine)).toBe(counted);
  });
});
