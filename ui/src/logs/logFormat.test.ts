import { describe, expect, it } from "vitest";
import { errorBadge, filterLogs, formatDuration, formatLogTime, oneLine } from "./logFormat";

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
