import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../model/types";
import { flush } from "../testing/fakeBridge";
import { fx, makeStore, rec, type TestStore, useStoreFixture } from "../testing/storeFixture";

useStoreFixture();

describe("saved records", () => {
  it("addConnection gives an empty id a fresh one and saves the whole list", async () => {
    const s = makeStore();
    const stored = await s.addConnection(rec(""));
    expect(stored.id).toBe("id-1");
    await s.addConnection(rec("b"));
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "save_connections", args: { connections: [stored, rec("b")] } });
  });

  it("importing names like saved ones numbers them and gives new ids", async () => {
    const s = makeStore();
    s.setSavedConnections([rec("x", "Prod")]);
    const { added } = await s.importConnections([rec("keep", "Prod"), { ...rec("k2"), name: "" }, rec("k3", "Prod"), rec("k4", "")]);
    expect(added.map((r) => [r.id, r.name])).toEqual([
      ["id-1", "Prod (2)"],
      ["id-2", "Imported connection"],
      ["id-3", "Prod (3)"],
      ["id-4", "Imported connection (2)"],
    ]);
    expect(s.getState().savedConnections.map((r) => r.name)).toEqual([
      "Prod", "Prod (2)", "Imported connection", "Prod (3)", "Imported connection (2)",
    ]);
  });

  it("a failed save keeps the change in memory and is shown until a save succeeds", async () => {
    fx.bridge.on("save_connections", () => {
      throw "Failed to write connections: disk full";
    });
    const s = makeStore();
    await s.addConnection(rec("a"));
    expect(s.getState().savedConnections).toEqual([rec("a")]);
    expect(s.getState().saveError).toBe("Failed to write connections: disk full");
    fx.bridge.on("save_connections", () => null);
    await s.deleteConnection("a");
    expect(s.getState().saveError).toBeNull();
  });

  it("clamps ports before saving and drops a malformed imported tunnel", async () => {
    const s = makeStore();
    const tunnel = { enabled: true, host: "h", port: 70000, username: "u", auth_method: "password" };
    const stored = await s.addConnection({ ...rec("a"), port: 99999.5, ssh_tunnel: tunnel });
    expect([stored.port, stored.ssh_tunnel!.port]).toEqual([65535, 65535]);
    const { added } = await s.importConnections([
      { ...rec("b"), port: -4, ssh_tunnel: { enabled: "yes" } as never },
      { ...rec("c"), port: "5432" as never, ssh_tunnel: { ...tunnel, port: 22 } },
    ]);
    expect(added.map((r) => [r.port, r.ssh_tunnel])).toEqual([
      [0, null],
      [5432, { ...tunnel, port: 22 }],
    ]);
    const saved = fx.bridge.calls.at(-1)!.args.connections as ConnectionConfig[];
    expect(saved.map((r) => r.port)).toEqual([65535, 0, 5432]);
  });

  it.each([
    ["adding", (s: TestStore) => s.addConnection(rec("c")), ["a", "b", "c"]],
    ["editing", (s: TestStore) => s.updateConnection(rec("b", "B2")), ["a", "b"]],
    ["deleting", (s: TestStore) => s.deleteConnection("a"), ["b"]],
    ["importing", (s: TestStore) => s.importConnections([rec("z")]), ["a", "b", "id-1"]],
  ])("%s before the saved list has loaded waits for it, so no saved record is lost", async (_l, op, ids) => {
    fx.bridge.hold("load_connections");
    const s = makeStore();
    const restoring = s.restoreSession();
    await flush();
    const done = op(s);
    await flush();
    expect(fx.bridge.commands()).not.toContain("save_connections");
    fx.bridge.held[0].resolve([rec("a"), rec("b")]);
    await Promise.all([done, restoring]);
    const saved = fx.bridge.calls.filter((c) => c.cmd === "save_connections");
    expect(saved).toHaveLength(1);
    expect((saved[0].args.connections as ConnectionConfig[]).map((r) => r.id)).toEqual(ids);
  });

  it("an import whose save fails answers the failure with the added records", async () => {
    fx.bridge.on("save_connections", () => {
      throw "Failed to write connections: disk full";
    });
    const s = makeStore();
    s.setSavedConnections([]);
    const outcome = await s.importConnections([rec("z", "Z")]);
    expect(outcome.added.map((r) => r.name)).toEqual(["Z"]);
    expect(outcome.saveError).toBe("Failed to write connections: disk full");
  });

  it("update replaces by id; delete keeps an open connection open", async () => {
    const s = makeStore();
    s.setSavedConnections([rec("a"), rec("b")]);
    await s.updateConnection(rec("b", "B2"));
    await s.updateConnection(rec("zz", "none"));
    expect(s.getState().savedConnections.map((r) => r.name)).toEqual(["a", "B2"]);
    await s.connectToDb(rec("a"));
    await s.deleteConnection("a");
    expect(s.getState().activeConnections.has("a")).toBe(true);
    expect(fx.bridge.commands()).not.toContain("disconnect");
  });
});
