import { describe, expect, it } from "vitest";
import { highlightJson } from "./highlightJson";

const spans = (html: string, cls: string) =>
  [...html.matchAll(new RegExp(`<span class="${cls}">(.*?)</span>`, "g"))].map((m) => m[1]);

describe("highlightJson", () => {
  it("escapes an HTML payload before colouring, so the only tags are its spans", () => {
    const html = highlightJson({ x: "<img src=x onerror=alert(1)>&", "<b>": 1 });
    expect(html).toContain("&lt;img src=x onerror=alert(1)&gt;&amp;");
    expect(html.replace(/<span class="[^"]*">|<\/span>/g, "")).not.toMatch(/[<>]/);
    const doc = new DOMParser().parseFromString(`<pre>${html}</pre>`, "text/html");
    expect(doc.querySelectorAll("img, b").length).toBe(0);
    expect(doc.body.textContent).toBe(JSON.stringify({ x: "<img src=x onerror=alert(1)>&", "<b>": 1 }, null, 2));
  });

  it("colours keys, strings, literals and numbers", () => {
    const html = highlightJson({ k: "a: b", t: true, f: false, n: null, e: 1e-7, neg: -3.5, s: "true null 5" });
    expect(spans(html, "text-sky-300")).toEqual(['"k":', '"t":', '"f":', '"n":', '"e":', '"neg":', '"s":']);
    expect(spans(html, "text-green-400")).toEqual(['"a: b"', '"true null 5"']);
    expect(spans(html, "text-purple-400")).toEqual(["true", "false"]);
    expect(spans(html, "text-text-muted italic")).toEqual(["null"]);
    expect(spans(html, "text-amber-400")).toEqual(["1e-7", "-3.5"]);
  });

  it("shows a bigint with every digit and an absent value as nothing", () => {
    expect(spans(highlightJson({ id: 9007199254740993n }), "text-amber-400")).toEqual(["9007199254740993"]);
    expect(highlightJson(undefined)).toBe("");
  });

  it("keeps escaped quotes inside a string", () => {
    expect(spans(highlightJson(['say "hi"']), "text-green-400")).toEqual(['"say \\"hi\\""']);
  });
});
