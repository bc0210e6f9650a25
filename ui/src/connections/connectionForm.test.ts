import { describe, expect, it } from "vitest";
import {
  baseName,
  canSave,
  editTunnel,
  newWorkingCopy,
  pickType,
  readPort,
  TUNNEL_DEFAULTS,
  withPickedFile,
} from "./connectionForm";

describe("the working copy", () => {
  it("starts as PostgreSQL with its defaults and no tunnel key", () => {
    const c = newWorkingCopy("id-1");
    expect(c).toMatchObject({ id: "id-1", name: "", db_type: "postgresql", port: 5432, username: "postgres", database: "postgres", password: "" });
    expect("ssh_tunnel" in c).toBe(false);
  });

  it.each([
    ["mysql", "localhost", 3306, "root", "mysql"],
    ["sqlite", "", 0, "", ""],
    ["csv", "", 0, "", ""],
    ["mongodb", "localhost", 27017, "", ""],
    ["redis", "localhost", 6379, "", "0"],
    ["mqtt", "localhost", 1883, "", ""],
    ["postgresql", "localhost", 5432, "postgres", "postgres"],
  ] as const)("picking %s sets host %s, port %d, user and database, keeps password, name and tunnel", (type, host, port, username, database) => {
    const tunnel = { ...TUNNEL_DEFAULTS, enabled: true, host: "jump" };
    const typed = { ...newWorkingCopy("x"), name: "N", host: "db.example", port: 1, username: "u", password: "pw", filename: "/f", ssh_tunnel: tunnel, extra: 7 };
    const c = pickType(typed, type);
    expect(c).toMatchObject({ db_type: type, host, port, username, database, name: "N", password: "pw", filename: "/f", id: "x" });
    expect(c.ssh_tunnel).toBe(tunnel);
    expect((c as unknown as { extra: number }).extra).toBe(7);
  });
});

describe("port inputs", () => {
  it.each([
    ["5432", 5432],
    ["", 0],
    ["abc", 0],
    ["12ab", 12],
    ["+80", 80],
    ["  80", 0],
    ["-5", 0],
    ["70000", 65535],
    ["65535", 65535],
    ["99999999999999999999", 65535],
  ])("%j stores %d", (text, port) => {
    expect(readPort(text)).toBe(port);
  });
});

describe("picked files", () => {
  it.each([
    ["/data/sales.2024.csv", "sales.2024"],
    ["C:\\dir\\shop.db", "shop"],
    ["/a/b/noext", "noext"],
    ["/a/b/.hidden", ""],
    ["/a/b/name.", "name."],
    ["/a/dir/", ""],
    ["/a.b/c", "c"],
  ])("the base name of %j is %j", (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it("names a blank record after the file and keeps a typed name", () => {
    const blank = { ...newWorkingCopy("x"), name: "   " };
    expect(withPickedFile(blank, "/data/sales.2024.csv")).toMatchObject({ name: "sales.2024", filename: "/data/sales.2024.csv" });
    expect(withPickedFile({ ...blank, name: "Mine" }, "/data/x.csv").name).toBe("Mine");
    expect(withPickedFile({ ...blank, name: "" }, "/data/.csv").name).toBe("");
  });
});

describe("tunnel edits", () => {
  it("the first edit makes the tunnel from its defaults, later edits change one key", () => {
    const a = editTunnel(newWorkingCopy("x"), "enabled", true);
    expect(a.ssh_tunnel).toEqual({ ...TUNNEL_DEFAULTS, enabled: true });
    const b = editTunnel(a, "host", "jump");
    expect(b.ssh_tunnel).toEqual({ ...TUNNEL_DEFAULTS, enabled: true, host: "jump" });
  });
});

describe("Save", () => {
  it.each([
    [{ name: "" }, false],
    [{ name: " " }, true],
    [{ name: "A", db_type: "csv", filename: "" }, false],
    [{ name: "A", db_type: "csv", filename: null }, false],
    [{ name: "A", db_type: "csv", filename: "/x.csv" }, true],
    [{ name: "A", db_type: "sqlite", filename: "" }, true],
  ])("%j can be saved: %s", (patch, ok) => {
    expect(canSave({ ...newWorkingCopy("x"), ...patch })).toBe(ok);
  });
});
