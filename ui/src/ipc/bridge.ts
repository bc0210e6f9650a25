// The one place in the page that talks to the window's bridge. A call is a
// POST of the JSON text {cmd, args} to the page's own origin; the window
// answers with the command's JSON text, which is read here (keeping every
// digit of big integers, see ../text/json), or with the exact error text, which
// callers receive as the rejection reason, as a plain string, so that it
// can be shown unchanged. A large answer comes in pieces: a response carrying
// the header X-Dovra-More has a next piece, fetched from /ipc?more=<id> once
// this one is in (so that other calls' answers never queue behind a whole
// large answer), and each piece is read as it comes (./rowPieces); a piece
// that cannot be fetched has the rest released (/ipc?release=<id>). When the
// call fails after its text has begun, the text is followed by a NUL byte
// and the error text (a JSON text never holds a raw NUL). The same mark parts
// a call's text from the bytes it may carry after it (a write's contents):
// bytes sent as they are take no more room than the file, where an escaped
// JSON text of them could take six times as much.
import { parseJson, toJson } from "../text/json";
import { RowPieces } from "./rowPieces";

export type InvokeArgs = Record<string, unknown> | Uint8Array;

const IPC_PATH = "/ipc";
const MORE_HEADER = "X-Dovra-More";

function reason(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

function release(id: string): void {
  fetch(`${IPC_PATH}?release=${encodeURIComponent(id)}`, { method: "POST" }).catch(() => {
    // The page is going: its end releases every answer.
  });
}

// `answer`: the answer a next piece belongs to, released when that piece is
// lost before it could say so itself.
async function fetchText(url: string, body?: string | Uint8Array, answer?: string): Promise<[Response, string]> {
  let response: Response | undefined;
  try {
    const init: RequestInit =
      body === undefined
        ? { method: "POST" }
        : { method: "POST", headers: { "Content-Type": typeof body === "string" ? "application/json" : "application/octet-stream" }, body };
    response = await fetch(url, init);
    return [response, await response.text()];
  } catch (e) {
    // A piece whose text is lost: the window is told to drop the rest of
    // its answer, so that the writer and the query's connection are freed
    // now, not when the page goes.
    const more = response?.headers.get(MORE_HEADER) ?? answer;
    if (more != null) release(more);
    throw reason(e);
  }
}

function failure(text: string): string | undefined {
  const at = text.indexOf("\u0000");
  return at >= 0 ? text.slice(at + 1) : undefined;
}

function read(text: string): unknown {
  const failed = failure(text);
  if (failed !== undefined) throw failed;
  try {
    return parseJson(text);
  } catch (e) {
    throw reason(e);
  }
}

// Reads each piece while the window sends the next. After a failure the
// remaining pieces are still fetched, so that the window's writer is not
// left waiting on a page that stopped reading.
async function readPieces(first: string, more: string): Promise<unknown> {
  const rows = new RowPieces();
  let piece = first;
  let next: string | null = more;
  let failed: string | undefined;
  for (;;) {
    const id: string | null = next;
    const coming: Promise<[Response, string]> | null =
      id === null ? null : fetchText(`${IPC_PATH}?more=${encodeURIComponent(id)}`, undefined, id);
    if (failed === undefined) {
      failed = failure(piece);
      if (failed === undefined) {
        try {
          rows.add(piece, next === null);
        } catch (e) {
          failed = reason(e);
        }
      }
    }
    if (coming === null || id === null) break;
    const [response, text]: [Response, string] = await coming;
    if (response.status !== 200) throw text;
    piece = text;
    next = response.headers.get(MORE_HEADER);
  }
  if (failed !== undefined) throw failed;
  return rows.result();
}

// The call's text, a NUL and the bytes, as one body.
function withBytes(text: string, bytes: Uint8Array): Uint8Array {
  const head = new TextEncoder().encode(text);
  const body = new Uint8Array(head.length + 1 + bytes.length);
  body.set(head);
  body.set(bytes, head.length + 1);
  return body;
}

// `bytes`, when given, travel after the call's text for the facilities that
// take them (file writes).
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, bytes?: Uint8Array): Promise<T> {
  const text = toJson({ cmd, args });
  const [response, answer] = await fetchText(IPC_PATH, bytes === undefined ? text : withBytes(text, bytes));
  if (response.status !== 200) throw answer;
  const more = response.headers.get(MORE_HEADER);
  return (more === null ? read(answer) : await readPieces(answer, more)) as T;
}
