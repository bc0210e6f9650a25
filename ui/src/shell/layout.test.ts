import { describe, expect, it } from "vitest";
import { layerOrder, logsWidthAfter, sidebarWidthAfter, splitSizeAfter } from "./layout";

describe("tab layers", () => {
  it.each([
    [[], ["a", "b"], ["a", "b"]],
    [["a", "b", "c"], ["c", "a", "b"], ["a", "b", "c"]],
    [["a", "b", "c"], ["c", "a"], ["a", "c"]],
    [["a", "b"], ["d", "b", "a", "e"], ["a", "b", "d", "e"]],
  ])("layers %j with tabs %j stand as %j", (previous, ids, order) =>
    expect(layerOrder(previous, ids)).toEqual(order),
  );
});

describe("drag limits", () => {
  it.each([
    [260, -500, 180],
    [260, 40, 300],
    [260, 900, 480],
  ])("sidebar from %i moved %i is %i", (start, dx, w) => expect(sidebarWidthAfter(start, dx)).toBe(w));

  it.each([
    [320, 1000, 220],
    [320, -1000, 640],
    [320, -30, 350],
  ])("logs panel from %i moved %i is %i", (start, dx, w) => expect(logsWidthAfter(start, dx)).toBe(w));

  it("split pane bounds follow the window", () => {
    expect(splitSizeAfter(400, -1000, "vertical", { width: 900, height: 700 })).toBe(480);
    expect(splitSizeAfter(400, 1000, "vertical", { width: 900, height: 700 })).toBe(200);
    expect(splitSizeAfter(300, -1000, "horizontal", { width: 900, height: 600 })).toBe(340);
    expect(splitSizeAfter(300, -1000, "vertical", { width: 500, height: 600 })).toBe(300);
  });
});
