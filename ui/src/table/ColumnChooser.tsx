import { useRef } from "react";
import { useDismiss } from "../widgets/useDismiss";

interface Props {
  columns: readonly string[];
  hidden: ReadonlySet<string>;
  onToggle: (c: string) => void;
  onShowAll: () => void;
  onClose: () => void;
}

// The toggle button reopens or closes the panel itself.
const isChooserToggle = (t: Element) => !!t.closest?.("[data-testid=choose-columns]");

// The panel under "Choose visible columns". The last visible column stays.
export default function ColumnChooser(p: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const { onClose } = p;
  useDismiss(ref, onClose, { escape: "none", keepOpenOn: isChooserToggle });
  const shown = p.columns.length - p.columns.filter((c) => p.hidden.has(c)).length;
  return (
    <div
      ref={ref}
      data-testid="column-chooser"
      className="absolute left-0 top-full z-30 mt-1 flex w-56 flex-col overflow-hidden rounded-lg border border-border bg-sidebar shadow-lg"
      style={{ maxHeight: "60vh" }}
    >
      <div className="flex items-center justify-between border-b border-border px-3 py-1.5">
        <span data-testid="column-count" className="font-medium text-text-secondary">
          Columns {shown}/{p.columns.length}
        </span>
        <button type="button" disabled={p.hidden.size === 0} onClick={p.onShowAll} className="text-highlight disabled:opacity-40">
          Show all
        </button>
      </div>
      <div className="overflow-auto py-1">
        {p.columns.map((c) => {
          const isHidden = p.hidden.has(c);
          return (
            <label
              key={c}
              data-testid="column-line"
              data-col={c}
              className={"flex cursor-pointer items-center gap-2 px-3 py-1 hover:bg-accent " + (isHidden ? "text-text-muted" : "text-text-primary")}
            >
              <input type="checkbox" checked={!isHidden} onChange={() => p.onToggle(c)} />
              <span className="truncate font-mono">{c}</span>
            </label>
          );
        })}
      </div>
    </div>
  );
}
