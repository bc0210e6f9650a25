// The one place in the page that talks to the window's bridge. The window
// answers each message with the command's JSON value, or fails it with the
// exact error text; callers receive that text as the rejection reason, as a
// plain string, so that it can be shown unchanged.

export type InvokeArgs = Record<string, unknown> | Uint8Array;

interface IpcHandler {
  postMessage(message: { cmd: string; args: InvokeArgs }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  }
}

function handler(): IpcHandler {
  const ipc = window.webkit?.messageHandlers?.ipc;
  if (!ipc) throw "The native bridge is not available";
  return ipc;
}

function reason(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  try {
    return (await handler().postMessage({ cmd, args })) as T;
  } catch (e) {
    throw reason(e);
  }
}
