import { describe, expect, it } from "vitest";
import { parseExact, parseJson, toJson } from "./json";

const MAX = Number.MAX_SAFE_INTEGER; // 2^53 - 1

// Both readings must agree: parseJson (the one the page uses, which picks a
// path by a scan) and parseExact (what engines without source access run).
const readers = [
  ["parseJson", parseJson],
  ["parseExact", parseExact],
] as const;

describe.each(readers)("%s", (_, read) => {
  it.each([
    ["9007199254740991", MAX],
    ["-9007199254740991", -MAX],
    ["9007199254740992", 9007199254740992n],
    ["-9007199254740992", -9007199254740992n],
    ["9007199254740993", 9007199254740993n],
    ["-9223372036854775808", -9223372036854775808n],
    ["18446744073709551615", 18446744073709551615n],
    ["123456789012345678901234567890", 123456789012345678901234567890n],
    ["1234567890123456", 1234567890123456],
    ["0", 0],
    ["-0", -0],
  ])("reads the integer %s exactly", (text, expected) => {
    expect(read(`[${text}]`)).toEqual([expected]);
    expect(read(`{"v":${text}}`)).toEqual({ v: expected });
    expect(read(text)).toEqual(expected);
  });

  it.each([
    ["9007199254740993.0", 9007199254740992],
    ["1e20", 1e20],
    ["12345678901234567890e0", 12345678901234567890],
    ["-1.5E+300", -1.5e300],
    ["0.30000000000000004", 0.30000000000000004],
    ["1234567890123456789.5", 1234567890123456789.5],
    ["2.5e-7", 2.5e-7],
  ])("keeps %s, which has a fraction or an exponent, a number", (text, expected) => {
    expect(read(`[${text}, 12345678901234567890]`)).toEqual([expected, 12345678901234567890n]);
  });

  it("leaves digit runs inside strings untouched", () => {
    const text = '{"a":"12345678901234567890","b":["x,12345678901234567890]"],"c":9007199254740993}';
    expect(read(text)).toEqual({ a: "12345678901234567890", b: ["x,12345678901234567890]"], c: 9007199254740993n });
  });

  it("reads escapes, pairs and lone surrogates as JSON.parse does", () => {
    const text =
      '["\\u00e9\\n\\t\\"\\\\\\/", "\\ud83d\\ude00", "\\ud800x", "x\\udc00", "\u2713 raw", "\\u0000", 12345678901234567890]';
    const expected = JSON.parse(text.replace(/,\s*12345678901234567890]$/, "]")) as unknown[];
    expect(read(text)).toEqual([...expected, 12345678901234567890n]);
    expect((read(text) as string[])[2]).toBe("\ud800x");
  });

  it("reads deep nesting and keeps a big integer at the bottom", () => {
    const depth = 20_000;
    const text = "[".repeat(depth) + "18446744073709551616" + "]".repeat(depth);
    let v = read(text);
    for (let i = 0; i < depth; i++) v = (v as unknown[])[0];
    expect(v).toBe(18446744073709551616n);
  });

  it("reads objects, empty containers, literals and keys like __proto__", () => {
    const text = '{"a":[],"b":{},"c":[true,false,null],"__proto__":{"x":1},"d":[[],[{}]],"n":99999999999999999}';
    const v = read(text) as Record<string, unknown>;
    expect(v).toEqual({ ...JSON.parse(text.replace("99999999999999999", "0")), n: 99999999999999999n });
    expect(Object.getPrototypeOf(v)).toBe(Object.prototype);
    expect(Object.keys(v)).toContain("__proto__");
  });

  it.each(["[1,]", "{\"a\":1,}", "[01234567890123456789]", "[1 2]", "{\"a\" 1}", "[\"\u0001\"]", "", "[12345678901234567890"])(
    "refuses the malformed text %j",
    (text) => {
      expect(() => read(text)).toThrow(SyntaxError);
    },
  );
});

describe("parseJson", () => {
  it("keeps strings that start like its own marking of big integers", () => {
    const text = '["\\u0000\\u0001\\u0002123", {"\\u0000\\u0001\\u00024": 9007199254740993}, 18446744073709551616]';
    expect(parseJson(text)).toEqual(["\u0000\u0001\u0002123", { "\u0000\u0001\u00024": 9007199254740993n }, 18446744073709551616n]);
  });

  it("reads strings with escaped quotes and backslashes before big integers", () => {
    const text = '{"a":"x\\"y\\\\","b":[-9007199254740993,"\\\\\\"12345678901234567890"]}';
    expect(parseJson(text)).toEqual({ a: 'x"y\\', b: [-9007199254740993n, '\\"12345678901234567890'] });
  });

  it("reads a large answer without long integers as JSON.parse does", () => {
    const rows = Array.from({ length: 20_000 }, (_, i) => [i, `name ${i}`, i * 1.5, "d41d8cd98f00b204e9800998ecf8427e"]);
    const text = JSON.stringify({ columns: ["a", "b", "c", "d"], rows });
    expect(parseJson(text)).toEqual({ columns: ["a", "b", "c", "d"], rows });
  });
});

describe("toJson", () => {
  it("writes bigints as bare digits and leaves strings that look alike alone", () => {
    const value = { a: 9007199254740993n, b: [-12345678901234567890n, 1, "9007199254740993"], c: "bigint-:1" };
    const text = toJson(value);
    expect(text).toBe('{"a":9007199254740993,"b":[-12345678901234567890,1,"9007199254740993"],"c":"bigint-:1"}');
    expect(parseExact(text)).toEqual(value);
  });

  it("is JSON.stringify for everything else", () => {
    const value = { s: "\ud800 \u0000 \"q\"", n: [1.5, -0, null], o: { d: new Date(0) } };
    expect(toJson(value)).toBe(JSON.stringify(value));
  });
});

const big = 9007199254740993n;

describe("JSON with big integers", () => {
  it.each([
    ['{"a":9007199254740993,"b":[-12345678901234567890,1.5e300,2]}', { a: big, b: [-12345678901234567890n, 1.5e300, 2] }],
    ['{"s":"9007199254740993","n":9007199254740991}', { s: "9007199254740993", n: 9007199254740991 }],
    ['[{"__proto__":1}]', [JSON.parse('{"__proto__":1}')]],
  ])("reads %s exactly", (text, value) => expect(parseJson(text)).toEqual(value));

  it("fails like JSON.parse", () => {
    expect(() => parseJson("{")).toThrow(SyntaxError);
  });

  it("writes bigints as digits, indented like JSON.stringify", () => {
    const v = { a: [1, { b: null }], c: "x", d: {}, e: [] };
    expect(toJson(v, 2)).toBe(JSON.stringify(v, null, 2));
    expect(toJson({ n: -big })).toBe('{"n":-9007199254740993}');
    expect(toJson(undefined)).toBe("");
  });
});
