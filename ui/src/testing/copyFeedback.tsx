// The copy-feedback check the views with a copy button share: the mark shows
// only after the clipboard write succeeded, and for exactly its time.
import { act, type ReactNode } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useFakeClipboard } from "./clipboard";
import { useMount } from "./mount";

export interface CopyCase {
  what: string;
  buttonTitle: string;
  shown: string;
  ms: number;
  render: () => ReactNode;
  text: string;
}

export function itShowsCopiedAfterTheWrite(c: CopyCase) {
  const view = useMount();
  const clipboard = useFakeClipboard();
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());
  const press = async () => {
    const b = view.host.querySelector(`button[title="${c.buttonTitle}"]`) as HTMLButtonElement;
    await act(async () => b.click());
    return b;
  };
  it(`${c.what}: shown only after the write succeeded, for its time`, async () => {
    view.render(c.render());
    clipboard.refuse = true;
    let b = await press();
    expect(b.textContent).not.toContain(c.shown.trim());
    clipboard.refuse = false;
    b = await press();
    expect(clipboard.writes).toEqual([c.text]);
    expect(b.textContent).toContain(c.shown);
    act(() => vi.advanceTimersByTime(c.ms - 1));
    expect(b.textContent).toContain(c.shown);
    act(() => vi.advanceTimersByTime(1));
    expect(b.textContent).not.toContain(c.shown.trim());
  });
}
