import type { RunOptions } from "./queryRunner";

export const PAGE_SIZES = [100, 500, 1000, 5000];

interface Props {
  showAll: boolean;
  offset: number;
  pageSize: number;
  rowsShown: number;
  running: boolean;
  onRun: (opts: RunOptions) => void;
}

const fmt = (n: number) => n.toLocaleString();

// Pages of a limited run, or the note that the limit was bypassed.
export default function PagingBar({ showAll, offset, pageSize, rowsShown, running, onRun }: Props) {
  const btn = "rounded px-2 py-0.5 hover:bg-accent disabled:opacity-40 disabled:hover:bg-transparent";
  return (
    <div data-testid="paging-bar" className="flex shrink-0 flex-wrap items-center gap-2 border-t border-border bg-sidebar px-3 py-1 text-[12px]">
      {showAll ? (
        <>
          <span className="text-[rgb(250,204,21)]">Showing all {fmt(rowsShown)} rows — safety limit bypassed</span>
          <button type="button" className={btn + " ml-auto text-text-secondary"} disabled={running} onClick={() => onRun({ offset: 0, limit: pageSize })}>
            Apply Safety Limit
          </button>
        </>
      ) : (
        <>
          <span className="text-text-muted" data-testid="paging-range">
            Rows {fmt(offset + 1)}–{fmt(offset + rowsShown)} · query has no LIMIT
          </span>
          <button type="button" className={btn + " text-text-secondary"} disabled={offset === 0 || running} onClick={() => onRun({ offset: Math.max(0, offset - pageSize), limit: pageSize })}>
            ← Prev
          </button>
          <button type="button" className={btn + " text-text-secondary"} disabled={rowsShown < pageSize || running} onClick={() => onRun({ offset: offset + pageSize, limit: pageSize })}>
            Next →
          </button>
          <span className="ml-auto text-text-muted">Rows:</span>
          {PAGE_SIZES.map((n) => (
            <button
              key={n}
              type="button"
              disabled={running}
              onClick={() => onRun({ offset: 0, limit: n })}
              className={btn + (n === pageSize ? " bg-highlight/30 text-text-primary" : " text-text-secondary")}
            >
              {fmt(n)}
            </button>
          ))}
          <button
            type="button"
            disabled={running}
            title="Fetch every row, ignoring the safety limit — can be slow on large tables"
            onClick={() => onRun({ showAll: true, limit: pageSize })}
            className={btn + " text-[rgb(250,204,21)]"}
          >
            Show all data
          </button>
        </>
      )}
    </div>
  );
}
