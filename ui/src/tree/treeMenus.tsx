// The structure tree's context menus.
import { CodeXml, Copy, Eraser, FilePlus2, PenLine, Pin, PinOff, RefreshCw, TableProperties, Trash2, Unplug } from "lucide-react";
import type { MenuEntry } from "../widgets/ContextMenu";
import {
  copyTableTemplate,
  dropDatabaseTemplate,
  dropTableTemplate,
  hasSqlTemplates,
  newTableTemplate,
  selectTemplate,
  truncateTemplate,
} from "./templates";

const icon = (I: typeof Pin) => <I size={12} />;

export function headerMenu(open: boolean, disconnect: () => void, remove: () => void): MenuEntry[] {
  return [
    ...(open ? [{ label: "Disconnect", icon: icon(Unplug), action: disconnect }] : []),
    { label: "Delete Connection", icon: icon(Trash2), danger: true, action: remove },
  ];
}

export function databaseMenu(
  dbType: string,
  database: string,
  query: (text: string) => void,
  refresh: () => void,
): MenuEntry[] {
  const entries: MenuEntry[] = [
    { label: "New Query", icon: icon(CodeXml), action: () => query("") },
    { label: "Refresh Tables", icon: icon(RefreshCw), action: refresh },
  ];
  if (!hasSqlTemplates(dbType)) return entries;
  entries.push(
    { separator: true },
    { label: "Create Table", icon: icon(FilePlus2), action: () => query(newTableTemplate(dbType)) },
  );
  const drop = dropDatabaseTemplate(dbType, database);
  if (drop !== null) entries.push({ label: "Drop Database", icon: icon(Trash2), danger: true, action: () => query(drop) });
  return entries;
}

export interface TableMenuActions {
  view: () => void;
  query: (text: string) => void;
  copyName: () => void;
  togglePin: () => void;
  edit: () => void;
}

export function tableMenu(dbType: string, table: string, pinned: boolean, a: TableMenuActions): MenuEntry[] {
  const sql = hasSqlTemplates(dbType);
  return [
    { label: "View Data", icon: icon(TableProperties), action: a.view },
    ...(sql ? [{ label: "Select 100 rows", icon: icon(CodeXml), action: () => a.query(selectTemplate(dbType, table)) }] : []),
    { label: "Copy Name", icon: icon(Copy), action: a.copyName },
    { separator: true },
    pinned
      ? { label: "Unpin Table", icon: icon(PinOff), action: a.togglePin }
      : { label: "Pin Table", icon: icon(Pin), action: a.togglePin },
    ...(sql
      ? [
          { label: "Edit Table", icon: icon(PenLine), action: a.edit },
          { label: "Create Table", icon: icon(FilePlus2), action: () => a.query(copyTableTemplate(dbType, table)) },
          { label: "Truncate Table", icon: icon(Eraser), danger: true, action: () => a.query(truncateTemplate(dbType, table)) },
          { label: "Drop Table", icon: icon(Trash2), danger: true, action: () => a.query(dropTableTemplate(dbType, table)) },
        ]
      : []),
  ];
}
