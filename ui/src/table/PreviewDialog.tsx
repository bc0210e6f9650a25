import { useEffect, useRef, useState } from "react";
import { Check, Copy, Eye, X } from "lucide-react";
import { copyText } from "../ipc/clipboard";
import { previewTitleCount } from "./editing";

interface Props {
  docMode: boolean;
  count: number;
  text: string;
  clipboardText: () => string;
  loading: boolean;
  onClose: () => void;
  onCommit: () => void;
}

// What a commit would send, before it is sent.
export default function PreviewDialog(p: Props) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = () => {
    void copyText(p.clipboardText()).catch(() => undefined);
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), 1500);
  };
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onMouseDown={p.onClose}>
      <div
        data-testid="preview-dialog"
        onMouseDown={(e) => e.stopPropagation()}
        className="flex w-[640px] flex-col rounded-lg border border-border bg-sidebar shadow-xl"
        style={{ maxHeight: "70vh" }}
      >
        <div className="flex items-center gap-2 border-b border-border px-4 py-2.5 text-sm">
          <Eye size={14} className="text-highlight" />
          <span data-testid="preview-title" className="flex-1 font-medium">
            {p.docMode ? "Preview changes" : "Preview SQL"} — {previewTitleCount(p.count)}
          </span>
          <button type="button" title="Close" onClick={p.onClose} className="text-text-muted hover:text-text-primary">
            <X size={14} />
          </button>
        </div>
        <pre data-testid="preview-text" className="min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-all px-4 py-3 font-mono text-xs text-text-primary">
          {p.text}
        </pre>
        <div className="flex items-center justify-end gap-2 border-t border-border px-4 py-2.5 text-xs">
          <button type="button" data-testid="preview-copy" onClick={copy} className="flex items-center gap-1 rounded px-2 py-1 hover:bg-accent">
            {copied ? (
              <span className="flex items-center gap-1 text-[rgb(74,222,128)]">
                <Check size={12} /> Copied
              </span>
            ) : (
              <>
                <Copy size={12} /> Copy
              </>
            )}
          </button>
          <button type="button" onClick={p.onClose} className="rounded px-2 py-1 hover:bg-accent">
            Close
          </button>
          <button
            type="button"
            data-testid="preview-commit"
            disabled={p.loading}
            onClick={p.onCommit}
            className="rounded bg-highlight px-3 py-1 text-white disabled:opacity-50"
          >
            Commit
          </button>
        </div>
      </div>
    </div>
  );
}
