import { Trash2, Unplug } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import QueryLogPanel from "../logs/QueryLogPanel";
import { errorCount } from "../logs/logFormat";
import { SettingsContext } from "../store/SettingsContext";
import SettingsDialog from "../settings/SettingsDialog";
import { applySettings, dialogSettings, loadSettings, type UiSettings } from "../store/settings";
import { useAppState, useStore } from "../store/useAppStore";
import TabStrip from "../tabs/TabStrip";
import LogsButton from "../logs/LogsButton";
import ActivityRail from "./ActivityRail";
import ContextMenu from "../widgets/ContextMenu";
import ErrorBanner from "../widgets/ErrorBanner";
import InputMenuHost from "../widgets/InputMenuHost";
import { followDrag } from "../widgets/drag";
import { logsWidthAfter } from "./layout";
import SidebarColumn from "./SidebarColumn";
import TabArea from "./TabArea";
import { useConnectAction } from "./useConnectAction";
import { useSplitPane } from "./useSplitPane";
import ConnectionManager from "../connections/ConnectionManager";
import StructureSidebar from "../tree/StructureSidebar";
import type { EditTableTarget } from "../tree/treeTypes";

const TableDesigner = lazy(() => import("../designer/TableDesigner"));

// The root of the page: lays out the rail, the sidebar, the header row with
// the tab strip, the tab area with its split pane and the query log panel,
// and holds the layout state that no other part keeps.
export default function Shell() {
  const store = useStore();
  const saved = useAppState((s) => s.savedConnections);
  const active = useAppState((s) => s.activeConnections);
  const tabs = useAppState((s) => s.tabs);
  const activeTabId = useAppState((s) => s.activeTabId);
  const activeDataSourceId = useAppState((s) => s.activeDataSourceId);
  const queryLogs = useAppState((s) => s.queryLogs);
  const saveError = useAppState((s) => s.saveError);
  const loadError = useAppState((s) => s.loadError);

  const [settings, setSettings] = useState<UiSettings>(() => loadSettings());
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [sidebarWidth, setSidebarWidth] = useState(260);
  const [sidebarHidden, setSidebarHidden] = useState(false);
  const [logsOpen, setLogsOpen] = useState(false);
  const [logsWidth, setLogsWidth] = useState(320);
  const [logsDragging, setLogsDragging] = useState(false);
  const [railMenu, setRailMenu] = useState<{ x: number; y: number; id: string } | null>(null);
  const [managerOpen, setManagerOpen] = useState(false);
  // The table that "Edit Table" shows in the designer.
  const [designerTarget, setDesignerTarget] = useState<EditTableTarget | null>(null);
  const locateTarget = useAppState((s) => s.locateTarget);
  // Its connect and connectingIds go to the connection manager.
  const connectAction = useConnectAction(store.connectToDb);
  const { connectError, dismissConnectError } = connectAction;
  const split = useSplitPane(tabs, activeTabId);
  const logsPanel = useRef<HTMLDivElement>(null);
  const started = useRef(false);

  // Before the first paint, so a stored theme never flashes the default one.
  useLayoutEffect(() => applySettings(settings), [settings]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void store.restoreSession();
  }, [store]);

  const startLogsDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    setLogsDragging(true);
    const start = logsWidth;
    followDrag(
      e,
      (dx) => {
        if (logsPanel.current) logsPanel.current.style.width = `${logsWidthAfter(start, dx)}px`;
      },
      (dx) => {
        setLogsDragging(false);
        setLogsWidth(logsWidthAfter(start, dx));
      },
    );
  };

  const activeEntry = activeDataSourceId ? active.get(activeDataSourceId) : undefined;
  const stripTabs = activeDataSourceId ? tabs.filter((t) => t.connectionId === activeDataSourceId) : [];
  const canOpenQuery = !!activeEntry && activeEntry.config.db_type !== "mqtt";

  const closeRailMenu = useCallback(() => setRailMenu(null), []);

  return (
    <SettingsContext.Provider value={settings}>
    <div data-testid="shell" className="flex h-full w-full flex-row overflow-hidden bg-bg text-text-primary">
      <ActivityRail
        saved={saved}
        active={active}
        activeDataSourceId={activeDataSourceId}
        onSelect={store.selectDataSource}
        onMenu={(x, y, id) => setRailMenu({ x, y, id })}
        onManage={() => setManagerOpen(true)}
        onSettings={() => setSettingsOpen(true)}
      />
      <SidebarColumn
        width={sidebarWidth}
        hidden={sidebarHidden}
        onWidth={setSidebarWidth}
        onToggle={() => setSidebarHidden((h) => !h)}
      >
        {loadError !== null && <ErrorBanner testId="load-error" text={loadError} onDismiss={store.dismissLoadError} />}
        {saveError !== null && (
          <ErrorBanner testId="save-error" text={saveError} onDismiss={store.dismissSaveError} />
        )}
        {connectError !== null && <ErrorBanner testId="connect-error" text={connectError} onDismiss={dismissConnectError} />}
        <StructureSidebar
          savedConnections={saved}
          activeConnections={active}
          activeDataSourceId={activeDataSourceId}
          locateTarget={locateTarget}
          expandDatabase={store.expandDatabase}
          expandTable={store.expandTable}
          refreshTables={store.refreshTables}
          openTableTab={store.openTableTab}
          openQueryTab={store.openQueryTab}
          openMqttTopicTab={store.openMqttTopicTab}
          disconnectFromDb={store.disconnectFromDb}
          deleteConnection={store.deleteConnection}
          onEditTable={setDesignerTarget}
        />
      </SidebarColumn>
      <main className="flex min-w-0 flex-1 flex-col">
        <header className="flex select-none items-center border-b border-border bg-sidebar">
          <TabStrip
            tabs={stripTabs}
            activeTabId={activeTabId}
            splitTabId={split.splitTab ? split.splitTab.id : null}
            canOpenQuery={canOpenQuery}
            onSelect={store.selectTab}
            onClose={store.closeTab}
            onCloseOthers={(id) => activeDataSourceId && store.closeOtherTabs(id, activeDataSourceId)}
            onReorder={(ids) => activeDataSourceId && store.reorderTabs(activeDataSourceId, ids)}
            onPromote={store.promoteTab}
            onLocate={(t) => t.type === "table" && t.table !== undefined && void store.locateTable(t.connectionId, t.database, t.table)}
            onNewQuery={store.openQueryTabHere}
            onOpenInSplit={split.openInSplit}
          />
          <LogsButton open={logsOpen} errors={errorCount(queryLogs)} onToggle={() => setLogsOpen((o) => !o)} />
        </header>
        <div className="flex min-h-0 flex-1 flex-row">
          <TabArea
            tabs={tabs}
            activeTabId={activeTabId}
            hasActiveDataSource={activeDataSourceId !== null}
            splitTab={split.splitTab}
            orientation={split.orientation}
            splitSize={split.splitSize}
            onSplitSize={split.setSplitSize}
            onFlip={split.flip}
            onCloseSplit={split.closeSplit}
            areaRef={split.areaRef}
          />
          {logsOpen && (
            <>
              <div
                data-testid="logs-handle"
                onMouseDown={startLogsDrag}
                className={"w-1 shrink-0 cursor-col-resize " + (logsDragging ? "bg-highlight/40" : "bg-border hover:bg-highlight/40")}
              />
              <div ref={logsPanel} className="shrink-0" style={{ width: logsWidth }}>
                <QueryLogPanel logs={queryLogs} onClose={() => setLogsOpen(false)} onClear={store.clearLogs} />
              </div>
            </>
          )}
        </div>
      </main>
      {railMenu && (
        <ContextMenu
          x={railMenu.x}
          y={railMenu.y}
          onClose={closeRailMenu}
          entries={[
            ...(active.has(railMenu.id)
              ? [{ label: "Disconnect", icon: <Unplug size={12} />, action: () => store.disconnectFromDb(railMenu.id) }]
              : []),
            {
              label: "Delete Connection",
              icon: <Trash2 size={12} />,
              danger: true,
              action: () => void store.deleteConnection(railMenu.id),
            },
          ]}
        />
      )}
      {settingsOpen && (
        <SettingsDialog settings={dialogSettings(settings)} onChange={setSettings} onClose={() => setSettingsOpen(false)} />
      )}
      {designerTarget && (
        <Suspense fallback={null}>
          <TableDesigner key={JSON.stringify(designerTarget)} target={designerTarget} onClose={() => setDesignerTarget(null)} />
        </Suspense>
      )}
      <InputMenuHost />
      {managerOpen && (
        <ConnectionManager
          savedConnections={saved}
          activeConnections={active}
          connectingIds={connectAction.connectingIds}
          onConnect={(r) => void connectAction.connect(r)}
          disconnectFromDb={store.disconnectFromDb}
          addConnection={store.addConnection}
          updateConnection={store.updateConnection}
          deleteConnection={store.deleteConnection}
          importConnections={store.importConnections}
          selectDataSource={store.selectDataSource}
          connectDemoDb={store.connectDemoDb}
          onClose={() => setManagerOpen(false)}
        />
      )}
    </div>
    </SettingsContext.Provider>
  );
}
