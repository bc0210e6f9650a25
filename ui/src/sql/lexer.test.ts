import { describe, expect, it } from "vitest";
import { type MySqlMode, tokenize, withoutTrailingSemicolon } from "./lexer";

const shown = (engine: string, text: string) =>
  tokenize(text, engine)
    .filter((t) => t.kind !== "space")
    .map((t) => `${t.kind}:${t.text}`);

describe("tokens", () => {
  it.each<[string, string, string[]]>([
    ["postgresql", "SELECT 'a''b;--c'", ["word:SELECT", "string:'a''b;--c'"]],
    ["postgresql", "E'it\\'s' || 'x\\'", ["string:E'it\\'s'", "punct:|", "punct:|", "string:'x\\'"]],
    ["postgresql", "$$a;--'b$$ $fn$ $$ ; $fn$ $1", ["string:$$a;--'b$$", "string:$fn$ $$ ; $fn$", "punct:$", "number:1"]],
    ["postgresql", "/* a /* b */ c */ x", ["comment:/* a /* b */ c */", "word:x"]],
    ["postgresql", '"a""b" `c` a$b 2x', ['quoted:"a""b"', "quoted:`c`", "word:a$b", "number:2", "word:x"]],
    ["postgresql", "x -- y\nz", ["word:x", "comment:-- y", "word:z"]],
    ["mysql", "'it\\'s' \"q\\\"\" `a``b`", ["string:'it\\'s'", 'string:"q\\""', "quoted:`a``b`"]],
    ["mysql", "a # b\n5--1 --\tc", ["word:a", "comment:# b", "number:5", "punct:-", "punct:-", "number:1", "comment:--\tc"]],
    ["mysql", "/* a /* b */ c */", ["comment:/* a /* b */", "word:c", "punct:*", "punct:/"]],
    ["mysql", "x /*!50000 FOR UPDATE */ 2fa", ["word:x", "word:FOR", "word:UPDATE", "word:2fa"]],
    ["sqlite", "[a;b] 'c' # d", ["quoted:[a;b]", "string:'c'", "punct:#", "word:d"]],
    ["postgresql", "'unclosed ; -- x", ["string:'unclosed ; -- x"]],
    ["postgresql", "/* unclosed ; ", ["comment:/* unclosed ; "]],
    // MariaDB's executable comment is code; E'…' is PostgreSQL's alone
    ["mysql", "SELECT 1 /*M!100000 , 2 */", ["word:SELECT", "number:1", "punct:,", "number:2"]],
    ["mysql", "e'a\\'b' x", ["word:e", "string:'a\\'b'", "word:x"]],
    ["sqlite", "SELECT e'a\\' FROM t", ["word:SELECT", "word:e", "string:'a\\'", "word:FROM", "word:t"]],
    ["csv", "e'a\\'", ["word:e", "string:'a\\'"]],
  ])("%s %j", (engine, text, want) => {
    expect(shown(engine, text)).toEqual(want);
  });

  it.each<[string, string, MySqlMode | undefined, string[]]>([
    ["mysql", `'a\\'' "b\\"" x`, undefined, [`string:'a\\''`, `string:"b\\""`, "word:x"]],
    ["mysql", `'a\\'' "b\\"" x`, { noBackslashEscapes: true }, [`string:'a\\'' "b\\"" x`]],
    ["mysql", `'a\\'' "b\\"" x`, { ansiQuotes: true }, [`string:'a\\''`, `quoted:"b\\"" x`]],
  ])("%s %j read as a server in sql_mode %j reads it", (engine, text, mode, want) => {
    expect(tokenize(text, engine, mode).filter((t) => t.kind !== "space").map((t) => `${t.kind}:${t.text}`)).toEqual(want);
  });

  it.each<[string, string, boolean]>([
    ["sqlite", "SELECT 1 /* todo", true],
    ["postgresql", "SELECT 1 /* a /* b */", true],
    ["mysql", "SELECT 1 /* a /* b */", false],
    ["mysql", "SELECT 1 /*! , 2", true],
    ["postgresql", "SELECT 'a", true],
    ["postgresql", "SELECT 'a'", false],
  ])("%s %j ends inside something left open: %s", (engine, text, open) => {
    const tokens = tokenize(text, engine);
    expect(!!tokens[tokens.length - 1].open).toBe(open);
  });

  it("covers the whole text, one token after another", () => {
    const text = "SELECT E'\\'' AS \"x\" -- c\n/* d */ FROM t; $q$ $q$";
    const tokens = tokenize(text, "postgresql");
    expect(tokens.map((t) => t.text).join("")).toBe(text);
    tokens.forEach((t, i) => expect(t.start).toBe(i === 0 ? 0 : tokens[i - 1].end));
  });

  it("reads a literal of 100,000 dashes after a ';' in one pass", () => {
    const text = `SELECT * FROM t WHERE a = ';${"-".repeat(100_000)}';`;
    expect(withoutTrailingSemicolon(text, "postgresql")).toBe(text.slice(0, -1));
  });
});
