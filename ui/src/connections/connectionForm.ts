// The rules of the connection dialog's working copy, kept apart from the
// component so they can be checked without a browser.
import type { ConnectionConfig, SshTunnelConfig } from "../model/types";
import { clampPort } from "../store/records";

// The page cannot ask the system for its host name; the loopback name reaches
// the same local servers.
export const LOCAL_HOST = "localhost";
export const BASTION_EXAMPLE = "bastion.example.com";

export type DbType = "postgresql" | "mysql" | "sqlite" | "csv" | "mongodb" | "redis" | "mqtt";

interface TypeDefaults {
  label: string;
  host: string;
  port: number;
  username: string;
  database: string;
}

export const TYPE_DEFAULTS: Record<DbType, TypeDefaults> = {
  postgresql: { label: "PostgreSQL", host: LOCAL_HOST, port: 5432, username: "postgres", database: "postgres" },
  mysql: { label: "MySQL", host: LOCAL_HOST, port: 3306, username: "root", database: "mysql" },
  sqlite: { label: "SQLite", host: "", port: 0, username: "", database: "" },
  csv: { label: "CSV", host: "", port: 0, username: "", database: "" },
  mongodb: { label: "MongoDB", host: LOCAL_HOST, port: 27017, username: "", database: "" },
  redis: { label: "Redis", host: LOCAL_HOST, port: 6379, username: "", database: "0" },
  mqtt: { label: "MQTT", host: LOCAL_HOST, port: 1883, username: "", database: "" },
};

// The order of the type buttons.
export const TYPE_ORDER: readonly DbType[] = ["postgresql", "mysql", "sqlite", "mongodb", "redis", "mqtt", "csv"];

export const TUNNEL_TYPES: ReadonlySet<string> = new Set(["postgresql", "mysql", "mongodb", "redis"]);

export const TUNNEL_DEFAULTS: SshTunnelConfig = {
  enabled: false,
  host: "",
  port: 22,
  username: "",
  auth_method: "password",
  password: "",
  private_key_path: "",
  passphrase: "",
};

interface DatabaseField {
  label: string;
  placeholder: string;
  help?: string;
}

export const DATABASE_FIELD: Partial<Record<string, DatabaseField>> = {
  postgresql: { label: "Database", placeholder: "postgres" },
  mysql: { label: "Database", placeholder: "mysql" },
  mongodb: {
    label: "Auth Database (optional)",
    placeholder: "admin",
    help: "Leave blank for a no-auth connection. All databases on the server are browsable after connecting.",
  },
  redis: {
    label: "Database Number",
    placeholder: "0",
    help: "Redis databases are numbered (0-15 by default), not named. All numbered databases are browsable after connecting.",
  },
  mqtt: {
    label: "Client ID (optional)",
    placeholder: "auto-generated",
    help: "Leave blank to generate a random client id. All topics are discovered automatically after connecting.",
  },
};

export function newWorkingCopy(id: string): ConnectionConfig {
  const d = TYPE_DEFAULTS.postgresql;
  return {
    id,
    name: "",
    db_type: "postgresql",
    host: d.host,
    port: d.port,
    username: d.username,
    password: "",
    database: d.database,
    filename: "",
  };
}

export function pickType(copy: ConnectionConfig, type: DbType): ConnectionConfig {
  const d = TYPE_DEFAULTS[type];
  return { ...copy, db_type: type, host: d.host, port: d.port, username: d.username, database: d.database };
}

// The whole number at the start of the text (an optional sign, then digits),
// else 0. The native side refuses ports outside 0..65535, so the value kept is
// brought into that range.
export function readPort(text: string): number {
  const m = /^[+-]?\d+/.exec(text);
  return m ? clampPort(Number(m[0])) : 0;
}

export function tunnelOf(copy: ConnectionConfig): SshTunnelConfig {
  return copy.ssh_tunnel ?? TUNNEL_DEFAULTS;
}

export function editTunnel<K extends keyof SshTunnelConfig>(
  copy: ConnectionConfig,
  key: K,
  value: SshTunnelConfig[K],
): ConnectionConfig {
  return { ...copy, ssh_tunnel: { ...tunnelOf(copy), [key]: value } };
}

// The text after the last "/" or "\", less its last extension.
export function baseName(path: string): string {
  const file = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
  return file.replace(/\.[^.]+$/, "");
}

export function withPickedFile(copy: ConnectionConfig, path: string): ConnectionConfig {
  const next = { ...copy, filename: path };
  if (copy.name.trim() === "") {
    const base = baseName(path);
    if (base !== "") next.name = base;
  }
  return next;
}

export function canSave(copy: ConnectionConfig): boolean {
  return copy.name !== "" && (copy.db_type !== "csv" || !!copy.filename);
}

export function tunnelNote(host: string): string {
  return `Traffic to ${host || "the database host"} is tunneled through this SSH server instead of connecting to it directly.`;
}

export interface PickerOptions {
  title: string;
  filters?: { name: string; extensions: string[] }[];
}

export const PICKERS = {
  csv: {
    title: "Select CSV file",
    filters: [
      { name: "CSV Files", extensions: ["csv", "tsv", "txt"] },
      { name: "All Files", extensions: ["*"] },
    ],
  },
  sqlite: {
    title: "Select SQLite database file",
    filters: [
      { name: "SQLite Database", extensions: ["db", "sqlite", "sqlite3", "db3"] },
      { name: "All Files", extensions: ["*"] },
    ],
  },
  key: { title: "Select SSH private key" },
} satisfies Record<string, PickerOptions>;
