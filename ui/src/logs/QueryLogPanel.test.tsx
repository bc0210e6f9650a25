import { describe, expect, it } from "vitest";
import { mouse, useMount } from "../testing/mount";
import LogsButton from "./LogsButton";
import QueryLogPanel from "./QueryLogPanel";

const view = useMount();

describe("the query log panel and the Logs button", () => {
  const entry = (status: "success" | "error", i: number) => ({
    id: String(i), timestamp: new Date(2026, 0, 1, 9, 8, 7), sql: `select\n ${i}`, connectionName: "c",
    database: "d", status, rowsAffected: 1234, executionTimeMs: 1000, error: status === "error" ? "bad" : undefined,
  });

  it("says why the list is empty", () => {
    view.render(<QueryLogPanel logs={[]} onClose={() => {}} onClear={() => {}} />);
    expect(view.host.textContent).toContain("No queries yet");
    expect((view.host.querySelector('[title="Clear logs"]') as HTMLButtonElement).disabled).toBe(true);
    view.render(<QueryLogPanel logs={[entry("success", 1)]} onClose={() => {}} onClear={() => {}} />);
    const errorFilter = [...view.host.querySelectorAll("button")].find((b) => b.textContent === "Error")!;
    mouse(errorFilter, "click");
    expect(view.host.textContent).toContain("No matching logs");
  });

  it("shows one line, the time, duration and grouped rows for a success only", () => {
    view.render(<QueryLogPanel logs={[entry("error", 2), entry("success", 1)]} onClose={() => {}} onClear={() => {}} />);
    const [err, ok] = [...view.host.querySelectorAll('[data-testid="log-entry"]')];
    expect(ok.textContent).toContain("select 1");
    expect(ok.textContent).toContain("09:08:07");
    expect(ok.textContent).toContain("1.00s");
    expect(ok.textContent).toContain("1,234 rows");
    expect(err.textContent).not.toContain("rows");
    expect(view.host.textContent).toContain("1 err");
  });

  it.each([
    [0, null],
    [3, "3"],
    [10, "9+"],
  ])("with %i errors the badge reads %s", (n, badge) => {
    view.render(<LogsButton open={false} errors={n} onToggle={() => {}} />);
    const b = view.host.querySelector('[data-testid="logs-button"] span');
    expect(b ? b.textContent : null).toBe(badge);
  });
});
