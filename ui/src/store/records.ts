import type { ConnectionConfig, SshTunnelConfig } from "../model/types";

// The native side refuses the whole list when one record does not fit, so a
// single bad port would make every later save fail: ports are made whole
// numbers within 0..65535 before a record is saved.
export function clampPort(port: unknown): number {
  const n = typeof port === "number" ? port : Number(port);
  if (!Number.isFinite(n)) return 0;
  return Math.min(65535, Math.max(0, Math.trunc(n)));
}

const optionalText = (v: unknown) => v === undefined || v === null || typeof v === "string";

export function isWellFormedTunnel(t: unknown): t is SshTunnelConfig {
  if (t === null || typeof t !== "object" || Array.isArray(t)) return false;
  const r = t as Record<string, unknown>;
  return (
    typeof r.enabled === "boolean" &&
    typeof r.host === "string" &&
    typeof r.username === "string" &&
    typeof r.auth_method === "string" &&
    typeof r.port === "number" &&
    optionalText(r.password) &&
    optionalText(r.private_key_path) &&
    optionalText(r.passphrase)
  );
}

export function withClampedPorts(r: ConnectionConfig): ConnectionConfig {
  const port = clampPort(r.port);
  const tunnel = r.ssh_tunnel;
  const tunnelPort = tunnel ? clampPort(tunnel.port) : 0;
  if (port === r.port && (!tunnel || tunnelPort === tunnel.port)) return r;
  return { ...r, port, ...(tunnel ? { ssh_tunnel: { ...tunnel, port: tunnelPort } } : {}) };
}

// An imported record keeps its tunnel only when the tunnel is well formed.
export function withCheckedTunnel(r: ConnectionConfig): ConnectionConfig {
  if (r.ssh_tunnel === undefined || r.ssh_tunnel === null || isWellFormedTunnel(r.ssh_tunnel)) return r;
  return { ...r, ssh_tunnel: null };
}
