import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, writeFile, writeTextFile } from "./index";

// A body as the window reads it: the call's text, and the bytes after a NUL.
function parted(body: string | Uint8Array): { call: unknown; bytes?: number[] } {
  if (typeof body === "string") return { call: JSON.parse(body) };
  const nul = body.indexOf(0);
  return { call: JSON.parse(new TextDecoder().decode(body.subarray(0, nul))), bytes: [...body.subarray(nul + 1)] };
}

// The window, as the page sees it: a POST to /ipc answered with a status and
// a text.
function installWindow(answer: (call: { cmd: string; args: unknown }) => [number, string]) {
  const fetchMock = vi.fn(async (_url: string, init: RequestInit) => {
    const [status, text] = answer(parted(init.body as string | Uint8Array).call as { cmd: string; args: unknown });
    return new Response(text, { status });
  });
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

const bodies = (f: ReturnType<typeof installWindow>) => f.mock.calls.map((c) => c[1].body as string);

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("invoke", () => {
  // A window that answers /ipc with the first piece and /ipc?more=<n> with
  // the n-th, each but the last naming the next.
  const pieceWindow = (pieces: [number, string][]) =>
    vi.fn(async (url: string) => {
      const at = url === "/ipc" ? 0 : Number(new URL(url, "dovra://localhost").searchParams.get("more"));
      const headers: Record<string, string> = at + 1 < pieces.length ? { "X-Dovra-More": String(at + 1) } : {};
      return new Response(pieces[at][1], { status: pieces[at][0], headers });
    });

  it("reads the pieces of a large answer as they come, asking for each next one", async () => {
    const fetchMock = pieceWindow([
      [200, '{"columns":["a"],"rows":[["é✓"]'],
      [200, ',[9007199254740993],["],["]'],
      [200, ',[1.5]],"row_count":4,"execution_time_ms":2}'],
    ]);
    vi.stubGlobal("fetch", fetchMock);
    await expect(invoke("execute_query")).resolves.toEqual({
      columns: ["a"],
      rows: [["é✓"], [9007199254740993n], ["],["], [1.5]],
      row_count: 4,
      execution_time_ms: 2,
    });
    expect(fetchMock.mock.calls.map((c) => c[0])).toEqual(["/ipc", "/ipc?more=1", "/ipc?more=2"]);
  });

  it.each([
    ["the error that follows the text in the last piece", [[200, '{"rows":[[1]'], [200, ",[2]\u0000the server went away"]], "the server went away"],
    ["a refused piece's text", [[200, '{"rows":[[1]'], [500, "The rest of this answer is no longer kept"]], "The rest of this answer is no longer kept"],
  ] as [string, [number, string][], string][])("rejects with %s", async (_, pieces, error) => {
    vi.stubGlobal("fetch", pieceWindow(pieces));
    await expect(invoke("execute_query")).rejects.toBe(error);
  });

  // A body whose reading fails part way, as when WebKit drops the load.
  const brokenBody = () =>
    new ReadableStream({
      pull(c) {
        c.error(new TypeError("Load cancelled"));
      },
    });
  it.each([
    ["the fetch of the next piece rejects", 1, () => Promise.reject(new TypeError("Load cancelled"))],
    ["reading the next piece's text rejects", 1, () => Promise.resolve(new Response(brokenBody(), { status: 200, headers: { "X-Dovra-More": "7" } }))],
    ["reading a later piece's text rejects", 2, () => Promise.resolve(new Response(brokenBody(), { status: 200, headers: { "X-Dovra-More": "7" } }))],
  ] as [string, number, () => Promise<Response>][])("releases the rest of the answer when %s", async (_, failAt, failing) => {
    const calls: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      calls.push(url);
      if (url.includes("release=")) return new Response("null", { status: 200 });
      if (url === "/ipc") return new Response('{"rows":[[1]', { status: 200, headers: { "X-Dovra-More": "7" } });
      if (calls.filter((u) => u.includes("more=")).length === failAt) return failing();
      return new Response(",[2]", { status: 200, headers: { "X-Dovra-More": "7" } });
    });
    await expect(invoke("execute_query")).rejects.toBe("Load cancelled");
    // Once: a second release of the same answer is a needless call.
    expect(calls.filter((u) => u.includes("release="))).toEqual(["/ipc?release=7"]);
    expect(calls.filter((u) => u.includes("more="))).toHaveLength(failAt);
  });

  it("releases the answer whose first piece's text cannot be read", async () => {
    const calls: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      calls.push(url);
      if (url === "/ipc") return new Response(brokenBody(), { status: 200, headers: { "X-Dovra-More": "3" } });
      return new Response("null", { status: 200 });
    });
    await expect(invoke("execute_query")).rejects.toBe("Load cancelled");
    expect(calls).toEqual(["/ipc", "/ipc?release=3"]);
  });

  it("fetches every piece of an answer it cannot read before it rejects", async () => {
    const fetchMock = pieceWindow([
      [200, '{"rows":[[1'],
      [200, ",[2]"],
      [200, "]}"],
    ]);
    vi.stubGlobal("fetch", fetchMock);
    await expect(invoke("execute_query")).rejects.toMatch(/JSON|Unexpected|Expected/);
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });

  it("POSTs exactly {cmd, args} to /ipc and resolves with the parsed answer", async () => {
    const f = installWindow(() => [200, '[{"id":"a"}]']);
    await expect(invoke("load_connections")).resolves.toEqual([{ id: "a" }]);
    await invoke("get_tables", { connectionId: "c", database: "d" });
    expect(f.mock.calls.map((c) => [c[0], c[1].method])).toEqual([
      ["/ipc", "POST"],
      ["/ipc", "POST"],
    ]);
    expect(bodies(f)).toEqual([
      '{"cmd":"load_connections","args":{}}',
      '{"cmd":"get_tables","args":{"connectionId":"c","database":"d"}}',
    ]);
  });

  it("keeps every digit of big integers both ways", async () => {
    const f = installWindow(() => [200, '{"rows":[[9007199254740993,-9223372036854775808,1.5,7]]}']);
    const answer = await invoke<{ rows: unknown[][] }>("execute_query", { page: 12345678901234567890n });
    expect(answer.rows[0]).toEqual([9007199254740993n, -9223372036854775808n, 1.5, 7]);
    expect(bodies(f)[0]).toBe('{"cmd":"execute_query","args":{"page":12345678901234567890}}');
  });

  it.each([
    ["a command's error", 500, "Command nope not found"],
    ["a refusal", 403, "IPC calls are only accepted from the application's own page"],
    ["an error holding JSON-like text", 500, '{"not":"a value"}'],
  ])("rejects with the exact text of %s", async (_, status, text) => {
    installWindow(() => [status, text]);
    await expect(invoke("nope")).rejects.toBe(text);
  });

  it("rejects with the error that ends a streamed answer", async () => {
    installWindow(() => [200, '{"columns":["a"],"rows":[[1],[2\u0000Query cancelled']);
    await expect(invoke("execute_query")).rejects.toBe("Query cancelled");
  });

  it("rejects with a text when the window cannot be reached", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Load failed");
    });
    await expect(invoke("load_connections")).rejects.toBe("Load failed");
  });
});

