import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeClipboard } from "../testing/clipboard";
import EditorContextMenu from "./EditorContextMenu";
import { useMount } from "../testing/mount";

const clipboard = vi.hoisted(() => ({ text: "" }));
vi.mock("../ipc", () => ({ readText: async () => clipboard.text }));

const written = useFakeClipboard();

const dom = useMount();
let view: EditorView;
beforeEach(() => {
  view = new EditorView({ state: EditorState.create({ doc: "SELECT 1" }), parent: document.body });
});
afterEach(() => {
  view.destroy();
});

function open() {
  const onClose = vi.fn();
  dom.render(<EditorContextMenu at={{ x: 10, y: 10, view }} onClose={onClose} />);
  const item = (label: string) => [...dom.host.querySelectorAll("[role=menuitem]")].find((b) => b.textContent === label) as HTMLElement;
  return { onClose, item };
}

describe("editor context menu", () => {
  it("greys out Cut and Copy without a selection", () => {
    const { item } = open();
    expect(item("Cut").getAttribute("aria-disabled")).toBe("true");
    expect(item("Copy").getAttribute("aria-disabled")).toBe("true");
    expect(item("Paste").getAttribute("aria-disabled")).toBeNull();
  });

  it("Select All selects the whole text", () => {
    const { item, onClose } = open();
    act(() => item("Select All").click());
    expect(view.state.selection.main).toMatchObject({ from: 0, to: 8 });
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ["an empty clipboard changes nothing", "", "SELECT 1"],
    ["text replaces the selection", "42", "SELECT 42"],
  ])("Paste: %s", async (_n, text, want) => {
    clipboard.text = text;
    view.dispatch({ selection: { anchor: 7, head: 8 } });
    const { item } = open();
    await act(async () => item("Paste").click());
    await vi.waitFor(() => expect(view.state.doc.toString()).toBe(want));
    if (text) expect(view.state.selection.main.head).toBe(7 + text.length);
  });

  it.each([
    ["a written clipboard removes the selection", false, ["SELECT "], "SELECT "],
    ["a refused clipboard keeps the text", true, [], "SELECT 1"],
  ])("Cut: %s", async (_n, refuse, writes, want) => {
    written.refuse = refuse;
    view.dispatch({ selection: { anchor: 7, head: 8 } });
    const { item } = open();
    await act(async () => item("Cut").click());
    await act(async () => {});
    expect(written.writes).toEqual(writes.length ? ["1"] : []);
    expect(view.state.doc.toString()).toBe(want);
  });
});
