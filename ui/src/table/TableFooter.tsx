import { loadedText, pageCount, PAGE_SIZES, pagingText } from "./tableLogic";

interface Props {
  infiniteScroll: boolean;
  pagesLoaded: number;
  loadedCount: number;
  total: number;
  pageSize: number;
  busy: boolean;
  onPrev: () => void;
  onNext: () => void;
  onPageSize: (n: number) => void;
  onToggleInfinite: () => void;
}

export default function TableFooter(p: Props) {
  const current = Math.max(0, p.pagesLoaded - 1);
  const pages = pageCount(p.total, p.pageSize);
  const nav = "rounded px-1.5 py-0.5 hover:bg-accent disabled:opacity-40 disabled:hover:bg-transparent";
  return (
    <div data-testid="table-footer" className="flex shrink-0 items-center gap-2 border-t border-border bg-sidebar px-3 py-1 text-xs text-text-secondary">
      {p.infiniteScroll ? (
        <span data-testid="footer-text">{loadedText(p.loadedCount, p.total)}</span>
      ) : (
        <>
          <button type="button" data-testid="prev-page" disabled={current <= 0 || p.busy} onClick={p.onPrev} className={nav}>
            ← Prev
          </button>
          <span data-testid="footer-text">{pagingText(p.pagesLoaded, p.total, p.pageSize)}</span>
          <button type="button" data-testid="next-page" disabled={current + 1 >= pages || p.busy} onClick={p.onNext} className={nav}>
            Next →
          </button>
        </>
      )}
      <div className="flex-1" />
      <span className="text-text-muted">Rows:</span>
      {PAGE_SIZES.map((n) => (
        <button
          key={n}
          type="button"
          data-testid={`page-size-${n}`}
          onClick={() => p.onPageSize(n)}
          className={"rounded px-1.5 py-0.5 " + (n === p.pageSize ? "bg-highlight text-white" : "hover:bg-accent")}
        >
          {n}
        </button>
      ))}
      <button
        type="button"
        data-testid="infinite-scroll"
        title="Toggle infinite scroll"
        onClick={p.onToggleInfinite}
        className="ml-2 flex items-center gap-1.5"
      >
        <span className={"relative inline-block h-3 w-6 rounded-full " + (p.infiniteScroll ? "bg-highlight" : "bg-border")}>
          <span
            className={"absolute top-0.5 h-2 w-2 rounded-full bg-white transition-all " + (p.infiniteScroll ? "left-3.5" : "left-0.5")}
          />
        </span>
        Infinite scroll
      </button>
    </div>
  );
}
