import { lazy, Suspense, type ReactNode } from "react";
import { Check, Copy, Eye, X } from "lucide-react";
import DialogFrame from "../widgets/DialogFrame";
import { useCopyFeedback } from "../widgets/useCopyFeedback";

const SqlViewer = lazy(() => import("./SqlViewer"));

interface Props {
  title: string;
  text: string;
  // What "Copy" writes, when it differs from the text shown.
  clipboardText?: () => string;
  // SQL is shown highlighted; anything else as plain text.
  highlight: boolean;
  busy: boolean;
  commitLabel: ReactNode;
  onClose: () => void;
  onCommit: () => void;
}

// What a save will run, before it runs.
export default function PreviewDialog(p: Props) {
  const { copied, copy } = useCopyFeedback();
  const button = "flex items-center gap-1.5 rounded px-3 py-1.5 text-xs";
  return (
    <DialogFrame testId="preview-dialog" onOutside={p.onClose} className="flex max-h-[80vh] w-[640px] max-w-[90vw] flex-col">
      <div className="flex items-center gap-2 border-b border-border px-4 py-3 text-sm text-text-primary">
        <Eye size={15} className="text-highlight" />
        <span data-testid="preview-title" className="flex-1 font-semibold">
          {p.title}
        </span>
        <button type="button" title="Close" className="rounded p-1 text-text-muted hover:bg-accent" onClick={p.onClose}>
          <X size={15} />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-4">
        {p.highlight ? (
          <Suspense fallback={<pre className="whitespace-pre-wrap font-mono text-xs">{p.text}</pre>}>
            <SqlViewer text={p.text} />
          </Suspense>
        ) : (
          <pre data-testid="preview-text" className="whitespace-pre-wrap break-all font-mono text-xs text-text-primary">
            {p.text}
          </pre>
        )}
      </div>
      <div className="flex items-center gap-2 border-t border-border px-4 py-3">
        <button type="button" data-testid="preview-copy" className={button + " text-text-secondary hover:bg-accent"} onClick={() => copy(p.clipboardText ? p.clipboardText() : p.text)}>
          {copied ? <Check size={13} className="text-green-400" /> : <Copy size={13} />}
          {copied ? "Copied" : "Copy"}
        </button>
        <span className="flex-1" />
        <button type="button" className={button + " text-text-secondary hover:bg-accent"} onClick={p.onClose}>
          Close
        </button>
        <button
          type="button"
          data-testid="preview-commit"
          disabled={p.busy}
          className={button + " bg-highlight text-white disabled:opacity-50"}
          onClick={p.onCommit}
        >
          {p.commitLabel}
        </button>
      </div>
    </DialogFrame>
  );
}
