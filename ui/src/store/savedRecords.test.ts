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

  // A file that cannot be read whole: the records that could be read are
  // listed and kept by the next save, and the reason is said until dismissed.
  it.each([
    [
      "a file cut short",
      () => ({ connections: [rec("a")], error: "Failed to parse connections: EOF while parsing an object at line 14 column 0" }),
      ["a"],
      "The saved connections could not all be read: Failed to parse connections: EOF while parsing an object at line 14 column 0. " +
        "The file is kept as it is, and set aside under a name with the time before anything is saved.",
    ],
    [
      "an unreadable file",
      () => ({ connections: [], error: "Failed to read connections: Permission denied (os error 13)" }),
      [],
      "The saved connections could not all be read: Failed to read connections: Permission denied (os error 13). " +
        "The file is kept as it is, and set aside under a name with the time before anything is saved.",
    ],
    [
      "a failed load",
      () => {
        throw "Failed to get app data dir: no home";
      },
      [],
      "The saved connections could not be read: Failed to get app data dir: no home",
    ],
    ["a whole list", () => [rec("a"), rec("b")], ["a", "b"], null],
  ])("%s: the readable records load and the reason is said", async (_l, answer, ids, shown) => {
    fx.bridge.on("load_connections", answer);
    const s = makeStore();
    await s.restoreSession();
    expect(s.getState().savedConnections.map((r) => r.id)).toEqual(ids);
    expect(s.getState().loadError).toBe(shown);
    await s.addConnection(rec("new"));
    const saved = fx.bridge.calls.filter((c) => c.cmd === "save_connections");
    expect((saved[0].args.connections as ConnectionConfig[]).map((r) => r.id)).toEqual([...ids, "new"]);
    expect(s.getState().loadError).toBe(shown);
    s.dismissLoadError();
    expect(s.getState().loadError).toBeNull();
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
