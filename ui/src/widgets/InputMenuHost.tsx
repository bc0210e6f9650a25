import { useCallback, useEffect, useState } from "react";
import InputContextMenu from "./InputContextMenu";
import { isEditableField, type EditableField } from "./inputMenu";

// Mounted once for the page. The web view's own menu never opens; the page's
// menus open from their own handlers, and inputs get the input menu.
export default function InputMenuHost() {
  const [menu, setMenu] = useState<{ x: number; y: number; element: EditableField } | null>(null);
  useEffect(() => {
    const onDocument = (e: MouseEvent) => e.preventDefault();
    const onWindow = (e: MouseEvent) => {
      const t = e.target;
      if (!isEditableField(t) || t.closest(".cm-editor")) return;
      e.preventDefault();
      setMenu({ x: e.clientX, y: e.clientY, element: t });
    };
    document.addEventListener("contextmenu", onDocument);
    window.addEventListener("contextmenu", onWindow);
    return () => {
      document.removeEventListener("contextmenu", onDocument);
      window.removeEventListener("contextmenu", onWindow);
    };
  }, []);
  const close = useCallback(() => setMenu(null), []);
  return menu && <InputContextMenu {...menu} onClose={close} />;
}