describe("file writes", () => {
  const sent = (f: ReturnType<typeof installWindow>) => parted(f.mock.calls[0][1].body as string | Uint8Array);
  const answerNull = () => installWindow(() => [200, "null"]);

  it.each([
    ["a Uint8Array", new Uint8Array([0, 1, 2, 253, 254, 255])],
    ["an ArrayBuffer", new Uint8Array([0, 1, 2, 253, 254, 255]).buffer],
  ])("send the exact bytes of %s after the call's text", async (_, data) => {
    const f = answerNull();
    await writeFile("/tmp/a.xlsx", data);
    expect(sent(f)).toEqual({ call: { cmd: "plugin:fs|write_file", args: { path: "/tmp/a.xlsx" } }, bytes: [0, 1, 2, 253, 254, 255] });
  });

  it("send a text as its UTF-8 bytes, quotes and control characters unescaped, as large as the file", async () => {
    const f = answerNull();
    const text = '"a""b",\u0000\u0001é✓\r\n'.repeat(1000);
    await writeTextFile("/tmp/q.csv", text, { secret: true });
    const { call, bytes } = sent(f);
    expect(call).toEqual({ cmd: "plugin:fs|write_text_file", args: { path: "/tmp/q.csv", secret: true } });
    expect(new TextDecoder().decode(Uint8Array.from(bytes!))).toBe(text);
    const body = f.mock.calls[0][1].body as Uint8Array;
    expect(body.length - bytes!.length).toBeLessThan(100);
  });
});
