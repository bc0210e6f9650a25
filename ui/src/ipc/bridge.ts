// The one place in the page that talks to the window's bridge. A call is a
// POST of the JSON text {cmd, args} to the page's own origin; the window
// answers with the command's JSON text, which is read here (keeping every
// digit of big integers, see ../text/json), or with the exact error text, which
// callers receive as the rejection reason, as a plain string, so that it
// can be shown unchanged. A large answer is streamed as it is written and
// comes in pieces: a response carrying the header X-Dovra-More has a next
// piece, fetched from /ipc?more=<id> once this one is in (so that other
// calls' answers never queue behind a whole large answer). When the call
// fails after its text has begun, the text is followed by a NUL byte and the
// error text (a JSON text never holds a raw NUL).
import { parseJson, toJson } from "../text/json";

export type InvokeArgs = Record<string, unknown> | Uint8Array;

const IPC_PATH = "/ipc";
const MORE_HEADER = "X-Dovra-More";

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
    let more = ok ? response.headers.get(MORE_HEADER) : null;
    if (more !== null) {
      const pieces = [text];
      while (more !== null) {
        const next = await fetch(`${IPC_PATH}?more=${encodeURIComponent(more)}`, { method: "POST" });
        if (next.status !== 200) throw await next.text();
        pieces.push(await next.text());
        more = next.headers.get(MORE_HEADER);
      }
      text = pieces.join("");
    }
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
