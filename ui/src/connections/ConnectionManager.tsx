import { Database, Download, FlaskConical, Loader2, Plus, Upload, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { open, readTextFile, save, writeTextFile } from "../ipc";
import type { ActiveConnection, ConnectionConfig } from "../model/types";
import type { ImportOutcome } from "../store/savedRecords";
import {
  connectionCount,
  createStatusLine,
  errorText,
  exportFileName,
  exportText,
  importedRecords,
  type Status,
} from "./connectionFiles";
import ConfirmDialog from "./ConfirmDialog";
import ConnectionDialog from "./ConnectionDialog";
import ConnectionRow from "./ConnectionRow";
import { buttonClass, iconButtonClass } from "../widgets/styles";
import DialogFrame from "../widgets/DialogFrame";

export interface ConnectionManagerProps {
  savedConnections: readonly ConnectionConfig[];
  activeConnections: ReadonlyMap<string, ActiveConnection>;
  connectingIds: ReadonlySet<string>;
  onConnect: (record: ConnectionConfig) => void;
  disconnectFromDb: (id: string) => void;
  addConnection: (record: ConnectionConfig) => Promise<unknown>;
  updateConnection: (record: ConnectionConfig) => Promise<unknown>;
  deleteConnection: (id: string) => Promise<unknown>;
  importConnections: (records: readonly ConnectionConfig[]) => Promise<ImportOutcome>;
  selectDataSource: (id: string) => void;
  connectDemoDb: () => Promise<void>;
  onClose: () => void;
}

const JSON_FILTER = [{ name: "JSON", extensions: ["json"] }];

export default function ConnectionManager(p: ConnectionManagerProps) {
  const [dialog, setDialog] = useState<{ record?: ConnectionConfig } | null>(null);
  const [deleting, setDeleting] = useState<ConnectionConfig | null>(null);
  const [exporting, setExporting] = useState(false);
  const [includePasswords, setIncludePasswords] = useState(false);
  const [demo, setDemo] = useState(false);
  const [demoError, setDemoError] = useState<string | null>(null);
  const [status, setStatus] = useState<Status | null>(null);
  const statusLine = useRef<ReturnType<typeof createStatusLine> | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    const line = createStatusLine(setStatus);
    statusLine.current = line;
    return () => {
      mounted.current = false;
      line.dispose();
    };
  }, []);
  const show = (s: Status) => {
    if (mounted.current) statusLine.current?.show(s);
  };

  const openDemo = async () => {
    setDemo(true);
    setDemoError(null);
    try {
      await p.connectDemoDb();
      if (mounted.current) p.onClose();
    } catch (e) {
      if (!mounted.current) return;
      setDemo(false);
      setDemoError(errorText(e));
    }
  };

  const runExport = async () => {
    setExporting(false);
    const records = p.savedConnections;
    const now = new Date();
    const text = exportText(records, includePasswords, now);
    try {
      const path = await save({ defaultPath: exportFileName(now), filters: JSON_FILTER });
      if (typeof path !== "string") return;
      await writeTextFile(path, text, { secret: includePasswords });
      show({ ok: true, text: `Exported ${connectionCount(records.length)}.` });
    } catch (e) {
      show({ ok: false, text: `Export failed: ${errorText(e)}` });
    }
  };

  const runImport = async () => {
    try {
      const path = await open({ title: "Import connections", filters: JSON_FILTER });
      if (typeof path !== "string") return;
      const records = importedRecords(JSON.parse(await readTextFile(path)));
      if (records.length === 0) {
        show({ ok: false, text: "No valid connections found in that file." });
        return;
      }
      const { added, saveError } = await p.importConnections(records);
      // The records are in the list, but not on disk: a failed save is a
      // failed import.
      if (saveError !== null) show({ ok: false, text: `Import failed: ${saveError}` });
      else show({ ok: true, text: `Imported ${connectionCount(added.length)}.` });
    } catch (e) {
      show({ ok: false, text: `Import failed: ${errorText(e)}` });
    }
  };

  const onName = (record: ConnectionConfig) => {
    if (p.activeConnections.has(record.id)) {
      p.selectDataSource(record.id);
      p.onClose();
    } else if (!p.connectingIds.has(record.id)) {
      p.onConnect(record);
    }
  };

  const empty = p.savedConnections.length === 0;
  const n = p.savedConnections.length;

  return (
    <DialogFrame
      backdropTestId="manager-backdrop"
      testId="connection-manager"
      className="flex max-h-[80vh] w-[460px] max-w-[92vw] flex-col"
      onOutside={p.onClose}
      beside={
        <>
          {dialog && (
            <ConnectionDialog
              record={dialog.record}
              onClose={() => setDialog(null)}
              onSave={(copy) => {
                setDialog(null);
                void (dialog.record ? p.updateConnection(copy) : p.addConnection(copy));
              }}
            />
          )}
          {deleting && (
            <ConfirmDialog
              testId="delete-confirm"
              title="Delete connection"
              confirmLabel="Delete"
              danger
              onCancel={() => setDeleting(null)}
              onConfirm={() => {
                const id = deleting.id;
                setDeleting(null);
                void p.deleteConnection(id);
              }}
            >
              Are you sure you want to delete <strong className="text-text-primary">{deleting.name}</strong>? This action cannot be undone.
            </ConfirmDialog>
          )}
          {exporting && (
            <ConfirmDialog testId="export-confirm" title="Export connections" confirmLabel="Export" onCancel={() => setExporting(false)} onConfirm={() => void runExport()}>
              <p>Save all {connectionCount(n)} to a JSON file.</p>
              <label className="mt-3 flex items-baseline gap-2">
                <input type="checkbox" data-testid="include-passwords" className="shrink-0 self-center" checked={includePasswords} onChange={(e) => setIncludePasswords(e.target.checked)} />
                <span className="shrink-0 whitespace-nowrap text-text-primary">Include passwords</span>
                <span className="text-text-muted">(stored in plain text in the exported file — keep it somewhere safe)</span>
              </label>
            </ConfirmDialog>
          )}
        </>
      }
    >
      <div className="flex items-center gap-2 border-b border-border px-4 py-3">
        <Database size={15} className="text-text-secondary" />
        <span className="flex-1 text-sm font-semibold text-text-primary">Connections</span>
        <button
          type="button"
          className={buttonClass}
          data-testid="manager-demo"
          title="Connect to a built-in demo database with sample data"
          disabled={demo}
          onClick={() => void openDemo()}
        >
          {demo ? <Loader2 size={13} className="animate-spin" /> : <FlaskConical size={13} />}
          Demo
        </button>
        <button type="button" className={buttonClass} data-testid="manager-new" onClick={() => setDialog({})}>
          <Plus size={13} />
          New
        </button>
        <button type="button" className={iconButtonClass} data-testid="manager-import" title="Import connections from a JSON file" onClick={() => void runImport()}>
          <Download size={14} />
        </button>
        <button
          type="button"
          className={iconButtonClass}
          data-testid="manager-export"
          title="Export connections to a JSON file"
          disabled={empty}
          onClick={() => {
            setIncludePasswords(false);
            setExporting(true);
          }}
        >
          <Upload size={14} />
        </button>
        <button type="button" className={iconButtonClass} data-testid="manager-close" title="Close" onClick={p.onClose}>
          <X size={14} />
        </button>
      </div>
      {status && (
        <div data-testid="manager-status" data-ok={status.ok} className={"px-4 py-1 text-[11px] " + (status.ok ? "text-green-400" : "text-red-400")}>
          {status.text}
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {empty ? (
          <div className="flex flex-col items-center gap-3 px-4 py-8 text-center">
            <Database size={32} className="text-text-muted opacity-30" />
            <p className="text-xs text-text-secondary">No connections yet. Click "New" to add one.</p>
            <button type="button" className={buttonClass} data-testid="try-demo" disabled={demo} onClick={() => void openDemo()}>
              {demo ? <Loader2 size={13} className="animate-spin" /> : <FlaskConical size={13} />}
              {demo ? "Connecting..." : "Try Demo Database"}
            </button>
            {demoError !== null && (
              <p data-testid="demo-error" className="whitespace-pre-wrap break-words text-xs text-red-400">
                {demoError}
              </p>
            )}
          </div>
        ) : (
          p.savedConnections.map((r) => (
            <ConnectionRow
              key={r.id}
              record={r}
              connected={p.activeConnections.has(r.id)}
              connecting={p.connectingIds.has(r.id)}
              onName={() => onName(r)}
              onConnect={() => p.onConnect(r)}
              onDisconnect={() => p.disconnectFromDb(r.id)}
              onEdit={() => setDialog({ record: r })}
              onDelete={() => setDeleting(r)}
            />
          ))
        )}
      </div>
    </DialogFrame>
  );
}
