import { useEffect, useRef, useState } from "react";
import { v4 as uuidv4, v7 as uuidv7 } from "uuid";
import { readText } from "../ipc";
import { copyText } from "../ipc/clipboard";
import CellEditorMenu from "../sql/CellEditorMenu";
import type { EditValue } from "./gridEditing";

interface Props {
  value: EditValue;
  // The column's default expression, when it has one.
  defaultText: string | null;
  onChange: (value: EditValue, isDefault?: boolean) => void;
  onCommit: () => void;
  onCancel: () => void;
}

// The input laid over the cell being edited, with its right-click menu.
export default function CellEditor({ value, defaultText, onChange, onCommit, onCancel }: Props) {
  const input = useRef<HTMLInputElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const closed = useRef(false);

  useEffect(() => {
    closed.current = false;
    input.current?.focus();
    input.current?.select();
    // An answer that arrives after the editor went (a slow paste) changes
    // nothing.
    return () => {
      closed.current = true;
    };
  }, []);

  const refocus = () => input.current?.focus();
  const set = (v: EditValue, isDefault?: boolean) => {
    onChange(v, isDefault);
    refocus();
  };
  const finish = (commit: boolean) => {
    if (closed.current) return;
    closed.current = true;
    if (commit) onCommit();
    else onCancel();
  };

  return (
    <>
      <input
        ref={input}
        data-testid="cell-editor"
        className="h-full w-full select-text border border-highlight bg-bg px-1.5 font-mono text-xs text-text-primary outline-none"
        value={value ?? ""}
        placeholder={value === null ? "NULL" : undefined}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          // Enter that ends an input-method composition picks the text, it
          // does not end the edit.
          if (e.nativeEvent.isComposing) return;
          if (e.key === "Enter") {
            e.preventDefault();
            finish(true);
          } else if (e.key === "Escape") {
            e.preventDefault();
            finish(false);
          }
        }}
        onBlur={() => {
          if (!menu) finish(true);
        }}
        onMouseDown={(e) => e.stopPropagation()}
        onDoubleClick={(e) => e.stopPropagation()}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      />
      {menu && (
        <div
          onMouseDown={(e) => e.stopPropagation()}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onContextMenu={(e) => e.stopPropagation()}
        >
          <CellEditorMenu
            x={menu.x}
            y={menu.y}
            onClose={() => {
              setMenu(null);
              refocus();
            }}
            onCopy={() => copyText(value ?? "").catch(() => undefined)}
            // The text goes only once it is on the clipboard, and only while
            // this editor is still open.
            onCut={() =>
              copyText(value ?? "").then(
                () => !closed.current && set(""),
                () => !closed.current && refocus(),
              )
            }
            onPaste={() => {
              readText()
                .then((text) => !closed.current && set(text ?? ""))
                .catch(() => !closed.current && refocus());
            }}
            onSetNull={() => set(null)}
            hasDefault={defaultText !== null}
            onSetDefault={() => set(defaultText, true)}
            onGenerateUuid={(v) => set(v === "v7" ? uuidv7() : uuidv4())}
          />
        </div>
      )}
    </>
  );
}
