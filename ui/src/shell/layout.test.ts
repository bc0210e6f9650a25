import { describe, expect, it, vi } from "vitest";
import { layerOrder, logsWidthAfter, menuPosition, sidebarWidthAfter, splitSizeAfter } from "./layout";
import { inputMenuState, pasteInto } from "./inputMenu";
import { errorBadge, filterLogs, formatDuration, formatLogTime, oneLine } from "../logs/logFormat";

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

  it("a menu near the right or bottom edge opens the other way", () => {
    const inner = { width: 1000, height: 800 };
    expect(menuPosition(900, 100, 5, inner)).toEqual({ left: 700, top: 100 });
    expect(menuPosition(100, 700, 5, inner)).toEqual({ left: 100, top: 540 });
    expect(menuPosition(100, 100, 5, inner)).toEqual({ left: 100, top: 100 });
  });
});

describe("the input menu", () => {
  function field(type = "text", value = "hello world", sel: [number, number] = [0, 0], readOnly = false) {
    const el = document.createElement("input");
    el.type = type;
    el.value = value;
    el.readOnly = readOnly;
    document.body.appendChild(el);
    el.setSelectionRange(sel[0], sel[1]);
    return el;
  }

  it.each([
    ["no selection", field(), { cutDisabled: true, copyDisabled: true, pasteDisabled: false }],
    ["a selection", field("text", "abc", [0, 2]), { cutDisabled: false, copyDisabled: false, pasteDisabled: false }],
    ["a password", field("password", "abc", [0, 2]), { cutDisabled: true, copyDisabled: true, pasteDisabled: false }],
    ["read-only", field("text", "abc", [0, 2], true), { cutDisabled: true, copyDisabled: false, pasteDisabled: true }],
  ])("with %s", (_, el, expected) => expect(inputMenuState(el)).toEqual(expected));

  it("paste replaces the selection, reports an input event and puts the caret after it", () => {
    const el = field("text", "hello world", [6, 11]);
    const seen = vi.fn();
    el.addEventListener("input", () => seen(el.value));
    expect(pasteInto(el, "there")).toBe(11);
    expect(seen).toHaveBeenCalledWith("hello there");
    expect(pasteInto(el, "")).toBeNull();
    expect(el.value).toBe("hello there");
  });
});

describe("log formatting", () => {
  it.each([
    [undefined, null],
    [999, "999ms"],
    [1000, "1.00s"],
    [1234, "1.23s"],
  ])("duration %s is %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it("shows a statement on one line, the time on the 24-hour clock, and 9+ errors", () => {
    expect(oneLine("  select *\n  from\tt \n")).toBe("select * from t");
    expect(formatLogTime(new Date(2026, 0, 1, 15, 4, 5))).toBe("15:04:05");
    expect(formatLogTime(new Date(2026, 0, 1, 0, 5, 3))).toBe("00:05:03");
    expect(errorBadge(9)).toBe("9");
    expect(errorBadge(10)).toBe("9+");
    const logs = [{ status: "success" }, { status: "error" }] as never[];
    expect(filterLogs(logs, "error")).toEqual([{ status: "error" }]);
    expect(filterLogs(logs, "all")).toBe(logs);
  });
});
