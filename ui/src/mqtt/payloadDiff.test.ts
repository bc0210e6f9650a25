import { describe, expect, it } from "vitest";
import { diffLines, jsonPayload, MAX_DIFF_LINES, messageCountText, payloadLines } from "./payloadDiff";

const kinds = (p: string, c: string) => diffLines(payloadLines(p), payloadLines(c))!.map((l) => l.kind[0]).join("");

describe("payloadLines", () => {
  it("prints JSON objects and arrays with two spaces, pairing each line with its coloured markup", () => {
    const lines = payloadLines('{"a":1,"b":["<x>",null]}');
    expect(lines.map((l) => l.text)).toEqual(["{", '  "a": 1,', '  "b": [', '    "<x>",', "    null", "  ]", "}"]);
    expect(lines[1].html).toBe('  <span class="text-sky-300">"a":</span> <span class="text-amber-400">1</span>,');
    expect(lines[3].html).toBe('    <span class="text-green-400">"&lt;x&gt;"</span>,');
    expect(lines[4].html).toBe('    <span class="text-text-muted italic">null</span>');
  });

  it.each([["42"], ['"text"'], ["true"], ["not json"], ["null"]])("keeps %s as plain lines", (p) => {
    expect(jsonPayload(p)).toBeUndefined();
    expect(payloadLines(p)).toEqual([{ text: p, html: p.replace(/</g, "&lt;") }]);
  });

  it("escapes markup in plain payloads, ampersand first", () => {
    expect(payloadLines("<b>&amp;</b>\nx")).toEqual([
      { text: "<b>&amp;</b>", html: "&lt;b&gt;&amp;amp;&lt;/b&gt;" },
      { text: "x", html: "x" },
    ]);
  });

  it("keeps every digit of an integer beyond 2^53 when it re-prints a payload", () => {
    expect(payloadLines('{"id":9007199254740993,"f":1.5}').map((l) => l.text)).toEqual(["{", '  "id": 9007199254740993,', '  "f": 1.5', "}"]);
  });
});

describe("diffLines", () => {
  it.each([
    ["spacing-only JSON changes compare equal", '{"a":1,"b":2}', '{ "a": 1,\n "b": 2 }', "ssss"],
    ["one changed value is one removal and one addition", '{"a":1,"b":2}', '{"a":1,"b":3}', "ssras"],
    ["on a tie the removal comes first", "x", "y", "ra"],
    ["lines left over are removed, then added", "a\nb\nc", "a", "srr"],
    ["added lines at the end", "a", "a\nb\nc", "saa"],
    ["key order matters", '{"a":1,"b":2}', '{"b":2,"a":1}', "srraas"],
  ])("%s", (_n, p, c, want) => {
    expect(kinds(p, c)).toBe(want);
  });

  it("answers the current line's markup for same lines and the previous one's for removals", () => {
    const out = diffLines(
      [{ text: "a", html: "P-a" }, { text: "b", html: "P-b" }],
      [{ text: "a", html: "C-a" }, { text: "c", html: "C-c" }],
    );
    expect(out).toEqual([
      { kind: "same", html: "C-a" },
      { kind: "remove", html: "P-b" },
      { kind: "add", html: "C-c" },
    ]);
  });

  it("does not compare payloads beyond the line cap", () => {
    const big = Array.from({ length: MAX_DIFF_LINES + 1 }, (_, i) => String(i)).join("\n");
    const edge = Array.from({ length: MAX_DIFF_LINES }, (_, i) => String(i)).join("\n");
    expect(diffLines(payloadLines("x"), payloadLines(big))).toBeNull();
    expect(diffLines(payloadLines(big), payloadLines("x"))).toBeNull();
    expect(diffLines(payloadLines(edge), payloadLines(edge))).toHaveLength(MAX_DIFF_LINES);
  });
});

it.each([
  [0, "0 messages"],
  [1, "1 message"],
  [201, "201 messages"],
])("counts %i as %s", (n, want) => {
  expect(messageCountText(n)).toBe(want);
});
