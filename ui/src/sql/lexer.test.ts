import { describe, expect, it } from "vitest";
import { codeTokens, type MySqlMode, readSql, tokenize, withoutTrailingSemicolon } from "./lexer";
import { TokenStore } from "./tokenList";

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
    // U& glued to a quote starts a Unicode-escape literal on PostgreSQL alone
    ["postgresql", "U&'d\\0061t' u&'x' u & 'y' u &'z'", ["string:U&'d\\0061t'", "string:u&'x'", "word:u", "punct:&", "string:'y'", "word:u", "punct:&", "string:'z'"]],
    ["mysql", "U&'x'", ["word:U", "punct:&", "string:'x'"]],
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

describe("readings", () => {
  const kinds = (text: string, engine: string) => {
    const code = codeTokens(text, engine);
    return Array.from({ length: code.length }, (_, i) => `${code.kind(i)}:${code.text(i)}`);
  };

  it("gives the same reading of the same text, read apart by engine and mode", () => {
    const text = "SELECT 'a\\' -- x";
    const mysql = readSql(text, "mysql");
    expect(readSql(["SELECT 'a\\'", " -- x"].join(""), "mysql")).toBe(mysql);
    expect(readSql(text, "postgresql")).not.toBe(mysql);
    expect(readSql(text, "mysql", { noBackslashEscapes: true })).not.toBe(mysql);
    expect(readSql(text, "mysql", {})).toBe(readSql(text, "mysql", {}));
  });

  it("reads an empty text and a blank one as no tokens", () => {
    for (const text of ["", " \n\t"]) {
      const r = readSql(text, "postgresql");
      expect([r.code.length, r.comments.length, r.open]).toEqual([0, 0, null]);
      expect(tokenize(text, "postgresql").map((t) => t.kind)).toEqual(text ? ["space"] : []);
    }
    expect(withoutTrailingSemicolon("", "mysql")).toBe("");
  });

  it.each<[string, string, string | null, string[]]>([
    ["postgresql", "SELECT 'a", "string:'a", ["word:SELECT", "string:'a"]],
    ["postgresql", "SELECT 1 /* a /* b */", "comment:/* a /* b */", ["word:SELECT", "number:1"]],
    ["mysql", "SELECT 1 /*! , 2", "number:2", ["word:SELECT", "number:1", "punct:,", "number:2"]],
    ["mysql", "SELECT 1 /*! -- x", "comment:-- x", ["word:SELECT", "number:1"]],
    ["mysql", "/*!", null, []],
    ["postgresql", "SELECT 1 -- done", null, ["word:SELECT", "number:1"]],
    ["sqlite", "SELECT [a", "quoted:[a", ["word:SELECT", "quoted:[a"]],
  ])("%s %j ends inside %j; its code is %j", (engine, text, open, code) => {
    const r = readSql(text, engine);
    expect(r.open ? `${r.open.kind}:${r.open.text}` : null).toBe(open);
    expect(kinds(text, engine)).toEqual(code);
    const last = r.code.length - 1;
    expect(r.code.isOpen(last)).toBe(!!r.open && r.open.kind !== "comment");
    expect(r.code.token(last)?.open ?? false).toBe(r.code.isOpen(last));
  });

  it("answers no token out of its range, and a slice keeps the open end only when it reaches it", () => {
    const code = codeTokens('SELECT a, "b"."c" FROM t WHERE x = \'y', "postgresql");
    for (const i of [-1, code.length]) {
      expect([code.kind(i), code.isWord(i, "select"), code.isPunct(i, ","), code.nameOf(i), code.token(i)]).toEqual([
        undefined,
        false,
        false,
        null,
        undefined,
      ]);
    }
    expect(code.isOpen(code.length - 1)).toBe(true);
    const items = code.slice(1, 6);
    expect(Array.from({ length: items.length }, (_, i) => items.text(i))).toEqual(["a", ",", '"b"', ".", '"c"']);
    expect([items.nameOf(4), items.isOpen(4), items.kind(5)]).toEqual([{ name: "c", quoted: true }, false, undefined]);
    expect(code.slice(-2).isOpen(1)).toBe(true);
    expect(code.slice(0, -1).isOpen(code.length - 2)).toBe(false);
    const tokens = tokenize(code.src, "postgresql").filter((t) => t.kind !== "space");
    expect(code.toArray().map((t) => t.text)).toEqual(tokens.map((t) => t.text));
  });

  it("keeps each reading's tokens its own while the next texts are read", () => {
    const first = `SELECT ${Array.from({ length: 3000 }, (_, i) => `c${i}`).join(", ")} FROM t -- end`;
    const r = readSql(first, "postgresql");
    const next = ["SELECT 1", "/* x */ UPDATE t SET a = 1", first.replace("SELECT", "select")];
    for (const text of next) readSql(text, "postgresql");
    expect([r.code.length, r.comments.length]).toEqual([6002, 1]);
    const texts = [r.code.text(1), r.code.text(5999), r.code.text(6001), r.comments.text(0)];
    expect(texts).toEqual(["c0", "c2999", "t", "-- end"]);
  });

  it("a store gives its tokens away at their exact size and keeps no more room than it may", () => {
    const store = new TokenStore(4, 2);
    for (let i = 0; i < 10; i++) store.push(0, i, i + 1);
    const ten = store.take("abcdefghij", false);
    expect([ten.length, ten.text(9), store.length, store.kinds.length]).toEqual([10, "j", 0, 4]);
    store.push(6, 0, 1);
    const one = store.take(";", true);
    expect([one.length, one.kind(0), one.isOpen(0), ten.text(0)]).toEqual([1, "punct", true, "a"]);
  });

  it("compares words without letter case, a letter beyond ASCII as its lower case reads", () => {
    const code = codeTokens("Select SELECT \u212Aey İd selec selects", "postgresql");
    expect([0, 1].map((i) => code.isWord(i, "select"))).toEqual([true, true]);
    expect([code.isWord(2, "key"), code.isWord(3, "id")]).toEqual([true, false]);
    expect([code.isWord(4, "select"), code.isWord(5, "select")]).toEqual([false, false]);
    expect(code.isWord(0, "SELECT")).toBe(false);
  });
});
