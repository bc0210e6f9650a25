import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { LogInput } from "../store/appStore";
import type { TableData } from "../store/tableData";
import { alignRows, appendLaid, logText, shouldLoadMore, type Row, type SortDir } from "./tableLogic";

type Log = (e: Omit<LogInput, "connectionName" | "database">) => void;

interface Options {
  data: TableData;
  connectionId: string | undefined;
  database: string;
  table: string;
  tableRef: string;
  // The table as get_primary_keys is given it.
  keyTable: string;
  pageSize: number;
  sortCol: string | null;
  sortDir: SortDir;
  infiniteScroll: boolean;
  // Changes when the connection's name or kind changes: a reconnect reloads.
  reloadKey: string;
  // What else is reset when the loaded rows go (the edits, the editor, the
  // selection): at once on a reload, when the answer lands on a page change.
  onReset: () => void;
  // The new row at this index left the loaded rows (a page change started).
  onNewRowGone: (index: number) => void;
  log: Log;
}

// The pages of a table view: the first page on every reload, page changes,
// and further pages while infinite scroll is on. The new row lives here too:
// it is the last loaded row, and no page may land after it.
export function usePageLoader(o: Options) {
  // Names of the loaded values by position: the first page's columns (the
  // ones shown), then names first met in later pages.
  const [allColumns, setAllColumns] = useState<string[]>([]);
  const [shownCount, setShownCount] = useState(0);
  const [rows, setRows] = useState<Row[]>([]);
  const [total, setTotal] = useState(0);
  const [elapsed, setElapsed] = useState(0);
  const [pagesLoaded, setPagesLoaded] = useState(0);
  // A reload or page change is on its way: the rows shown are about to be
  // replaced, so nothing may be edited, selected or deleted on them.
  const [replacing, setReplacing] = useState(false);
  const [committing, setCommittingState] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [exhausted, setExhausted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [primaryKeys, setPrimaryKeys] = useState<string[]>([]);
  const [newRow, setNewRow] = useState<number | null>(null);

  // Every reload and page change starts a generation; an answer of an older
  // one never reaches the screen. A load of more rows belongs to the
  // generation it started in and has a ticket of its own, so it can neither
  // take the place of a reload nor be taken for one.
  const generation = useRef(0);
  const busy = useRef(false);
  const committingNow = useRef(false);
  // The primary keys belong to the table, not to a page: only a newer reload
  // may drop their answer.
  const keysTicket = useRef(0);
  const moreTicket = useRef<number | null>(null);
  const moreCount = useRef(0);
  // Set when loading more rows failed; the next scroll clears it.
  const retryAfterScroll = useRef(false);
  const scrollTop = useRef<(() => void) | null>(null);
  const scrollBottom = useRef<(() => void) | null>(null);
  const now = useRef(o);
  now.current = o;

  const { data, connectionId, database, table, pageSize, sortCol, sortDir, tableRef } = o;
  const fetchPage = useCallback(
    (page: number) => data.page({ connectionId: connectionId ?? "", database, table, page, pageSize, sortCol, sortDir }),
    [data, connectionId, database, table, pageSize, sortCol, sortDir],
  );

  const startGeneration = () => {
    const gen = ++generation.current;
    busy.current = true;
    retryAfterScroll.current = false;
    moreTicket.current = null;
    setLoadingMore(false);
    setReplacing(true);
    setError(null);
    setWarning(null);
    return gen;
  };
  const endGeneration = (gen: number) => {
    if (generation.current !== gen) return;
    busy.current = false;
    setReplacing(false);
  };
  const takePage = (r: { columns: string[]; rows: unknown[][]; row_count: number; execution_time_ms: number }, page: number) => {
    setAllColumns(r.columns);
    setShownCount(r.columns.length);
    setTotal(r.row_count);
    setElapsed(r.execution_time_ms);
    setRows(r.rows.map((x) => [...x]));
    // The rows the edits and the selection belonged to are gone now.
    now.current.onReset();
    setPagesLoaded(page + 1);
    setExhausted(r.rows.length < pageSize);
  };

  const reload = useCallback(async () => {
    if (!connectionId) return;
    const gen = startGeneration();
    now.current.onReset();
    setNewRow(null);
    setRows([]);
    setPagesLoaded(0);
    setExhausted(false);
    const keys = ++keysTicket.current;
    void data.primaryKeys(connectionId, database, now.current.keyTable).then((k) => keysTicket.current === keys && setPrimaryKeys(k));
    const sql = logText(tableRef, sortCol, sortDir, pageSize, 0);
    try {
      const r = await fetchPage(0);
      if (generation.current !== gen) return;
      takePage(r, 0);
      now.current.log({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
    } catch (e) {
      if (generation.current !== gen) return;
      setError(String(e));
      now.current.log({ sql, status: "error", error: String(e) });
    }
    endGeneration(gen);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connectionId, database, table, pageSize, sortCol, sortDir, tableRef, fetchPage, data]);

  const goToPage = async (page: number) => {
    const gen = startGeneration();
    // The new row never becomes a row of the page held, whatever the answer.
    if (newRow !== null) {
      setRows((r) => r.slice(0, newRow));
      setNewRow(null);
      now.current.onNewRowGone(newRow);
    }
    try {
      const r = await fetchPage(page);
      if (generation.current !== gen) return;
      takePage(r, page);
      scrollTop.current?.();
    } catch (e) {
      if (generation.current !== gen) return;
      setError(String(e));
    }
    endGeneration(gen);
  };

  const loadMore = async () => {
    const gen = generation.current;
    const ticket = ++moreCount.current;
    moreTicket.current = ticket;
    setLoadingMore(true);
    const sql = logText(tableRef, sortCol, sortDir, pageSize, pagesLoaded * pageSize);
    const current = () => generation.current === gen && moreTicket.current === ticket;
    try {
      const r = await fetchPage(pagesLoaded);
      if (!current()) return;
      const columnsNow = allColumns;
      const laid = alignRows(columnsNow, r.columns, r.rows);
      setRows((old) => appendLaid(old, columnsNow.length, laid));
      if (laid.columns.length !== columnsNow.length) setAllColumns(laid.columns);
      setPagesLoaded((n) => n + 1);
      if (r.rows.length < pageSize) setExhausted(true);
      now.current.log({ sql, status: "success", rowsAffected: r.row_count, executionTimeMs: r.execution_time_ms });
    } catch (e) {
      if (current()) {
        setError(String(e));
        // Tried again only once the user scrolls, not in a loop against a
        // failing server.
        retryAfterScroll.current = true;
      }
    } finally {
      if (moreTicket.current === ticket) {
        moreTicket.current = null;
        setLoadingMore(false);
      }
    }
  };

  // Drops a load of more rows on its way: its rows would land after the new
  // row. The page is asked for again once the new row is saved or dropped.
  const cancelMore = () => {
    if (moreTicket.current === null) return;
    moreTicket.current = null;
    setLoadingMore(false);
  };

  const reloadLatest = useRef(reload);
  reloadLatest.current = reload;

  // Reads the rows held again (the page shown; with infinite scroll every
  // page loaded) where the database filled in what a commit stored. `take`
  // hears of them before they replace the loaded rows, to move what belongs
  // to them. A failure leaves the rows as they are.
  const rereadHeld = async (take: (fresh: Row[], columns: readonly string[]) => void) => {
    if (!connectionId) return;
    const gen = ++generation.current;
    busy.current = true;
    moreTicket.current = null;
    setLoadingMore(false);
    setReplacing(true);
    const first = o.infiniteScroll ? 0 : Math.max(0, pagesLoaded - 1);
    try {
      let cols = allColumns;
      let fresh: Row[] = [];
      let count = total;
      for (let p = first; p < Math.max(first + 1, pagesLoaded); p++) {
        const r = await fetchPage(p);
        if (generation.current !== gen) return;
        const laid = alignRows(cols, r.columns, r.rows);
        fresh = appendLaid(fresh, cols.length, laid);
        cols = laid.columns;
        count = r.row_count;
      }
      take(fresh, cols);
      setAllColumns(cols);
      setRows(fresh);
      setTotal(count);
      setNewRow(null);
    } catch {
      // The rows stay as the commit left them.
    } finally {
      endGeneration(gen);
    }
  };
  const rereadLatest = useRef(rereadHeld);
  rereadLatest.current = rereadHeld;

  // Rows deleted from the table leave the loaded rows; the indexes after them
  // close up.
  const removeRows = (indexes: readonly number[]) => {
    if (indexes.length === 0) return;
    const gone = new Set(indexes);
    setRows((rs) => rs.filter((_, i) => !gone.has(i)));
    setTotal((t) => Math.max(0, t - gone.size));
  };

  // Before the trigger below: a reconnect must start its reload before the
  // trigger looks at the rows about to go.
  useEffect(() => {
    void reload();
  }, [reload, o.reloadKey]);

  // The trigger is reckoned from the current values on every drawn-range
  // report and after every change of what is loaded, never from a flag that
  // two reports in one pass could leave unchanged.
  const lastDrawn = useRef<number | null>(null);
  const displayedCount = useRef(0);
  const maybeLoadMore = useRef(() => {});
  useLayoutEffect(() => {
    maybeLoadMore.current = () => {
      if (!o.infiniteScroll || !connectionId || busy.current || committingNow.current || retryAfterScroll.current || moreTicket.current !== null)
        return;
      const go = shouldLoadMore({
        lastDrawn: lastDrawn.current,
        displayed: displayedCount.current,
        loaded: rows.length,
        total,
        busy: replacing || committing || loadingMore,
        exhausted,
        hasNewRow: newRow !== null,
      });
      if (go) void loadMore();
    };
  });
  const onDrawn = useCallback((last: number | null) => {
    if (retryAfterScroll.current && last !== lastDrawn.current) retryAfterScroll.current = false;
    lastDrawn.current = last;
    maybeLoadMore.current();
  }, []);
  const setDisplayedCount = (n: number) => {
    displayedCount.current = n;
  };
  useEffect(() => {
    maybeLoadMore.current();
  });

  return {
    allColumns,
    columns: shownCount === allColumns.length ? allColumns : allColumns.slice(0, shownCount),
    rows,
    setRows,
    total,
    elapsed,
    pagesLoaded,
    loading: replacing || committing,
    replacing,
    setCommitting: (on: boolean) => {
      committingNow.current = on;
      setCommittingState(on);
    },
    // The generation the rows on screen belong to: work that started in an
    // older one must not touch them.
    generationNow: () => generation.current,
    // The reload as it stands when it runs: the sort, size and connection of
    // that moment, not of the moment a commit or delete began.
    reloadNow: () => reloadLatest.current(),
    rereadNow: (take: (fresh: Row[], columns: readonly string[]) => void) => rereadLatest.current(take),
    removeRows,
    loadingMore,
    error,
    setError,
    warning,
    setWarning,
    primaryKeys,
    newRow,
    setNewRow,
    reload,
    goToPage,
    cancelMore,
    onDrawn,
    setDisplayedCount,
    scrollTop,
    scrollBottom,
  };
}
