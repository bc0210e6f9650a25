import type { ReactNode } from "react";
import { Check, Copy, Download, X } from "lucide-react";
import type { ExportFormat } from "./exports";
import { menuAt } from "./tableLogic";
import MenuPanel from "../widgets/MenuPanel";
import { menuCaption, menuItem, menuSeparator } from "../widgets/menuParts";

interface Props {
  x: number;
  y: number;
  selectedCount: number;
  totalCount: number;
  hasCellSel: boolean;
  hideSql: boolean;
  onCopy: () => void;
  onCopyCSV: () => void;
  onCopyInsertSQL: () => void;
  onCopyRows: () => void;
  onCopyRowsCSV: () => void;
  onCopyRowsInsertSQL: () => void;
  onExport: (format: ExportFormat, scope: "selected" | "all") => void;
  onSelectAll: () => void;
  onDeselectAll: () => void;
  onClose: () => void;
}

const MENU_WIDTH = 220;
const MENU_HEIGHT = 240;

// The menu a right-click on a grid row opens: copies of the cell range and
// of the selected rows, exports, and selecting every row.
export default function TableRowMenu(p: Props) {
  const { onClose } = p;

  const { left, top } = menuAt(p.x, p.y, MENU_WIDTH, MENU_HEIGHT, { width: window.innerWidth, height: window.innerHeight });
  const item = (label: string, icon: ReactNode, action: () => void) => menuItem(label, icon, action, onClose);
  const caption = menuCaption;
  const separator = menuSeparator();
  const copy = <Copy size={12} />;
  const download = <Download size={12} />;
  const exportsFor = (scope: "selected" | "all", word: string) => (
    <>
      {item(`Export ${word} as CSV`, download, () => p.onExport("csv", scope))}
      {item(`Export ${word} as JSON`, download, () => p.onExport("json", scope))}
      {!p.hideSql && item(`Export ${word} as SQL Insert`, download, () => p.onExport("sql", scope))}
      {item(`Export ${word} as Excel`, download, () => p.onExport("xlsx", scope))}
    </>
  );
  const n = p.selectedCount;

  return (
    <MenuPanel testId="table-row-menu" left={left} top={top} minWidth={MENU_WIDTH} onClose={onClose}>
      {p.hasCellSel && (
        <>
          {item("Copy", copy, p.onCopy)}
          {item("Copy as CSV", copy, p.onCopyCSV)}
          {!p.hideSql && item("Copy as Insert SQL", copy, p.onCopyInsertSQL)}
          {separator}
        </>
      )}
      {n > 0 && (
        <>
          {caption(`${n} row${n > 1 ? "s" : ""} selected`)}
          {item("Copy", copy, p.onCopyRows)}
          {item("Copy as CSV", copy, p.onCopyRowsCSV)}
          {!p.hideSql && item("Copy as Insert SQL", copy, p.onCopyRowsInsertSQL)}
          {separator}
          {exportsFor("selected", "selected")}
          {separator}
        </>
      )}
      {caption(`All ${p.totalCount} rows (this page)`)}
      {exportsFor("all", "all")}
      {separator}
      {n < p.totalCount
        ? item("Select all rows", <Check size={12} />, p.onSelectAll)
        : item("Deselect all", <X size={12} />, p.onDeselectAll)}
    </MenuPanel>
  );
}
