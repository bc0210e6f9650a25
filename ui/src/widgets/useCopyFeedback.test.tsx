import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useFakeClipboard } from "../testing/clipboard";
import { useMount } from "../testing/mount";
import { useCopyFeedback } from "./useCopyFeedback";

const view = useMount();
const clipboard = useFakeClipboard();

function CopyButton({ text }: { text: string }) {
  const { copied, copy } = useCopyFeedback(1000);
  return (
    <button type="button" onClick={() => copy(text)}>
      {copied ? "Copied" : "Copy"}
    </button>
  );
}

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

const press = async () => {
  const b = view.host.querySelector("button")!;
  await act(async () => b.click());
  return b;
};

it("says Copied only after the write succeeded, for its time, and restarts on each copy", async () => {
  view.render(<CopyButton text="abc" />);
  clipboard.refuse = true;
  const b = await press();
  expect(b.textContent).toBe("Copy");
  clipboard.refuse = false;
  await press();
  expect(clipboard.writes).toEqual(["abc"]);
  expect(b.textContent).toBe("Copied");
  act(() => vi.advanceTimersByTime(600));
  await press();
  act(() => vi.advanceTimersByTime(600));
  expect(b.textContent).toBe("Copied");
  act(() => vi.advanceTimersByTime(400));
  expect(b.textContent).toBe("Copy");
});

// Vitest fails the run on an unhandled rejection, so a refused write that
// escaped the hook would show here.
it("a refused write clears the mark and leaves no unhandled rejection", async () => {
  view.render(<CopyButton text="abc" />);
  const b = await press();
  expect(b.textContent).toBe("Copied");
  clipboard.refuse = true;
  await press();
  expect(b.textContent).toBe("Copy");
  await act(async () => {
    vi.useRealTimers();
    await new Promise((r) => setTimeout(r, 0));
  });
});

it("a write that ends after the button is gone changes nothing", async () => {
  let finish!: () => void;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: () => new Promise<void>((r) => (finish = r)) },
  });
  view.render(<CopyButton text="abc" />);
  await press();
  const spy = vi.spyOn(console, "error").mockImplementation(() => {});
  view.render(null);
  await act(async () => finish());
  expect(spy).not.toHaveBeenCalled();
  spy.mockRestore();
});
