import { useContext } from "react";
import { isDark } from "../store/settings";
import { SettingsContext } from "../store/SettingsContext";
import type { Tab } from "../model/types";
import { viewOptionsOf } from "../store/appStore";
import { useAppState, useStore } from "../store/useAppStore";
import TableView from "./TableView";

// The body of a "table" tab: the table view bound to the store.
export default function TableTab({ tab }: { tab: Tab }) {
  const store = useStore();
  const activeConnections = useAppState((s) => s.activeConnections);
  const { pageSize, infiniteScroll } = useAppState((s) => viewOptionsOf(s, tab.id));
  const dark = isDark(useContext(SettingsContext));
  return (
    <TableView
      configId={tab.connectionId}
      database={tab.database}
      table={tab.table ?? ""}
      activeConnections={activeConnections}
      addLog={store.addLog}
      data={store.tableData}
      pageSize={pageSize}
      onPageSizeChange={(n) => store.updateViewOptions(tab.id, { pageSize: n })}
      infiniteScroll={infiniteScroll}
      onInfiniteScrollChange={(on) => store.updateViewOptions(tab.id, { infiniteScroll: on })}
      isDark={dark}
    />
  );
}
