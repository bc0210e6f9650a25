import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import MessageCard from "../mqtt/MessageCard";
import SqlPreview from "./SqlPreview";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLDivElement;
let writes: string[];
let refuse: boolean;

beforeEach(() => {
  vi.useFakeTimers();
  writes = [];
  refuse = false;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (t: string) => (refuse ? Promise.reject(new Error("denied")) : void writes.push(t)) },
  });
  // The fallback copy command fails as well when the clipboard refuses.
  (document as { execCommand?: unknown }).execCommand = () => false;
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

const press = async (title: string) => {
  const b = host.querySelector(`button[title="${title}"]`) as HTMLButtonElement;
  await act(async () => b.click());
  return b;
};

describe("copy feedback", () => {
  it.each([
    ["SQL Preview", "Copy SQL", "Copied!", 2000, () => <SqlPreview statements={["A;", "B;"]} />, "A;\n\nB;"],
    [
      "message card",
      "Copy payload",
      " Copied",
      1500,
      () => <MessageCard message={{ payload: "<b>x</b>", qos: 1, retain: true, timestampMs: 0 }} />,
      "<b>x</b>",
    ],
  ])("%s: shown only after the write succeeded, for its time", async (_what, title, shown, ms, view, text) => {
    act(() => root.render(view()));
    refuse = true;
    let b = await press(title);
    expect(b.textContent).not.toContain(shown.trim());
    refuse = false;
    b = await press(title);
    expect(writes).toEqual([text]);
    expect(b.textContent).toContain(shown);
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(b.textContent).toContain(shown);
    act(() => vi.advanceTimersByTime(1));
    expect(b.textContent).not.toContain(shown.trim());
  });
});
