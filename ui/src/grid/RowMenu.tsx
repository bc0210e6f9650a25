import type { ReactNode } from "react";
import { Braces, FileSpreadsheet, ListChecks, SquareDashed } from "lucide-react";
import { rowMenuPosition, ROW_MENU_SIZE } from "./gridModel";
import MenuPanel from "../widgets/MenuPanel";
import { menuCaption, menuItem, menuSeparator } from "../widgets/menuParts";

interface Props {
  x: number;
  y: number;
  selectedCount: number;
  rowCount: number;
  onExport: (kind: "csv" | "json", all: boolean) => void;
  onSelectAll: () => void;
  onDeselectAll: () => void;
  onClose: () => void;
}

// The results grid's right-click menu: exports and whole-result selection.
export default function RowMenu({ x, y, selectedCount, rowCount, onExport, onSelectAll, onDeselectAll, onClose }: Props) {
  const { left, top } = rowMenuPosition(x, y, { width: window.innerWidth, height: window.innerHeight });
  const item = (label: string, icon: ReactNode, action: () => void) => menuItem(label, icon, action, onClose);
  const caption = menuCaption;
  const separator = menuSeparator();

  return (
    <MenuPanel testId="row-menu" left={left} top={top} minWidth={ROW_MENU_SIZE} onClose={onClose}>
      {selectedCount > 0 && (
        <>
          {caption(`${selectedCount} row${selectedCount > 1 ? "s" : ""} selected`)}
          {item("Export selected as CSV", <FileSpreadsheet size={12} />, () => onExport("csv", false))}
          {item("Export selected as JSON", <Braces size={12} />, () => onExport("json", false))}
          {separator}
        </>
      )}
      {caption(`All ${rowCount} rows`)}
      {item("Export all as CSV", <FileSpreadsheet size={12} />, () => onExport("csv", true))}
      {item("Export all as JSON", <Braces size={12} />, () => onExport("json", true))}
      {separator}
      {selectedCount < rowCount
        ? item("Select all rows", <ListChecks size={12} />, onSelectAll)
        : item("Deselect all", <SquareDashed size={12} />, onDeselectAll)}
    </MenuPanel>
  );
}
