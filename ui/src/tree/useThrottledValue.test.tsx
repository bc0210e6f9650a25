import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useMount } from "../testing/mount";
import { useThrottledValue } from "./useThrottledValue";

const view = useMount();

function Shown({ value, source }: { value: number; source: string }) {
  return <>{`${source}:${useThrottledValue(value, 200, source)}`}</>;
}
const show = (value: number, source = "a") => view.render(<Shown value={value} source={source} />);
const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe("useThrottledValue", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("shows the first change at once, then a burst at most every interval, always its last value, and a change after a quiet spell on the next turn", async () => {
    show(1);
    expect(view.host.textContent).toBe("a:1");
    show(2);
    expect(view.host.textContent).toBe("a:2");
    show(3);
    await wait(50);
    show(4);
    await wait(100);
    expect(view.host.textContent).toBe("a:2");
    await wait(50);
    expect(view.host.textContent).toBe("a:4");
    show(5);
    await wait(199);
    expect(view.host.textContent).toBe("a:4");
    await wait(1);
    expect(view.host.textContent).toBe("a:5");
    await wait(1000);
    show(6);
    expect(view.host.textContent).toBe("a:5");
    await wait(0);
    expect(view.host.textContent).toBe("a:6");
  });

  it("shows a new key's value at once, also in the middle of a burst, and its next change too", async () => {
    show(1);
    show(2);
    show(3);
    expect(view.host.textContent).toBe("a:2");
    show(9, "b");
    expect(view.host.textContent).toBe("b:9");
    show(10, "b");
    expect(view.host.textContent).toBe("b:10");
    show(11, "b");
    expect(view.host.textContent).toBe("b:10");
    await wait(200);
    expect(view.host.textContent).toBe("b:11");
    await wait(1000);
    expect(view.host.textContent).toBe("b:11");
  });
});
