import { ChevronDown, ChevronRight, Database, Hash } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import ContextMenu, { type MenuEntry } from "../widgets/ContextMenu";
import { copyText } from "../ipc/clipboard";
import TypeIcon from "../widgets/TypeIcon";
import type { ActiveConnection, ConnectionConfig, LocateTarget } from "../model/types";
import DatabaseNode from "./DatabaseNode";
import PinnedSection from "./PinnedSection";
import { findPin, pinsOf } from "./pinned";
import TableNode from "./TableNode";
import TopicRows from "./TopicRows";
import { databaseMenu, headerMenu, tableMenu } from "./treeMenus";
import type { EditTableTarget } from "./treeTypes";
import { usePinnedTables } from "./usePinnedTables";
import { useThrottledValue } from "./useThrottledValue";

export const LOCATE_PULSE_MS = 2800;
const TOPIC_REDRAW_MS = 200;

export interface StructureSidebarProps {
  savedConnections: readonly ConnectionConfig[];
  activeConnections: ReadonlyMap<string, ActiveConnection>;
  activeDataSourceId: string | null;
  locateTarget: LocateTarget | null;
  expandDatabase: (recordId: string, database: string) => Promise<void>;
  expandTable: (recordId: string, database: string, table: string) => Promise<void>;
  refreshTables: (recordId: string, database: string) => Promise<void>;
  openTableTab: (recordId: string, database: string, table: string, preview?: boolean) => void;
  openQueryTab: (recordId: string, database: string, text?: string) => void;
  openMqttTopicTab: (recordId: string, topic: string) => void;
  disconnectFromDb: (recordId: string) => void;
  deleteConnection: (recordId: string) => Promise<void>;
  onEditTable: (target: EditTableTarget) => void;
}

