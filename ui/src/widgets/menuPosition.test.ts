import { expect, it } from "vitest";
import { menuPosition } from "./menuPosition";

it("a menu near the right or bottom edge opens the other way", () => {
  const inner = { width: 1000, height: 800 };
  expect(menuPosition(900, 100, 5, inner)).toEqual({ left: 700, top: 100 });
  expect(menuPosition(100, 700, 5, inner)).toEqual({ left: 100, top: 540 });
  expect(menuPosition(100, 100, 5, inner)).toEqual({ left: 100, top: 100 });
});
