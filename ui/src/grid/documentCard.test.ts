import { describe, expect, it } from "vitest";
import { applyCardEdit, docText, droppedFields } from "./documentCard";
import { rowRecord } from "./gridModel";

describe("card Apply", () => {
  const doc = { _id: { $oid: "65a" }, name: "Ann", age: 30, email: "a@x" };
  const text = (v: unknown) => JSON.stringify(v, null, 2);

  it.each([
    ["nothing changed", doc, {}],
    ["a changed and an added field", { ...doc, age: 31, tags: ["a"] }, { age: 31, tags: ["a"] }],
    ["_id is never changed", { ...doc, _id: 5, name: "Bo" }, { name: "Bo" }],
    ["a removed field is no change", { _id: doc._id, name: "Ann", age: 30 }, {}],
    ["a number written as a string is a change", { ...doc, age: "30" }, { age: "30" }],
  ])("%s", (_, edited, changes) => expect(applyCardEdit(doc, text(edited))).toEqual({ ok: true, changes }));

  it("keeps big integers exact", () => {
    const r = applyCardEdit({ _id: 1, n: 1 }, '{"_id":1,"n":9007199254740993}');
    expect(r).toEqual({ ok: true, changes: { n: 9007199254740993n } });
    expect(applyCardEdit({ _id: 1, n: 9007199254740993n }, '{"_id":1,"n":9007199254740993}')).toEqual({
      ok: true,
      changes: {},
    });
  });

  it("honours the host's read-only fields", () => {
    const redis = { key: "k", type: "string", ttl: -1, value: "v" };
    expect(applyCardEdit(redis, text({ key: "z", type: "hash", ttl: 5, value: "v" }), ["key", "type"])).toEqual({
      ok: true,
      changes: { ttl: 5 },
    });
  });

  it.each([
    ["[1, 2]", "Must be a JSON object"],
    ["null", "Must be a JSON object"],
    ['"x"', "Must be a JSON object"],
  ])("refuses %s", (t, error) => expect(applyCardEdit(doc, t)).toEqual({ ok: false, error }));

  it("reports the parser's own message for broken text", () => {
    const r = applyCardEdit(doc, '{"name": "Ann"');
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toBe((() => { try { JSON.parse('{"name": "Ann"'); } catch (e) { return (e as Error).message; } })());
  });

  it("lists the fields an edit would leave out", () => {
    expect(droppedFields(doc, text({ _id: 1, name: "Ann", age: 30 }))).toEqual(["email"]);
    expect(droppedFields(doc, "[1]")).toEqual(["name", "age", "email"]);
    expect(droppedFields(doc, "{oops")).toEqual(["name", "age", "email"]);
    expect(droppedFields(doc, text(doc))).toEqual([]);
  });
});

describe("the card's text", () => {
  it("keeps the columns' order and a field named __proto__", () => {
    const doc = rowRecord(["b", "2023", "__proto__"], ["x", 7, { o: 1 }]);
    expect(docText(doc, ["b", "2023", "__proto__"])).toBe('{\n  "b": "x",\n  "2023": 7,\n  "__proto__": {\n    "o": 1\n  }\n}');
  });
});