// The sidebar's content for the active data source: header, pinned tables,
// and the structure (or, for MQTT, the topic) tree.
export default function StructureSidebar(p: StructureSidebarProps) {
  const { pins, pinTable, unpinTable } = usePinnedTables();
  const [pinnedOpen, setPinnedOpen] = useState(true);
  const [structureOpen, setStructureOpen] = useState(true);
  const [topicsOpen, setTopicsOpen] = useState<ReadonlySet<string>>(() => new Set());
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);
  const [mark, setMark] = useState<LocateTarget | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  // Topic rows are drawn again only when their node or these change, so the
  // handlers keep their identity while messages arrive.
  const sourceId = p.activeDataSourceId;
  const { openMqttTopicTab } = p;
  const topicKey = useCallback((path: string) => `${sourceId}\n${path}`, [sourceId]);
  const isTopicOpen = useCallback((path: string) => topicsOpen.has(topicKey(path)), [topicsOpen, topicKey]);
  const toggleTopic = useCallback(
    (path: string) =>
      setTopicsOpen((s) => {
        const next = new Set(s);
        if (!next.delete(topicKey(path))) next.add(topicKey(path));
        return next;
      }),
    [topicKey],
  );
  // Under a flood of messages every count changes many times a second;
  // drawing them a few times a second keeps the page responsive. Another
  // data source's tree shows at once.
  const liveRoot = sourceId !== null ? p.activeConnections.get(sourceId)?.mqttRoot : undefined;
  const shownRoot = useThrottledValue(liveRoot, TOPIC_REDRAW_MS, sourceId);
  const openTopic = useCallback(
    (path: string) => {
      if (sourceId !== null) openMqttTopicTab(sourceId, path);
    },
    [sourceId, openMqttTopicTab],
  );

  const target = p.locateTarget;
  useEffect(() => {
    if (!target) return;
    setMark(target);
    const t = setTimeout(() => setMark((m) => (m === target ? null : m)), LOCATE_PULSE_MS);
    return () => clearTimeout(t);
  }, [target]);

  const record = p.activeDataSourceId ? p.savedConnections.find((c) => c.id === p.activeDataSourceId) : undefined;
  if (!record) {
    return (
      <div data-testid="no-data-source" className="flex flex-1 flex-col items-center gap-3 px-4 py-10 text-center">
        <Database size={28} className="text-text-muted opacity-30" />
        <p className="text-xs leading-relaxed text-text-muted">
          No data source selected.
          <br />
          Use the rail on the left — click <span className="text-highlight">+</span> to add or connect a connection.
        </p>
      </div>
    );
  }

  const id = record.id;
  const dbType = record.db_type;
  const entry = p.activeConnections.get(id);
  const isMqtt = dbType === "mqtt";
  const ownPins = pinsOf(pins, id);
  const root = entry?.mqttRoot;
  const count = entry ? (isMqtt ? (root?.children.size ?? 0) : entry.databases.length) : null;
  const openMenu = (x: number, y: number, entries: MenuEntry[]) => setMenu({ x, y, entries });

  const togglePin = (database: string, table: string) => {
    const existing = findPin(pins, id, database, table);
    if (existing) unpinTable(existing.id);
    else pinTable({ configId: id, connectionName: record.name, dbName: database, tableName: table, dbType });
  };

  const databases = entry?.databases.map((db) => {
    const tables = entry.dbTables.get(db) ?? [];
    return (
      <DatabaseNode
        key={db}
        name={db}
        expanded={entry.expandedDbs.has(db)}
        error={entry.dbErrors.get(db)}
        onToggle={() => void p.expandDatabase(id, db)}
        onNewQuery={() => p.openQueryTab(id, db, "")}
        onMenu={(x, y) =>
          openMenu(x, y, databaseMenu(dbType, db, (text) => p.openQueryTab(id, db, text), () => void p.refreshTables(id, db)))
        }
      >
        {tables.map((t) => {
          const key = `${db}.${t.name}`;
          const pinned = !!findPin(pins, id, db, t.name);
          const marked = mark && mark.configId === id && mark.dbName === db && mark.tableName === t.name ? mark.nonce : null;
          return (
            <TableNode
              key={t.name}
              table={t}
              pinned={pinned}
              expanded={entry.expandedTables.has(key)}
              columns={entry.dbColumns.get(key)}
              locateNonce={marked}
              onToggleColumns={() => void p.expandTable(id, db, t.name)}
              onOpen={(preview) => p.openTableTab(id, db, t.name, preview)}
              onTogglePin={() => togglePin(db, t.name)}
              onMenu={(x, y) =>
                openMenu(
                  x,
                  y,
                  tableMenu(dbType, t.name, pinned, {
                    view: () => p.openTableTab(id, db, t.name, false),
                    query: (text) => p.openQueryTab(id, db, text),
                    copyName: () => void copyText(t.name).catch(() => undefined),
                    togglePin: () => togglePin(db, t.name),
                    edit: () => {
                      const open = p.activeConnections.get(id);
                      if (open) p.onEditTable({ connectionId: open.connectionId, dbType, database: db, tableName: t.name });
                    },
                  }),
                )
              }
            />
          );
        })}
      </DatabaseNode>
    );
  });

  return (
    <div data-testid="structure-sidebar" className="flex min-h-0 flex-1 flex-col">
      <div
        data-testid="sidebar-header"
        className="flex items-center gap-2 border-b border-border px-3 py-2"
        onContextMenu={(e) => {
          e.preventDefault();
          openMenu(
            e.clientX,
            e.clientY,
            headerMenu(!!entry, () => p.disconnectFromDb(id), () => void p.deleteConnection(id)),
          );
        }}
      >
        <TypeIcon dbType={dbType} size={15} />
        <span className="min-w-0 flex-1 truncate text-sm font-bold text-text-primary">{record.name}</span>
        {entry && <span title="Connected" data-testid="sidebar-connected" className="h-2 w-2 shrink-0 rounded-full bg-green-500" />}
      </div>
      {ownPins.length > 0 && (
        <PinnedSection
          pins={ownPins}
          open={pinnedOpen}
          onToggle={() => setPinnedOpen((o) => !o)}
          onOpen={(pin) => p.openTableTab(id, pin.dbName, pin.tableName, false)}
          onUnpin={unpinTable}
        />
      )}
      <button
        type="button"
        data-testid="structure-header"
        className="flex w-full items-center gap-1.5 px-2 py-1.5 text-xs font-semibold text-text-secondary hover:bg-accent/50"
        onClick={() => setStructureOpen((o) => !o)}
      >
        {structureOpen ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
        {isMqtt ? <Hash size={12} className="text-fuchsia-500" /> : <Database size={12} className="text-yellow-400" />}
        <span>{isMqtt ? "Topics" : "Structure"}</span>
        {count !== null && (
          <span data-testid="structure-count" className="text-text-muted">
            {count}
          </span>
        )}
      </button>
      {structureOpen && (
        <div data-testid="structure-body" className="min-h-0 flex-1 overflow-y-auto pb-2">
          {!entry ? (
            <p className="px-4 py-2 text-xs text-text-muted">This connection is not active.</p>
          ) : isMqtt ? (
            shownRoot && shownRoot.children.size > 0 ? (
              <TopicRows node={shownRoot} depth={0} isExpanded={isTopicOpen} onToggle={toggleTopic} onOpen={openTopic} />
            ) : (
              <p data-testid="topics-waiting" className="px-4 py-2 text-xs text-text-muted">
                Waiting for messages…
              </p>
            )
          ) : (
            databases
          )}
        </div>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={closeMenu} testId="tree-menu" />}
    </div>
  );
}
