import { Clipboard, Copy, Scissors } from "lucide-react";
import { readText } from "../ipc";
import ContextMenu from "./ContextMenu";
import { inputMenuState, pasteInto, type EditableField } from "./inputMenu";

interface Props {
  x: number;
  y: number;
  element: EditableField;
  onClose: () => void;
}

export default function InputContextMenu({ x, y, element, onClose }: Props) {
  const s = inputMenuState(element);
  return (
    <ContextMenu
      x={x}
      y={y}
      onClose={onClose}
      testId="input-menu"
      entries={[
        {
          label: "Cut",
          icon: <Scissors size={12} />,
          disabled: s.cutDisabled,
          action: () => {
            element.focus();
            document.execCommand("cut");
          },
        },
        {
          label: "Copy",
          icon: <Copy size={12} />,
          disabled: s.copyDisabled,
          action: () => {
            element.focus();
            document.execCommand("copy");
          },
        },
        {
          label: "Paste",
          icon: <Clipboard size={12} />,
          disabled: s.pasteDisabled,
          action: () => {
            // A failing read leaves the field as it was.
            readText().then(
              (text) => pasteInto(element, text ?? ""),
              () => {},
            );
          },
        },
        { separator: true },
        {
          label: "Select All",
          action: () => {
            element.focus();
            element.select();
          },
        },
      ]}
    />
  );
}
