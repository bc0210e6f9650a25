import { useEffect, useState } from "react";
import { isDark } from "../settings/settings";
import type { Tab } from "../store/types";
import { useAppState, useStore } from "../store/useAppStore";
import TableView from "./TableView";
import { updateViewOptions, useViewOptions } from "./viewOptions";

// The theme is applied to the root element as "data-theme"; following it
// there keeps the shell's props as they are.
function useDarkTheme(): boolean {
  const read = () => isDark({ theme: document.documentElement.getAttribute("data-theme") ?? undefined });
  const [dark, setDark] = useState(read);
  useEffect(() => {
    const observer = new MutationObserver(() => setDark(read()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    return () => observer.disconnect();
  }, []);
  return dark;
}

// The body of a "table" tab: the table view bound to the store.
export default function TableTab({ tab }: { tab: Tab }) {
  const store = useStore();
  const activeConnections = useAppState((s) => s.activeConnections);
  const { pageSize, infiniteScroll } = useViewOptions(tab.id);
  const dark = useDarkTheme();
  return (
    <TableView
      configId={tab.connectionId}
      database={tab.database}
      table={tab.table ?? ""}
      activeConnections={activeConnections}
      addLog={store.addLog}
      pageSize={pageSize}
      onPageSizeChange={(n) => updateViewOptions(tab.id, { pageSize: n })}
      infiniteScroll={infiniteScroll}
      onInfiniteScrollChange={(on) => updateViewOptions(tab.id, { infiniteScroll: on })}
      isDark={dark}
    />
  );
}
