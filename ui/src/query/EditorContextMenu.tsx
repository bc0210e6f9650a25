import type { EditorView } from "@codemirror/view";
import { Clipboard, Copy, Scissors, TextSelect } from "lucide-react";
import { readText } from "../ipc";
import ContextMenu from "../widgets/ContextMenu";
import { copyText } from "../ipc/clipboard";

export interface EditorMenuAt {
  x: number;
  y: number;
  view: EditorView;
}

// Cut, Copy, Paste and Select All for the three query editors.
export default function EditorContextMenu({ at, onClose }: { at: EditorMenuAt; onClose: () => void }) {
  const { view } = at;
  const sel = view.state.selection.main;
  const selected = view.state.sliceDoc(sel.from, sel.to);
  return (
    <ContextMenu
      x={at.x}
      y={at.y}
      onClose={onClose}
      testId="editor-context-menu"
      entries={[
        {
          label: "Cut",
          icon: <Scissors size={12} />,
          disabled: sel.empty,
          // The text goes only once it is on the clipboard, and only while
          // it is still what was selected.
          action: () =>
            copyText(selected).then(
              () => {
                if (view.state.sliceDoc(sel.from, sel.to) !== selected) return;
                view.dispatch({ changes: { from: sel.from, to: sel.to, insert: "" } });
                view.focus();
              },
              () => undefined,
            ),
        },
        { label: "Copy", icon: <Copy size={12} />, disabled: sel.empty, action: () => copyText(selected).catch(() => undefined) },
        {
          label: "Paste",
          icon: <Clipboard size={12} />,
          action: () => {
            void readText()
              .then((text) => {
                if (!text) return;
                const s = view.state.selection.main;
                view.dispatch({
                  changes: { from: s.from, to: s.to, insert: text },
                  selection: { anchor: s.from + text.length },
                });
                view.focus();
              })
              .catch(() => undefined);
          },
        },
        { separator: true },
        {
          label: "Select All",
          icon: <TextSelect size={12} />,
          action: () => {
            view.dispatch({ selection: { anchor: 0, head: view.state.doc.length } });
            view.focus();
          },
        },
      ]}
    />
  );
}
