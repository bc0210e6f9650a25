import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../model/types";
import { useMount } from "../testing/mount";
import { useConnectAction, type ConnectAction } from "./useConnectAction";

const view = useMount();

// Each connect waits for the test to settle it by record id.
let pending: Map<string, { resolve: () => void; reject: (e: unknown) => void }>;
const connectToDb = (record: ConnectionConfig) =>
  new Promise<void>((resolve, reject) => pending.set(record.id, { resolve, reject }));

let action: ConnectAction;
function Probe() {
  action = useConnectAction(connectToDb);
  return null;
}

beforeEach(async () => {
  pending = new Map();
  await act(async () => view.root.render(<Probe />));
});

const record = (id: string) => ({ id, name: id, db_type: "postgres" }) as ConnectionConfig;

describe("the connect action", () => {
  it("keeps a spinner per record until its own attempt ends, and shows the failure's text", async () => {
    let a!: Promise<void>;
    let b!: Promise<void>;
    await act(async () => {
      a = action.connect(record("a"));
      b = action.connect(record("b"));
    });
    expect([...action.connectingIds].sort()).toEqual(["a", "b"]);

    await act(async () => {
      pending.get("a")!.reject("Connection refused");
      await a;
    });
    expect([...action.connectingIds]).toEqual(["b"]);
    expect(action.connectError).toBe("Connection refused");

    await act(async () => {
      pending.get("b")!.resolve();
      await b;
    });
    expect(action.connectingIds.size).toBe(0);
    // A later success does not hide an earlier failure that nobody dismissed.
    expect(action.connectError).toBe("Connection refused");
  });

  it("a new attempt clears the banner, and dismiss clears it too", async () => {
    let a!: Promise<void>;
    await act(async () => {
      a = action.connect(record("a"));
    });
    await act(async () => {
      pending.get("a")!.reject("password authentication failed");
      await a;
    });
    expect(action.connectError).toBe("password authentication failed");

    await act(async () => {
      a = action.connect(record("a"));
    });
    expect(action.connectError).toBeNull();
    await act(async () => {
      pending.get("a")!.reject("timeout");
      await a;
    });
    expect(action.connectError).toBe("timeout");
    await act(async () => action.dismissConnectError());
    expect(action.connectError).toBeNull();
  });
});
