import { describe, expect, it } from "vitest";
import { createLatestGate, latestOnly } from "./latest";

describe("the latest-request gate", () => {
  it("drops an answer that arrives after a newer request", async () => {
    const gate = createLatestGate();
    let release!: (v: string) => void;
    const slow = latestOnly(gate, () => new Promise<string>((r) => (release = r)));
    const fast = latestOnly(gate, async () => "new");
    release("old");
    expect(await slow).toEqual({ current: false });
    expect(await fast).toEqual({ current: true, value: "new" });
    const failing = latestOnly(gate, async () => {
      throw "late failure";
    });
    gate.invalidate();
    expect(await failing).toEqual({ current: false });
  });
});
