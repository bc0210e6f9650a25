import { X } from "lucide-react";
import { ROW_NUMBER_WIDTH } from "../grid/gridModel";

export const FILTER_HEIGHT = 30;

interface Props {
  visible: readonly { name: string }[];
  widths: readonly number[];
  filters: ReadonlyMap<string, string>;
  onFilter: (column: string, text: string) => void;
}

// One filter input per visible column, under the header.
export default function FilterRow(p: Props) {
  return (
    <div className="flex border-t border-border" style={{ height: FILTER_HEIGHT }}>
      <div className="shrink-0 border-r border-border" style={{ width: ROW_NUMBER_WIDTH }} />
      {p.visible.map(({ name }, i) => {
        const text = p.filters.get(name) ?? "";
        return (
          <div key={name} className="relative flex shrink-0 items-center border-r border-border px-1" style={{ width: p.widths[i] }}>
            <input
              data-testid="filter-input"
              data-col={name}
              value={text}
              placeholder="Filter…"
              onChange={(e) => p.onFilter(name, e.target.value)}
              className="w-full rounded border border-border bg-surface px-1.5 py-0.5 pr-5 font-mono text-[11px] text-text-primary outline-none focus:border-highlight"
            />
            {text !== "" && (
              <button
                type="button"
                title="Clear filter"
                onClick={() => p.onFilter(name, "")}
                className="absolute right-2 text-text-muted hover:text-text-primary"
              >
                <X size={10} />
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}
