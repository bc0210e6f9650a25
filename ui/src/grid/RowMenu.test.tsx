import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import RowMenu from "./RowMenu";
import { useMount } from "../testing/mount";

const view = useMount();
afterEach(() => {
});

const noop = () => undefined;
function open(p: { selectedCount: number; totalCount: number; hasCellSel: boolean; hideSql: boolean }, onExport = vi.fn()) {
  act(() =>
    view.root.render(
      <RowMenu
        testId="table-row-menu"
        x={10}
        y={10}
        selectedCount={p.selectedCount}
        totalCount={p.totalCount}
        allCaption={`All ${p.totalCount} rows (this page)`}
        formats={p.hideSql ? ["csv", "json", "xlsx"] : ["csv", "json", "sql", "xlsx"]}
        hasCellSel={p.hasCellSel}
        onCopyRange={noop}
        onCopyRows={noop}
        onExport={onExport}
        onSelectAll={noop}
        onDeselectAll={noop}
        onClose={noop}
      />,
    ),
  );
  return [...view.host.querySelectorAll("[data-testid=table-row-menu] > *")].map((el) =>
    el.tagName === "BUTTON" ? el.textContent : el.textContent === "" ? "—" : `[${el.textContent}]`,
  );
}

describe("the row menu", () => {
  it("offers range copies, selected rows and all rows, with SQL outside document mode", () => {
    expect(open({ selectedCount: 2, totalCount: 5, hasCellSel: true, hideSql: false })).toEqual([
      "Copy",
      "Copy as CSV",
      "Copy as Insert SQL",
      "—",
      "[2 rows selected]",
      "Copy",
      "Copy as CSV",
      "Copy as Insert SQL",
      "—",
      "Export selected as CSV",
      "Export selected as JSON",
      "Export selected as SQL Insert",
      "Export selected as Excel",
      "—",
      "[All 5 rows (this page)]",
      "Export all as CSV",
      "Export all as JSON",
      "Export all as SQL Insert",
      "Export all as Excel",
      "—",
      "Select all rows",
    ]);
  });

  it("has no SQL item in document mode, and says rows also for one", () => {
    const items = open({ selectedCount: 1, totalCount: 1, hasCellSel: false, hideSql: true });
    expect(items.filter((i) => i?.includes("SQL"))).toEqual([]);
    expect(items).toContain("[1 row selected]");
    expect(items).toContain("[All 1 rows (this page)]");
    expect(items.at(-1)).toBe("Deselect all");
  });

  it("exports in the format and scope of the item", () => {
    const onExport = vi.fn();
    open({ selectedCount: 1, totalCount: 3, hasCellSel: false, hideSql: false }, onExport);
    const item = (label: string) => [...view.host.querySelectorAll("button")].find((b) => b.textContent === label)!;
    act(() => item("Export all as Excel").click());
    act(() => item("Export selected as SQL Insert").click());
    expect(onExport.mock.calls).toEqual([
      ["xlsx", "all"],
      ["sql", "selected"],
    ]);
  });
});
