import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { Check, Copy, Eye, Play, X } from "lucide-react";
import { copyText } from "../ipc/clipboard";

const SqlViewer = lazy(() => import("./SqlViewer"));

interface Props {
  title: string;
  text: string;
  mongo: boolean;
  saving: boolean;
  onClose: () => void;
  onRunAndSave: () => void;
}

// What a save will run, before it runs.
export default function PreviewDialog({ title, text, mongo, saving, onClose, onRunAndSave }: Props) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const button = "flex items-center gap-1.5 rounded px-3 py-1.5 text-xs";
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        data-testid="preview-dialog"
        className="flex max-h-[80vh] w-[640px] max-w-[90vw] flex-col rounded-xl border border-border bg-sidebar shadow-2xl"
      >
        <div className="flex items-center gap-2 border-b border-border px-4 py-3 text-sm text-text-primary">
          <Eye size={15} className="text-highlight" />
          <span className="flex-1 font-semibold">{title}</span>
          <button type="button" title="Close" className="rounded p-1 text-text-muted hover:bg-accent" onClick={onClose}>
            <X size={15} />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-4">
          {mongo ? (
            <pre className="whitespace-pre-wrap break-all font-mono text-xs text-text-primary">{text}</pre>
          ) : (
            <Suspense fallback={<pre className="whitespace-pre-wrap font-mono text-xs">{text}</pre>}>
              <SqlViewer text={text} />
            </Suspense>
          )}
        </div>
        <div className="flex items-center gap-2 border-t border-border px-4 py-3">
          <button
            type="button"
            className={button + " text-text-secondary hover:bg-accent"}
            onClick={() => {
              void copyText(text);
              setCopied(true);
              clearTimeout(timer.current);
              timer.current = setTimeout(() => setCopied(false), 1500);
            }}
          >
            {copied ? <Check size={13} className="text-green-400" /> : <Copy size={13} />}
            {copied ? "Copied" : "Copy"}
          </button>
          <span className="flex-1" />
          <button type="button" className={button + " text-text-secondary hover:bg-accent"} onClick={onClose}>
            Close
          </button>
          <button
            type="button"
            disabled={saving}
            className={button + " bg-highlight text-white disabled:opacity-50"}
            onClick={onRunAndSave}
          >
            <Play size={13} /> Run &amp; Save
          </button>
        </div>
      </div>
    </div>
  );
}
