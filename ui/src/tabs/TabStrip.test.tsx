import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Tab } from "../model/types";
import TabStrip, { type TabStripProps } from "./TabStrip";
import { useMount } from "../testing/mount";

const view = useMount();


beforeEach(() => {
});
const tab = (id: string, extra: Partial<Tab> = {}): Tab => ({
  id, title: id, type: "query", connectionId: "a", database: "main", ...extra,
});

function renderStrip(over: Partial<TabStripProps> = {}) {
  const props: TabStripProps = {
    tabs: [tab("t1"), tab("t2", { type: "table", table: "t2", preview: true }), tab("t3")],
    activeTabId: "t1",
    splitTabId: null,
    canOpenQuery: true,
    onSelect: vi.fn(), onClose: vi.fn(), onCloseOthers: vi.fn(), onReorder: vi.fn(), onPromote: vi.fn(),
    onLocate: vi.fn(), onNewQuery: vi.fn(), onOpenInSplit: vi.fn(),
    ...over,
  };
  act(() => view.root.render(<TabStrip {...props} />));
  return props;
}

const tabEl = (id: string) => view.host.querySelector(`[data-tab-id="${id}"]`)!;
const mouse = (el: Element | Document, type: string, init: MouseEventInit = {}) =>
  act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init })));
const menuItems = () =>
  [...view.host.querySelectorAll("[role=menuitem]")].map((b) => [b.textContent, b.getAttribute("aria-disabled") === "true"]);

describe("the tab strip", () => {
  it("selects on a release within 4 px, and not after a drag back to the start", () => {
    const p = renderStrip();
    mouse(tabEl("t3"), "mousedown", { button: 0, clientX: 100 });
    mouse(document, "mousemove", { clientX: 103 });
    mouse(document, "mouseup", { button: 0, clientX: 103 });
    expect(p.onSelect).toHaveBeenCalledWith("t3");
    (p.onSelect as ReturnType<typeof vi.fn>).mockClear();
    mouse(tabEl("t3"), "mousedown", { button: 0, clientX: 100 });
    mouse(document, "mousemove", { clientX: 105 });
    mouse(document, "mousemove", { clientX: 100 });
    mouse(document, "mouseup", { button: 0, clientX: 100 });
    expect(p.onSelect).not.toHaveBeenCalled();
  });

  it("closes on a middle click and promotes on a double click; preview captions are italic", () => {
    const p = renderStrip();
    mouse(tabEl("t2"), "mousedown", { button: 1 });
    mouse(tabEl("t2"), "mouseup", { button: 1 });
    expect(p.onClose).toHaveBeenCalledWith("t2");
    expect(p.onSelect).not.toHaveBeenCalled();
    mouse(tabEl("t2"), "dblclick");
    expect(p.onPromote).toHaveBeenCalledWith("t2");
    expect(tabEl("t2").querySelector(".italic")!.textContent).toBe("t2");
    expect(tabEl("t2").getAttribute("title")).toBe("Preview tab \u2014 double-click to keep open");
  });

  it.each([
    ["an inactive tab", "t3", null, [["Close", false], ["Close Other Tabs", false], ["Open in Split View", false]]],
    ["the active tab", "t1", null, [["Close", false], ["Close Other Tabs", false], ["Already Open (Active Tab)", true]]],
    ["the split tab", "t3", "t3", [["Close", false], ["Close Other Tabs", false], ["Already in Split View", true]]],
  ])("offers the right menu on %s", (_, id, split, items) => {
    renderStrip({ splitTabId: split });
    mouse(tabEl(id), "contextmenu", { button: 2 });
    expect(menuItems()).toEqual(items);
  });

  it("the only tab's menu has no Close Other Tabs; the strip is absent with no tab and no query", () => {
    renderStrip({ tabs: [tab("t1")] });
    mouse(tabEl("t1"), "contextmenu", { button: 2 });
    expect(menuItems()).toEqual([["Close", false], ["Already Open (Active Tab)", true]]);
    renderStrip({ tabs: [], canOpenQuery: false });
    expect(view.host.querySelector('[data-testid="tab-strip"]')).toBeNull();
  });
});
