import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import PagingBar from "./PagingBar";
import { useMount } from "../testing/mount";

const view = useMount();
afterEach(() => {
});

function bar(props: Partial<Parameters<typeof PagingBar>[0]> = {}) {
  const onRun = vi.fn();
  act(() =>
    view.root.render(<PagingBar showAll={false} offset={0} pageSize={500} rowsShown={500} running={false} onRun={onRun} {...props} />),
  );
  const button = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === label)!;
  return { onRun, button };
}

describe("paging bar", () => {
  it.each<[string, Partial<Parameters<typeof PagingBar>[0]>, string, object | null]>([
    ["Next on a full first page", {}, "Next →", { offset: 500, limit: 500 }],
    ["Prev at offset 0 is disabled", {}, "← Prev", null],
    ["Prev from 500", { offset: 500 }, "← Prev", { offset: 0, limit: 500 }],
    ["Next on a short page is disabled", { rowsShown: 12 }, "Next →", null],
    ["a page size", {}, "100", { offset: 0, limit: 100 }],
    ["Show all keeps the page size", {}, "Show all data", { showAll: true, limit: 500 }],
    ["nothing while running", { running: true }, "Next →", null],
    ["Apply Safety Limit", { showAll: true, offset: 0 }, "Apply Safety Limit", { offset: 0, limit: 500 }],
  ])("%s", (_n, props, label, want) => {
    const { onRun, button } = bar(props);
    act(() => button(label).click());
    if (want) expect(onRun).toHaveBeenCalledWith(want);
    else expect(onRun).not.toHaveBeenCalled();
  });

  it("writes the range and the show-all note", () => {
    bar({ offset: 1000, pageSize: 1000, rowsShown: 1000 });
    expect(view.host.textContent).toContain(`Rows ${(1001).toLocaleString()}–${(2000).toLocaleString()} · query has no LIMIT`);
    bar({ showAll: true, rowsShown: 1234 });
    expect(view.host.textContent).toContain(`Showing all ${(1234).toLocaleString()} rows — safety limit bypassed`);
  });
});
