import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ConnectionConfig } from "../model/types";
import ConnectionDialog from "./ConnectionDialog";
import { useMount } from "../testing/mount";

const view = useMount();

const ipc = vi.hoisted(() => ({
  invoke: vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>(),
  open: vi.fn<(o: unknown) => Promise<string | null>>(),
}));
vi.mock("../ipc", () => ({ invoke: ipc.invoke, open: ipc.open }));

let saved: ConnectionConfig[];
let closed: number;

function mount(record?: ConnectionConfig) {
  act(() =>
    view.root.render(<ConnectionDialog record={record} onSave={(c) => saved.push(c)} onClose={() => closed++} />),
  );
}

const q = (id: string) => view.host.querySelector(`[data-testid="${id}"]`) as HTMLInputElement | null;
const click = (el: Element | null) =>
  act(async () => void el!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const type = (id: string, text: string) =>
  act(() => {
    const el = q(id)!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  saved = [];
  closed = 0;
  ipc.invoke.mockReset();
  ipc.open.mockReset();
});

describe("the connection dialog", () => {
  it("hands over a new record without a tunnel until a tunnel field is touched", async () => {
    mount();
    expect(q("dialog-save")!.disabled).toBe(true);
    expect(q("ssh-body")).toBeNull();
    type("field-name", "Local");
    type("field-port", "");
    await click(q("dialog-save"));
    expect(saved[0]).toMatchObject({ name: "Local", db_type: "postgresql", port: 0, username: "postgres" });
    expect("ssh_tunnel" in saved[0]).toBe(false);

    await click(q("ssh-switch"));
    expect(q("ssh-body")).not.toBeNull();
    await click(q("ssh-switch"));
    // Off again: the fields stay, dimmed and disabled.
    expect((q("ssh-body") as unknown as HTMLFieldSetElement).disabled).toBe(true);
    await click(q("dialog-save"));
    expect(saved[1].ssh_tunnel).toMatchObject({ enabled: false, port: 22, auth_method: "password" });
  });

  it("an edit during a test clears the outcome, and the answer still shows", async () => {
    const answer = deferred<unknown>();
    ipc.invoke.mockReturnValue(answer.promise);
    mount();
    type("field-name", "A");
    await click(q("test-connection"));
    expect(q("test-connection")!.disabled).toBe(true);
    expect(ipc.invoke).toHaveBeenCalledWith("test_connection", { config: expect.objectContaining({ name: "A" }) });
    type("field-name", "B");
    await act(async () => answer.reject("PostgreSQL connection failed: no route"));
    expect(q("test-outcome")!.textContent).toBe("PostgreSQL connection failed: no route");
    type("field-host", "elsewhere");
    expect(q("test-outcome")).toBeNull();
    expect(q("test-connection")!.disabled).toBe(false);
  });

  it("opens an edit with its tunnel expanded and keeps keys it does not show", async () => {
    const record = {
      id: "r1", name: "R", db_type: "mysql", host: "h", port: 3306, username: "u", password: "p", database: "d",
      ssh_tunnel: { enabled: true, host: "j", port: 22, username: "s", auth_method: "agent" },
      custom: 1,
    } as unknown as ConnectionConfig;
    mount(record);
    expect(view.host.textContent).toContain("Edit Connection");
    // An unknown method shows the key-file fields.
    expect(q("ssh-key-path")).not.toBeNull();
    // ...while neither method button is filled, since neither is the current value.
    expect([q("ssh-auth-password")!.getAttribute("aria-pressed"), q("ssh-auth-key")!.getAttribute("aria-pressed")]).toEqual(["false", "false"]);
    await click(view.host.querySelector('[data-type="sqlite"]'));
    expect(q("ssh-section")).toBeNull();
    await click(q("dialog-save"));
    expect(saved[0]).toEqual({ ...record, db_type: "sqlite", host: "", port: 0, username: "", database: "" });
  });

  it("a picked file names a blank record; a cancelled picker changes nothing", async () => {
    mount();
    await click(view.host.querySelector('[data-type="csv"]'));
    expect(q("test-connection")).toBeNull();
    ipc.open.mockResolvedValueOnce(null);
    await click(q("file-browse"));
    expect(q("field-filename")!.value).toBe("");
    ipc.open.mockResolvedValueOnce("/data/sales.2024.csv");
    await click(q("file-browse"));
    expect(ipc.open).toHaveBeenLastCalledWith(expect.objectContaining({ title: "Select CSV file" }));
    expect([q("field-name")!.value, q("field-filename")!.value]).toEqual(["sales.2024", "/data/sales.2024.csv"]);
    expect(q("dialog-save")!.disabled).toBe(false);
  });
});
