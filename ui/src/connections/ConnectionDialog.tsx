import { FolderOpen, Loader2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { v4 as uuidv4 } from "uuid";
import { invoke, open } from "../ipc";
import TypeIcon from "../widgets/TypeIcon";
import type { ConnectionConfig, SshTunnelConfig } from "../model/types";
import {
  canSave,
  DATABASE_FIELD,
  editTunnel,
  LOCAL_HOST,
  newWorkingCopy,
  pickType,
  PICKERS,
  readPort,
  TUNNEL_TYPES,
  tunnelOf,
  TYPE_DEFAULTS,
  TYPE_ORDER,
  withPickedFile,
  type PickerOptions,
} from "./connectionForm";
import { errorText } from "./connectionFiles";
import Field from "./Field";
import SshTunnelSection from "./SshTunnelSection";
import { buttonClass, inputClass, primaryButtonClass } from "../widgets/styles";
import DialogFrame from "../widgets/DialogFrame";

interface Props {
  record?: ConnectionConfig;
  onSave: (copy: ConnectionConfig) => void;
  onClose: () => void;
}

type Outcome = { ok: boolean; text: string } | null;

// Edits a working copy of one record; only Save hands it over. A click
// beside the panel and Escape do nothing.
export default function ConnectionDialog({ record, onSave, onClose }: Props) {
  const [copy, setCopy] = useState<ConnectionConfig>(() => (record ? { ...record } : newWorkingCopy(uuidv4())));
  const [testing, setTesting] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [expanded, setExpanded] = useState(() => record?.ssh_tunnel?.enabled === true);
  const openRef = useRef(true);
  const outcomeBox = useRef<HTMLDivElement>(null);
  // The fields scroll under a fixed footer: bring a new outcome into view.
  useEffect(() => {
    if (outcome) outcomeBox.current?.scrollIntoView?.({ block: "nearest" });
  }, [outcome]);
  useEffect(() => {
    openRef.current = true;
    return () => {
      openRef.current = false;
    };
  }, []);

  const change = (next: (c: ConnectionConfig) => ConnectionConfig) => {
    setCopy(next);
    setOutcome(null);
  };
  const edit = <K extends keyof ConnectionConfig>(key: K, value: ConnectionConfig[K]) =>
    change((c) => ({ ...c, [key]: value }));
  const editTunnelKey = <K extends keyof SshTunnelConfig>(key: K, value: SshTunnelConfig[K]) => {
    change((c) => editTunnel(c, key, value));
    if (key === "enabled" && value === true) setExpanded(true);
  };

  const pick = async (picker: PickerOptions): Promise<string | null> => {
    try {
      const path = await open({ title: picker.title, ...(picker.filters ? { filters: picker.filters } : {}) });
      return openRef.current && typeof path === "string" ? path : null;
    } catch {
      return null;
    }
  };
  const pickDataFile = async (picker: PickerOptions) => {
    const path = await pick(picker);
    if (path !== null) change((c) => withPickedFile(c, path));
  };
  const pickKey = async () => {
    const path = await pick(PICKERS.key);
    if (path !== null) change((c) => editTunnel(c, "private_key_path", path));
  };

  const test = async () => {
    setTesting(true);
    setOutcome(null);
    let result: Outcome;
    try {
      await invoke("test_connection", { config: copy });
      result = { ok: true, text: "Connection successful!" };
    } catch (e) {
      result = { ok: false, text: errorText(e) };
    }
    if (!openRef.current) return;
    setOutcome(result);
    setTesting(false);
  };

  const type = copy.db_type;
  const dbField = DATABASE_FIELD[type];
  const isFile = type === "csv" || type === "sqlite";
  const tunnel = tunnelOf(copy);

  return (
    <DialogFrame
      above
      backdropTestId="connection-dialog-backdrop"
      testId="connection-dialog"
      className="flex max-h-[90vh] w-[520px] flex-col overflow-hidden"
    >
      <div className="flex shrink-0 items-center gap-2 border-b border-border px-5 py-4">
        <TypeIcon dbType={type} size={20} />
        <span className="flex-1 text-sm font-semibold text-text-primary">{record ? "Edit Connection" : "New Connection"}</span>
        <button type="button" title="Close" data-testid="dialog-close" onClick={onClose} className="rounded p-0.5 text-text-muted hover:bg-accent hover:text-text-primary">
          <X size={15} />
        </button>
      </div>
      {/* Only the fields scroll: the title and the buttons stay in view. */}
      <div className="min-h-0 flex-1 space-y-4 overflow-y-auto p-5">
        <Field label="Connection Name">
          <input className={inputClass} data-testid="field-name" value={copy.name} placeholder="My Database" onChange={(e) => edit("name", e.target.value)} />
        </Field>
        <div>
          <span className="mb-1 block text-xs font-medium text-text-secondary">Database Type</span>
          <div className="grid grid-cols-7 gap-1.5">
            {TYPE_ORDER.map((t) => (
              <button
                key={t}
                type="button"
                title={TYPE_DEFAULTS[t].label}
                data-type={t}
                aria-pressed={t === type}
                onClick={() => change((c) => pickType(c, t))}
                className={
                  "flex h-9 items-center justify-center rounded-md border " +
                  (t === type ? "border-highlight bg-accent" : "border-border hover:border-highlight/40")
                }
              >
                <TypeIcon dbType={t} size={18} />
              </button>
            ))}
          </div>
        </div>
        {isFile && (
          <Field label={type === "csv" ? "CSV File" : "Database File Path"}>
            <div className="flex gap-2">
              <input
                className={inputClass}
                data-testid="field-filename"
                value={copy.filename ?? ""}
                placeholder={type === "csv" ? "/path/to/data.csv" : "/path/to/database.db"}
                onChange={(e) => edit("filename", e.target.value)}
              />
              <button
                type="button"
                className={buttonClass}
                data-testid="file-browse"
                title={type === "sqlite" ? "Browse for database file" : undefined}
                onClick={() => void pickDataFile(type === "csv" ? PICKERS.csv : PICKERS.sqlite)}
              >
                <FolderOpen size={13} /> Browse
              </button>
            </div>
            {type === "csv" && (
              <span className="mt-1 block text-[11px] text-text-muted">CSV data is loaded into memory — edits are not written back to the file.</span>
            )}
          </Field>
        )}
        {!isFile && (
          <>
            <div className="flex gap-2">
              <Field label="Host" className="w-2/3">
                <input className={inputClass} data-testid="field-host" value={copy.host} placeholder={LOCAL_HOST} onChange={(e) => edit("host", e.target.value)} />
              </Field>
              <Field label="Port" className="w-1/3">
                <input className={inputClass} data-testid="field-port" type="number" value={copy.port} onChange={(e) => edit("port", readPort(e.target.value))} />
              </Field>
            </div>
            <div className="flex gap-2">
              <Field label="Username" className="w-1/2">
                <input className={inputClass} data-testid="field-username" value={copy.username} onChange={(e) => edit("username", e.target.value)} />
              </Field>
              <Field label="Password" className="w-1/2">
                <input className={inputClass} data-testid="field-password" type="password" value={copy.password} onChange={(e) => edit("password", e.target.value)} />
              </Field>
            </div>
            {dbField && (
              <Field label={dbField.label} help={dbField.help}>
                <input className={inputClass} data-testid="field-database" value={copy.database} placeholder={dbField.placeholder} onChange={(e) => edit("database", e.target.value)} />
              </Field>
            )}
          </>
        )}
        {TUNNEL_TYPES.has(type) && (
          <SshTunnelSection
            tunnel={tunnel}
            dbHost={copy.host}
            expanded={expanded}
            onToggleExpanded={() => setExpanded((x) => !x)}
            onEdit={editTunnelKey}
            onPortText={(text) => editTunnelKey("port", readPort(text))}
            onBrowseKey={() => void pickKey()}
          />
        )}
        {outcome && (
          <div
            ref={outcomeBox}
            data-testid="test-outcome"
            data-ok={outcome.ok}
            className={
              "whitespace-pre-wrap break-words rounded-md border px-3 py-2 text-xs " +
              (outcome.ok ? "border-green-600/50 bg-green-600/15 text-green-400" : "border-red-600/50 bg-red-600/15 text-red-400")
            }
          >
            {outcome.text}
          </div>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2 border-t border-border px-5 py-3">
        {type !== "csv" && (
          <button type="button" className={buttonClass} data-testid="test-connection" disabled={testing} onClick={() => void test()}>
            {testing && <Loader2 size={13} className="animate-spin" />}
            Test Connection
          </button>
        )}
        <span className="flex-1" />
        <button type="button" className={buttonClass} data-testid="dialog-cancel" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className={primaryButtonClass} data-testid="dialog-save" disabled={!canSave(copy)} onClick={() => onSave(copy)}>
          Save
        </button>
      </div>
    </DialogFrame>
  );
}
