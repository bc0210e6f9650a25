import { describe, expect, it } from "vitest";
import { findPin, pin, pinsOf, PINNED_KEY, readPinned, unpin, writePinned } from "./pinned";

function memory(initial?: string) {
  const m = new Map<string, string>();
  if (initial !== undefined) m.set(PINNED_KEY, initial);
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

const target = { configId: "c1", connectionName: "One", dbName: "db", tableName: "t", dbType: "postgresql" };

describe("the pinned list", () => {
  it.each([[undefined], ["not json"], ['{"a":1}'], ["5"], ["null"]])("reads %j as no pins", (stored) => {
    expect(readPinned(memory(stored))).toEqual([]);
  });

  it("pins once per record, database and table, and stores a compact array", () => {
    const s = memory("{}");
    let n = 0;
    const ids = () => `p${++n}`;
    let list = pin(readPinned(s), target, ids);
    const again = pin(list, target, ids);
    expect(again).toBe(list);
    list = pin(list, { ...target, dbName: "other" }, ids);
    writePinned(s, list);
    expect(s.m.get(PINNED_KEY)).toBe(JSON.stringify(list));
    expect(s.m.get(PINNED_KEY)).not.toContain("\n");
    expect(list.map((p) => p.id)).toEqual(["p1", "p2"]);
    expect(findPin(list, "c1", "db", "t")?.id).toBe("p1");
    expect(findPin(list, "c1", "db", "u")).toBeUndefined();
  });

  it("unpins by id and shows only a record's own pins; stray elements do not break it", () => {
    const s = memory(JSON.stringify([null, { ...target, id: "a" }, { ...target, configId: "c2", id: "b" }]));
    const list = readPinned(s);
    expect(pinsOf(list, "c1").map((p) => p.id)).toEqual(["a"]);
    expect(findPin(list, "c2", "db", "t")?.id).toBe("b");
    expect(unpin(list, "a").filter(Boolean).map((p) => p.id)).toEqual(["b"]);
  });
});
