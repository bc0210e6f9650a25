import { ChevronDown, ChevronRight, FolderOpen } from "lucide-react";
import type { SshTunnelConfig } from "../model/types";
import { BASTION_EXAMPLE, tunnelNote } from "./connectionForm";
import Field from "./Field";
import { buttonClass, inputClass } from "../widgets/styles";

interface Props {
  tunnel: SshTunnelConfig;
  dbHost: string;
  expanded: boolean;
  onToggleExpanded: () => void;
  onEdit: <K extends keyof SshTunnelConfig>(key: K, value: SshTunnelConfig[K]) => void;
  onPortText: (text: string) => void;
  onBrowseKey: () => void;
}

// The tunnel's fields stay visible, dimmed and disabled, while it is off.
export default function SshTunnelSection({ tunnel, dbHost, expanded, onToggleExpanded, onEdit, onPortText, onBrowseKey }: Props) {
  const off = !tunnel.enabled;
  const usesPassword = tunnel.auth_method === "password";
  const authButton = (current: boolean) =>
    "flex-1 rounded-md border px-2 py-1.5 text-xs " +
    (current ? "border-highlight bg-highlight text-white" : "border-border text-text-secondary hover:bg-accent");
  return (
    <div data-testid="ssh-section" className="rounded-lg border border-border">
      <div
        data-testid="ssh-header"
        className="flex cursor-pointer items-center gap-2 px-3 py-2 text-sm text-text-primary"
        onClick={onToggleExpanded}
      >
        {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span className="flex-1">SSH Tunnel</span>
        <button
          type="button"
          role="switch"
          aria-checked={tunnel.enabled}
          data-testid="ssh-switch"
          title={tunnel.enabled ? "Disable SSH tunnel" : "Enable SSH tunnel"}
          onClick={(e) => {
            e.stopPropagation();
            onEdit("enabled", !tunnel.enabled);
          }}
          className={"relative h-4 w-7 rounded-full transition-colors " + (tunnel.enabled ? "bg-highlight" : "bg-border")}
        >
          <span
            className={"absolute top-0.5 h-3 w-3 rounded-full bg-white transition-all " + (tunnel.enabled ? "left-3.5" : "left-0.5")}
          />
        </button>
      </div>
      {expanded && (
        <fieldset data-testid="ssh-body" disabled={off} className={"space-y-3 border-t border-border px-3 py-3 " + (off ? "opacity-50" : "")}>
          <div className="flex gap-2">
            <Field label="SSH Host" className="w-2/3">
              <input className={inputClass} data-testid="ssh-host" value={tunnel.host} placeholder={BASTION_EXAMPLE} onChange={(e) => onEdit("host", e.target.value)} />
            </Field>
            <Field label="Port" className="w-1/3">
              <input className={inputClass} data-testid="ssh-port" type="number" value={tunnel.port} onChange={(e) => onPortText(e.target.value)} />
            </Field>
          </div>
          <Field label="SSH Username">
            <input className={inputClass} data-testid="ssh-username" value={tunnel.username} onChange={(e) => onEdit("username", e.target.value)} />
          </Field>
          <div>
            <span className="mb-1 block text-xs font-medium text-text-secondary">Authentication</span>
            <div className="flex gap-2">
              <button type="button" data-testid="ssh-auth-password" aria-pressed={usesPassword} className={authButton(usesPassword)} onClick={() => onEdit("auth_method", "password")}>
                Password
              </button>
              {/* A method other than the two (from an imported record) shows the key fields but fills neither button. */}
              <button type="button" data-testid="ssh-auth-key" aria-pressed={tunnel.auth_method === "key"} className={authButton(tunnel.auth_method === "key")} onClick={() => onEdit("auth_method", "key")}>
                Private Key
              </button>
            </div>
          </div>
          {usesPassword ? (
            <Field label="SSH Password">
              <input className={inputClass} data-testid="ssh-password" type="password" value={tunnel.password ?? ""} onChange={(e) => onEdit("password", e.target.value)} />
            </Field>
          ) : (
            <>
              <Field label="Private Key File">
                <div className="flex gap-2">
                  <input
                    className={inputClass}
                    data-testid="ssh-key-path"
                    value={tunnel.private_key_path ?? ""}
                    placeholder="~/.ssh/id_ed25519"
                    onChange={(e) => onEdit("private_key_path", e.target.value)}
                  />
                  <button type="button" className={buttonClass} data-testid="ssh-key-browse" onClick={onBrowseKey}>
                    <FolderOpen size={13} /> Browse
                  </button>
                </div>
              </Field>
              <Field label="Passphrase (optional)">
                <input className={inputClass} data-testid="ssh-passphrase" type="password" value={tunnel.passphrase ?? ""} onChange={(e) => onEdit("passphrase", e.target.value)} />
              </Field>
            </>
          )}
          <p className="text-[11px] leading-snug text-text-muted">{tunnelNote(dbHost)}</p>
        </fieldset>
      )}
    </div>
  );
}
