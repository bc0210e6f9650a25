import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ActiveConnection, ConnectionConfig } from "../model/types";
import ConnectionManager, { type ConnectionManagerProps } from "./ConnectionManager";
import { useMount } from "../testing/mount";

const view = useMount();

const ipc = vi.hoisted(() => ({
  open: vi.fn<(o: unknown) => Promise<string | null>>(),
  save: vi.fn<(o: unknown) => Promise<string | null>>(),
  readTextFile: vi.fn<(p: string) => Promise<string>>(),
  writeTextFile: vi.fn<(p: string, c: string, o?: { secret?: boolean }) => Promise<void>>(),
  invoke: vi.fn(),
}));
vi.mock("../ipc", () => ipc);

let calls: unknown[][];

const rec = (id: string, name = id): ConnectionConfig => ({
  id, name, db_type: "mysql", host: "h", port: 3306, username: "u", password: "secret", database: "d",
});

function props(over: Partial<ConnectionManagerProps> = {}): ConnectionManagerProps {
  const log = (name: string) => (...a: unknown[]) => void calls.push([name, ...a]);
  return {
    savedConnections: [],
    activeConnections: new Map(),
    connectingIds: new Set(),
    onConnect: log("connect"),
    disconnectFromDb: log("disconnect"),
    addConnection: async (r) => log("add")(r),
    updateConnection: async (r) => log("update")(r),
    deleteConnection: async (id) => log("delete")(id),
    importConnections: async (records) => {
      log("import")(records);
      return { added: [...records], saveError: null };
    },
    selectDataSource: log("select"),
    connectDemoDb: async () => log("demo")(),
    onClose: log("close"),
    ...over,
  };
}

const render = (p: ConnectionManagerProps) => act(async () => view.root.render(<ConnectionManager {...p} />));
const q = (id: string) => view.host.querySelector(`[data-testid="${id}"]`) as HTMLButtonElement | null;
const click = (el: Element | null) => act(async () => void el!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const status = () => q("manager-status")?.textContent ?? null;

beforeEach(() => {
  calls = [];
  for (const f of Object.values(ipc)) f.mockReset();
});

describe("the connection manager", () => {
  it.each([
    ["a cancelled dialog", null, "", null],
    ["a file that is not JSON", "/f", "{oops", /^Import failed: /],
    ["an object without connections", "/f", '{"connections": 5}', "No valid connections found in that file."],
    ["null", "/f", "null", "No valid connections found in that file."],
    ["two usable records", "/f", '[{"name":"A","db_type":"mysql"},{"name":"B","db_type":"Redis"},{"name":"C","db_type":"redis"}]', "Imported 2 connections."],
  ])("imports %s", async (_, path, text, expected) => {
    ipc.open.mockResolvedValue(path);
    ipc.readTextFile.mockResolvedValue(text);
    await render(props());
    await click(q("manager-import"));
    expect(ipc.open).toHaveBeenCalledWith({ title: "Import connections", filters: [{ name: "JSON", extensions: ["json"] }] });
    if (expected instanceof RegExp) expect(status()).toMatch(expected);
    else expect(status()).toBe(expected);
    expect(calls.filter((c) => c[0] === "import")).toHaveLength(expected === "Imported 2 connections." ? 1 : 0);
  });

  it("an import whose save fails says so", async () => {
    ipc.open.mockResolvedValue("/f");
    ipc.readTextFile.mockResolvedValue('[{"name":"A","db_type":"mysql"}]');
    await render(props({ importConnections: async (records) => ({ added: [...records], saveError: "Failed to write connections: disk full" }) }));
    await click(q("manager-import"));
    expect(status()).toBe("Import failed: Failed to write connections: disk full");
  });

  it("exports three records without passwords, in the plural", async () => {
    ipc.save.mockResolvedValue("/out.json");
    ipc.writeTextFile.mockResolvedValue();
    await render(props({ savedConnections: [rec("a"), rec("b"), rec("c")] }));
    await click(q("manager-export"));
    expect(q("export-confirm")!.textContent).toContain("Save all 3 connections to a JSON file.");
    await click(q("confirm-ok"));
    expect(status()).toBe("Exported 3 connections.");
    const [path, text, options] = ipc.writeTextFile.mock.calls[0];
    expect(path).toBe("/out.json");
    expect(JSON.parse(text).connections.map((r: ConnectionConfig) => r.password)).toEqual(["", "", ""]);
    expect(options).toEqual({ secret: false });

    // With the passwords, the window is told the file holds secrets.
    await click(q("manager-export"));
    await click(q("include-passwords"));
    await click(q("confirm-ok"));
    expect(status()).toBe("Exported 3 connections.");
    expect(ipc.writeTextFile.mock.calls[1][2]).toEqual({ secret: true });

    ipc.save.mockRejectedValue("dialog failed");
    await click(q("manager-export"));
    await click(q("confirm-ok"));
    expect(status()).toBe("Export failed: dialog failed");
  });

  it("a failed demo shows its error in the empty list and enables the buttons again", async () => {
    await render(props({ connectDemoDb: async () => Promise.reject("Failed to create demo database: no memory") }));
    await click(q("try-demo"));
    expect(q("demo-error")!.textContent).toBe("Failed to create demo database: no memory");
    expect([q("try-demo")!.disabled, q("manager-demo")!.disabled]).toEqual([false, false]);
    expect(calls).toEqual([]);
  });

  it("a row's name goes to an open record, connects a closed one, and does nothing while connecting", async () => {
    const open = new Map([["a", {} as ActiveConnection]]);
    await render(props({ savedConnections: [rec("a"), rec("b"), rec("c")], activeConnections: open, connectingIds: new Set(["c"]) }));
    const name = (id: string) => view.host.querySelector(`[data-id="${id}"] [data-testid=row-name]`);
    expect(name("a")!.getAttribute("title")).toBe("Go to this data source");
    expect(q("row-spinner")).not.toBeNull();
    await click(name("c"));
    await click(name("b"));
    await click(name("a"));
    expect(calls).toEqual([["connect", rec("b")], ["select", "a"], ["close"]]);
  });
});
