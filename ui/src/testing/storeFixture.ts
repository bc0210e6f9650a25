// The set-up the store's tests share: a fake native side with the usual
// answers, a store over it with counted ids and a recorded console, and saved
// records to feed it. Call useStoreFixture() at the top of a test file; `fx`
// holds the current test's bridge and console errors.
import { beforeEach } from "vitest";
import type { ConnectionConfig } from "../model/types";
import { createAppStore, type StoreDeps } from "../store/appStore";
import { FakeBridge } from "./fakeBridge";

export function rec(id: string, name = id, db_type = "sqlite"): ConnectionConfig {
  return { id, name, db_type, host: "", port: 0, username: "", password: "", database: "", filename: null, ssh_tunnel: null };
}

export const fx = {
  bridge: new FakeBridge(),
  ids: 0,
  errors: [] as unknown[][],
};

export function useStoreFixture(): void {
  beforeEach(() => {
    localStorage.clear();
    fx.bridge = new FakeBridge();
    fx.ids = 0;
    fx.errors = [];
    let n = 0;
    fx.bridge
      .on("save_connections", () => null)
      .on("connect", (a) => `native-${(a.config as ConnectionConfig).id}-${++n}`)
      .on("get_databases", () => ["main", "other"])
      .on("disconnect", () => null)
      .on("load_connections", () => []);
  });
}

// A store over the current test's bridge; `extra` replaces any of its parts.
export function makeStore(extra: Partial<StoreDeps> = {}) {
  return createAppStore({
    invoke: fx.bridge.invoke as StoreDeps["invoke"],
    listen: fx.bridge.listen,
    storage: localStorage,
    newId: () => `id-${++fx.ids}`,
    now: () => 1000 + fx.ids,
    console: { error: (...a: unknown[]) => fx.errors.push(a) },
    ...extra,
  });
}

export type TestStore = ReturnType<typeof makeStore>;
