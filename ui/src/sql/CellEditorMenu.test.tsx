import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import CellEditorMenu, { type CellEditorMenuProps } from "./CellEditorMenu";
import { useMount } from "../testing/mount";

const view = useMount();
afterEach(() => {
});

function open(over: Partial<CellEditorMenuProps> = {}) {
  const props: CellEditorMenuProps = {
    x: 10,
    y: 10,
    onClose: vi.fn(),
    onCopy: vi.fn(),
    onCut: vi.fn(),
    onPaste: vi.fn(),
    onSetNull: vi.fn(),
    ...over,
  };
  view.render(<CellEditorMenu {...props} />);
  const items = () => [...view.host.querySelectorAll<HTMLElement>("[role=menuitem]")];
  const item = (label: string) => items().find((b) => b.textContent === label)!;
  return { props, items, item };
}

describe("cell editor menu", () => {
  it.each([
    ["the plain menu", {}, ["Copy", "Cut", "Paste", "Set NULL"]],
    ["a default without its action", { hasDefault: true }, ["Copy", "Cut", "Paste", "Set NULL"]],
    ["a default and UUIDs", { hasDefault: true, onSetDefault: () => {}, onGenerateUuid: () => {} }, ["Copy", "Cut", "Paste", "Set NULL", "Set Default", "UUID"]],
  ])("%s lists its items in order", (_n, over, want) => {
    const { items } = open(over);
    expect(items().map((b) => b.textContent)).toEqual(want);
  });

  it("runs an item, then closes; a press on an item keeps the input's focus", () => {
    const { props, item } = open();
    const press = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    item("Set NULL").dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect(props.onClose).not.toHaveBeenCalled();
    act(() => item("Set NULL").click());
    expect(props.onSetNull).toHaveBeenCalledTimes(1);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("opens the UUID submenu on hover with its tooltips and versions", () => {
    const onGenerateUuid = vi.fn();
    const { props, item } = open({ onGenerateUuid });
    act(() => {
      item("UUID").parentElement!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
    });
    expect([item("UUID v4").title, item("UUID v7").title]).toEqual(["Random", "Time-ordered, sortable"]);
    act(() => item("UUID v7").click());
    expect(onGenerateUuid).toHaveBeenCalledWith("v7");
    expect(props.onClose).toHaveBeenCalled();
  });

  it.each([
    ["Escape", () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
    ["a press outside", () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))],
  ])("%s closes it", (_n, fire) => {
    const { props } = open();
    act(fire);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});
