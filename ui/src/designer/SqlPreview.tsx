import { Check, Copy } from "lucide-react";
import { useCopyFeedback } from "../widgets/useCopyFeedback";

export default function SqlPreview({ statements }: { statements: readonly string[] }) {
  const { copied, copy } = useCopyFeedback(2000);
  if (statements.length === 0) {
    return <div className="flex h-[240px] items-center justify-center text-text-muted">No changes to preview</div>;
  }
  const text = statements.join("\n\n");
  return (
    <div className="group relative m-4">
      <pre data-testid="designer-sql" className="whitespace-pre-wrap break-words rounded-md border border-border bg-bg p-3 font-mono text-xs text-text-primary">
        {text}
      </pre>
      <button
        type="button"
        title="Copy SQL"
        onClick={() => copy(text)}
        className="invisible absolute right-2 top-2 flex items-center gap-1 rounded border border-border bg-surface px-2 py-0.5 text-[11px] text-text-secondary group-hover:visible"
      >
        {copied ? <Check size={11} className="text-green-400" /> : <Copy size={11} />}
        {copied ? "Copied!" : "Copy"}
      </button>
    </div>
  );
}
