import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, writeFile } from "./index";

function installBridge(postMessage: (m: unknown) => Promise<unknown>) {
  window.webkit = { messageHandlers: { ipc: { postMessage: vi.fn(postMessage) } } };
  return window.webkit.messageHandlers!.ipc!.postMessage as ReturnType<typeof vi.fn>;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("sends exactly {cmd, args} and resolves with the answer", async () => {
    const post = installBridge(async () => [{ id: "a" }]);
    await expect(invoke("load_connections")).resolves.toEqual([{ id: "a" }]);
    await invoke("get_tables", { connectionId: "c", database: "d" });
    expect(post.mock.calls).toEqual([
      [{ cmd: "load_connections", args: {} }],
      [{ cmd: "get_tables", args: { connectionId: "c", database: "d" } }],
    ]);
  });

  it.each([
    ["an Error (as the window rejects)", new Error("Command nope not found")],
    ["a plain string", "Command nope not found"],
  ])("rejects with the exact text when the bridge rejects with %s", async (_, failure) => {
    installBridge(async () => {
      throw failure;
    });
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("rejects with a text when there is no bridge", async () => {
    await expect(invoke("load_connections")).rejects.toBe("The native bridge is not available");
  });
});

describe("writeFile", () => {
  it.each([
    ["a Uint8Array", new Uint8Array([0, 1, 2, 253, 254, 255])],
    ["an ArrayBuffer", new Uint8Array([0, 1, 2, 253, 254, 255]).buffer],
  ])("sends the exact bytes of %s as base64", async (_, data) => {
    const post = installBridge(async () => null);
    await writeFile("/tmp/a.xlsx", data);
    expect(post.mock.calls[0][0]).toEqual({
      cmd: "plugin:fs|write_file",
      args: { path: "/tmp/a.xlsx", data: "AAEC/f7/" },
    });
  });

  it("keeps every byte of a buffer larger than one encoding chunk", async () => {
    const post = installBridge(async () => null);
    const big = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 7) % 256);
    await writeFile("/tmp/big.bin", big);
    const sent = (post.mock.calls[0][0] as { args: { data: string } }).args.data;
    expect(Uint8Array.from(atob(sent), (c) => c.charCodeAt(0))).toEqual(big);
  });
});
