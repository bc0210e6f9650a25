import { beforeEach, describe, expect, it } from "vitest";
import {
  applySettings,
  changeSetting,
  dialogSettings,
  isDark,
  loadSettings,
  readSettings,
  rowLimitOf,
} from "./settings";

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.style.fontSize = "";
});

describe("reading", () => {
  it.each([
    [null, {}],
    ["", {}],
    ["not json", {}],
    ["null", {}],
    ["[1,2]", {}],
    ["42", {}],
    ['"text"', {}],
    ['{"theme":"ocean","fontSize":"xl"}', { theme: "ocean", fontSize: "xl" }],
    ['{"theme":"purple","fontSize":"huge","queryRowLimit":7}', { theme: "purple", fontSize: "huge", queryRowLimit: 7 }],
  ])("%j reads as %j", (text, expected) => {
    expect(readSettings(text)).toEqual(expected);
  });
});

describe("applying", () => {
  it("first start: charcoal, 14px, and {} stored", () => {
    applySettings(loadSettings());
    expect(document.documentElement.getAttribute("data-theme")).toBe("charcoal");
    expect(document.documentElement.style.fontSize).toBe("14px");
    expect(localStorage.getItem("dovra-settings")).toBe("{}");
  });

  it("unreadable stored text is replaced by {}", () => {
    localStorage.setItem("dovra-settings", "{oops");
    applySettings(loadSettings());
    expect(localStorage.getItem("dovra-settings")).toBe("{}");
  });

  it.each([
    ["sm", "12px"],
    ["md", "14px"],
    ["lg", "16px"],
    ["xl", "18px"],
    ["xxl", "14px"],
  ])("font size %s gives %s", (fontSize, px) => {
    applySettings({ fontSize });
    expect(document.documentElement.style.fontSize).toBe(px);
  });

  it("an unknown theme is still set as the attribute and is not dark", () => {
    applySettings({ theme: "purple" });
    expect(document.documentElement.getAttribute("data-theme")).toBe("purple");
    expect(isDark({ theme: "purple" })).toBe(false);
  });

  it.each([
    [{}, true],
    [{ theme: "nord" }, true],
    [{ theme: "light" }, false],
    [{ theme: "sepia" }, false],
  ])("dark flag of %j is %s", (s, dark) => {
    expect(isDark(s)).toBe(dark);
  });
});

describe("the dialog's changes", () => {
  it("fills in theme and font size for the dialog, keeps the limit only when set", () => {
    expect(dialogSettings({})).toEqual({ theme: "charcoal", fontSize: "md" });
    expect(dialogSettings({ queryRowLimit: 0 })).toEqual({ theme: "charcoal", fontSize: "md", queryRowLimit: 0 });
    expect(rowLimitOf({})).toBe(1000);
  });

  it("choosing Large at first start stores theme and size but no limit", () => {
    const next = changeSetting(dialogSettings({}), "fontSize", "lg");
    expect(JSON.stringify(next)).toBe('{"theme":"charcoal","fontSize":"lg"}');
  });

  it("choosing Off stores a limit of 0 and drops unknown keys", () => {
    const stored = { theme: "ocean", other: 1 } as never;
    const next = changeSetting(dialogSettings(stored), "queryRowLimit", 0);
    expect(next).toEqual({ theme: "ocean", fontSize: "md", queryRowLimit: 0 });
  });
});
