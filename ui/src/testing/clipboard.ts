// A clipboard for the page's copy paths: records what was written, and can be
// told to refuse (the selection-based fallback then fails as well).
import { afterEach, beforeEach } from "vitest";

export interface FakeClipboard {
  readonly writes: string[];
  refuse: boolean;
}

export function useFakeClipboard(): FakeClipboard {
  const state: FakeClipboard = { writes: [], refuse: false };
  beforeEach(() => {
    state.writes.length = 0;
    state.refuse = false;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: async (t: string) => {
          if (state.refuse) throw new Error("denied");
          state.writes.push(t);
        },
        readText: async () => state.writes[state.writes.length - 1] ?? "",
      },
    });
    (document as { execCommand?: unknown }).execCommand = () => false;
  });
  afterEach(() => {
    delete (navigator as { clipboard?: unknown }).clipboard;
  });
  return state;
}
