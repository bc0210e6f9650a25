import { Fragment, type ReactNode } from "react";
import { Check, Copy, Download, X } from "lucide-react";
import MenuPanel from "../widgets/MenuPanel";
import { menuCaption, menuItem, menuSeparator } from "../widgets/menuParts";
import type { ExportFormat } from "./exports";
import { rowMenuPosition, ROW_MENU_SIZE } from "./gridModel";

export type CopyKind = "text" | "csv" | "sql";
export type Scope = "selected" | "all";

interface Props {
  testId: string;
  x: number;
  y: number;
  selectedCount: number;
  totalCount: number;
  // The caption over the exports of every row.
  allCaption: string;
  // How far up the menu moves when it would leave the window at the bottom.
  reach?: number;
  formats: readonly ExportFormat[];
  // Copies of the cell range (shown when there is one) and of the selected
  // rows; a grid without copies leaves them out.
  hasCellSel?: boolean;
  onCopyRange?: (kind: CopyKind) => void;
  onCopyRows?: (kind: CopyKind) => void;
  onExport: (format: ExportFormat, scope: Scope) => void;
  onSelectAll: () => void;
  onDeselectAll: () => void;
  onClose: () => void;
}

const FORMAT_LABELS: Record<ExportFormat, string> = { csv: "CSV", json: "JSON", sql: "SQL Insert", xlsx: "Excel" };

// The menu a right-click on a grid row opens: copies, exports, and selecting
// every row.
export default function RowMenu(p: Props) {
  const { onClose } = p;
  const { left, top } = rowMenuPosition(p.x, p.y, { width: window.innerWidth, height: window.innerHeight }, p.reach);
  const item = (label: string, icon: ReactNode, action: () => void) => menuItem(label, icon, action, onClose);
  const separator = menuSeparator();
  const copy = <Copy size={12} />;
  const download = <Download size={12} />;
  const withSql = p.formats.includes("sql");
  const copies = (run: (kind: CopyKind) => void) => (
    <>
      {item("Copy", copy, () => run("text"))}
      {item("Copy as CSV", copy, () => run("csv"))}
      {withSql && item("Copy as Insert SQL", copy, () => run("sql"))}
    </>
  );
  const exportsFor = (scope: Scope) => p.formats.map((f) => (
      <Fragment key={f}>{item(`Export ${scope} as ${FORMAT_LABELS[f]}`, download, () => p.onExport(f, scope))}</Fragment>
    ));
  const n = p.selectedCount;
  return (
    <MenuPanel testId={p.testId} left={left} top={top} minWidth={ROW_MENU_SIZE} onClose={onClose}>
      {p.hasCellSel && p.onCopyRange && (
        <>
          {copies(p.onCopyRange)}
          {separator}
        </>
      )}
      {n > 0 && (
        <>
          {menuCaption(`${n} row${n > 1 ? "s" : ""} selected`)}
          {p.onCopyRows && (
            <>
              {copies(p.onCopyRows)}
              {separator}
            </>
          )}
          {exportsFor("selected")}
          {separator}
        </>
      )}
      {menuCaption(p.allCaption)}
      {exportsFor("all")}
      {separator}
      {n < p.totalCount
        ? item("Select all rows", <Check size={12} />, p.onSelectAll)
        : item("Deselect all", <X size={12} />, p.onDeselectAll)}
    </MenuPanel>
  );
}
