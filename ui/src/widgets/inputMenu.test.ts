import { describe, expect, it, vi } from "vitest";
import { inputMenuState, pasteInto } from "./inputMenu";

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
