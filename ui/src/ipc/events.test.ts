import { describe, expect, it, vi } from "vitest";
import { listen } from "./index";

const emit = (event: string, payload: unknown) => window.__dovra!.emit(event, payload);

describe("listen", () => {
  it("delivers each event in order to the listeners of its name only", async () => {
    const seen: string[] = [];
    const off1 = await listen<number>("mqtt-message", (e) => seen.push(`a${e.payload}`));
    const off2 = await listen<number>("mqtt-message", (e) => seen.push(`b${e.payload}`));
    const off3 = await listen<number>("other", (e) => seen.push(`o${e.payload}`));
    for (let i = 0; i < 3; i++) emit("mqtt-message", i);
    expect(seen).toEqual(["a0", "b0", "a1", "b1", "a2", "b2"]);
    off1();
    off2();
    off3();
  });

  it("stops delivering after unlisten, also when unlistening during delivery", async () => {
    const seen: string[] = [];
    let offB: () => void = () => {};
    const offA = await listen("ev", () => {
      seen.push("a");
      offB();
    });
    offB = await listen("ev", () => seen.push("b"));
    emit("ev", null);
    offA();
    emit("ev", null);
    expect(seen).toEqual(["a"]);
  });

  it("keeps delivering to other listeners when one throws", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const off1 = await listen("ev2", () => {
      throw new Error("boom");
    });
    const off2 = await listen("ev2", (e) => seen.push(e.payload));
    emit("ev2", { n: 1 });
    expect(seen).toEqual([{ n: 1 }]);
    expect(spy).toHaveBeenCalledOnce();
    off1();
    off2();
    spy.mockRestore();
  });

  it("ignores events nobody listens to", () => {
    expect(() => emit("nobody", 1)).not.toThrow();
  });
});
