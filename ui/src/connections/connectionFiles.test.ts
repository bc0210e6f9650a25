import { afterEach, describe, expect, it, vi } from "vitest";
import type { ConnectionConfig } from "../model/types";
import { connectionCount, createStatusLine, exportFileName, exportText, importedRecords } from "./connectionFiles";

const rec = (over: Partial<ConnectionConfig> = {}): ConnectionConfig => ({
  id: "1", name: "A", db_type: "postgresql", host: "h", port: 5432, username: "u", password: "pw", database: "d",
  filename: null,
  ssh_tunnel: { enabled: true, host: "j", port: 22, username: "s", auth_method: "key", password: "sp", private_key_path: "/k", passphrase: "pp" },
  ...over,
});

describe("the export document", () => {
  const now = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6));

  it("has its keys in order, two-space indent, no final newline, the time in UTC with milliseconds", () => {
    const text = exportText([rec()], true, now);
    expect(text.startsWith('{\n  "app": "dovra",\n  "version": 1,\n  "exportedAt": "2026-01-02T03:04:05.006Z",\n  "connections": [\n    {\n      "id": "1",')).toBe(true);
    expect(text.endsWith("}")).toBe(true);
    expect(Object.keys(JSON.parse(text))).toEqual(["app", "version", "exportedAt", "connections"]);
  });

  it("blanks passwords and the tunnel's password and passphrase unless asked to keep them", () => {
    const withTunnel = rec();
    const bare = rec({ id: "2", ssh_tunnel: null });
    const blank = JSON.parse(exportText([withTunnel, bare], false, now)).connections;
    expect(blank[0].password).toBe("");
    expect(blank[0].ssh_tunnel).toEqual({ ...withTunnel.ssh_tunnel, password: "", passphrase: "" });
    expect(blank[1]).toEqual({ ...bare, password: "" });
    const kept = JSON.parse(exportText([withTunnel, bare], true, now)).connections;
    expect(kept).toEqual([withTunnel, bare]);
    // The records themselves are not touched.
    expect(withTunnel.password).toBe("pw");
  });

  it("names the file after the UTC date", () => {
    expect(exportFileName(new Date(Date.UTC(2026, 11, 31, 23, 59)))).toBe("dovra-connections_2026-12-31.json");
  });

  it.each([
    [1, "1 connection"],
    [0, "0 connections"],
    [3, "3 connections"],
  ])("counts %d as %j", (n, text) => expect(connectionCount(n)).toBe(text));
});

describe("import shapes", () => {
  it.each([
    ["a bare array", [{ name: "A", db_type: "mysql" }]],
    ["an object with connections", { app: "other", version: 9, connections: [{ name: "A", db_type: "mysql" }] }],
  ])("takes %s", (_, parsed) => {
    expect(importedRecords(parsed)).toEqual([
      { name: "A", db_type: "mysql", id: "", host: "", username: "", password: "", database: "", port: 0 },
    ]);
  });

  it.each([["an object without connections", { connections: {} }], ["a number", 5], ["null", null], ["a text", "x"]])(
    "finds nothing in %s",
    (_, parsed) => expect(importedRecords(parsed)).toEqual([]),
  );

  it("drops elements without a text name or a known type, keeps file order and unknown keys", () => {
    const out = importedRecords([
      null, 3, [], { name: "bad", db_type: "MySQL" }, { db_type: "redis" }, { name: 5, db_type: "redis" },
      { name: "", db_type: "redis", extra: { a: 1 } }, { name: "B", db_type: "csv", filename: "/b.csv", port: 7 },
    ]);
    expect(out.map((r) => r.name)).toEqual(["", "B"]);
    expect((out[0] as unknown as { extra: unknown }).extra).toEqual({ a: 1 });
    expect(out[1]).toMatchObject({ filename: "/b.csv", port: 7 });
  });

  it("gives values the native side would refuse the import defaults", () => {
    const [r] = importedRecords([{ name: "A", db_type: "mysql", host: null, port: "3306", username: 4, password: null, database: false, id: 9, filename: 12 }]);
    expect(r).toMatchObject({ host: "", port: 0, username: "", password: "", database: "", id: "", filename: null });
    const [inf] = importedRecords([{ name: "A", db_type: "mysql", port: null }]);
    expect(inf.port).toBe(0);
  });
});

describe("the status line", () => {
  afterEach(() => vi.useRealTimers());

  it("removes a status 4000 ms after it was set unless another text shows", () => {
    vi.useFakeTimers();
    const shown: (string | null)[] = [];
    const line = createStatusLine((s) => shown.push(s ? s.text : null));
    line.show({ ok: true, text: "one" });
    vi.advanceTimersByTime(3000);
    line.show({ ok: false, text: "two" });
    vi.advanceTimersByTime(1000);
    // "one"'s timer found "two": nothing removed.
    expect(shown).toEqual(["one", "two"]);
    vi.advanceTimersByTime(2999);
    expect(shown.at(-1)).toBe("two");
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(["one", "two", null]);
    line.show({ ok: true, text: "three" });
    line.dispose();
    vi.advanceTimersByTime(5000);
    expect(shown.at(-1)).toBe("three");
  });
});
