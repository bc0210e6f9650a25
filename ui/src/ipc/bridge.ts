// The one place in the page that talks to the window's bridge. A call is a
// POST of the JSON text {cmd, args} to the page's own origin; the window
// answers with the command's JSON text, which is read here (keeping every
// digit of big integers, see ./json), or with the exact error text, which
// callers receive as the rejection reason, as a plain string, so that it
// can be shown unchanged. A large answer is streamed as it is written; when
// the call fails after its text has begun, the text is followed by a NUL
// byte and the error text (a JSON text never holds a raw NUL).
import { parseJson, toJson } from "../text/json";

export type InvokeArgs = Record<string, unknown> | Uint8Array;

const IPC_PATH = "/ipc";

function reason(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  let text: string;
  let ok: boolean;
  try {
    const response = await fetch(IPC_PATH, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: toJson({ cmd, args }),
    });
    ok = response.status === 200;
    text = await response.text();
  } catch (e) {
    throw reason(e);
  }
  if (!ok) throw text;
  const failedAt = text.indexOf("\u0000");
  if (failedAt >= 0) throw text.slice(failedAt + 1);
  try {
    return parseJson(text) as T;
  } catch (e) {
    throw reason(e);
  }
}
