import type { TopicNode } from "./topicTree";

export interface SshTunnelConfig {
  enabled: boolean;
  host: string;
  port: number;
  username: string;
  auth_method: string;
  password?: string | null;
  private_key_path?: string | null;
  passphrase?: string | null;
}

export interface ConnectionConfig {
  id: string;
  name: string;
  db_type: string;
  host: string;
  port: number;
  username: string;
  password: string;
  database: string;
  filename?: string | null;
  ssh_tunnel?: SshTunnelConfig | null;
}

export interface QueryResult {
  columns: string[];
  rows: unknown[][];
  row_count: number;
  execution_time_ms: number;
  // What became of a transaction the statement ended: one it left open
  // outside a transaction (rolled back), or the tab's own transaction.
  transaction_ended?: string;
}

export interface TableInfo {
  name: string;
  table_type?: string;
}

export interface ColumnInfo {
  name: string;
  data_type: string;
  is_nullable?: boolean;
  column_default: string | null;
}

export interface ActiveConnection {
  connectionId: string;
  config: ConnectionConfig;
  databases: readonly string[];
  expandedDbs: ReadonlySet<string>;
  dbTables: ReadonlyMap<string, readonly TableInfo[]>;
  expandedTables: ReadonlySet<string>;
  // Keyed by database, a full stop and the table, in the order stored.
  dbColumns: ReadonlyMap<string, readonly ColumnInfo[]>;
  dbErrors: ReadonlyMap<string, string>;
  mqttRoot?: TopicNode;
  // MQTT records only: messages the window dropped because they arrived
  // faster than the page took them, since the connection opened.
  mqttDropped?: number;
}

export type TabType = "table" | "query" | "mqtt-topic";

export interface Tab {
  id: string;
  title: string;
  type: TabType;
  // The saved record's id, never the native connection id.
  connectionId: string;
  database: string;
  table?: string;
  query?: string;
  topic?: string;
  preview?: boolean;
}

export interface QueryLogEntry {
  id: string;
  timestamp: Date;
  sql: string;
  connectionName: string;
  database: string;
  status: "success" | "error";
  rowsAffected?: number;
  executionTimeMs?: number;
  error?: string;
}

export interface LocateTarget {
  configId: string;
  dbName: string;
  tableName: string;
  nonce: number;
}

export interface SessionState {
  tabs: Tab[];
  activeTabId: string | null;
  activeConnectionIds: string[];
}

export interface MqttConnectionEndedEvent {
  connection_id: string;
  reason: string;
}

export interface MqttMessagesDroppedEvent {
  connection_id: string;
  dropped: number;
}

export interface MqttMessageEvent {
  connection_id: string;
  topic: string;
  payload_base64: string;
  qos: number;
  retain: boolean;
  timestamp_ms: number;
}
