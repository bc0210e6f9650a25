import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { LogInput } from "../store/appStore";
import type { TableData } from "../store/tableData";
import { alignRows, logText, shouldLoadMore, type Row, type SortDir } from "./tableLogic";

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
  // What else is reset with every reload and page change (the edits, the
  // editor, the selection).
  onReset: () => void;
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
  const [loading, setLoading] = useState(false);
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
    setLoading(true);
    setError(null);
    setWarning(null);
    now.current.onReset();
    setNewRow(null);
    return gen;
  };
  const endGeneration = (gen: number) => {
    if (generation.current !== gen) return;
    busy.current = false;
    setLoading(false);
  };
  const takePage = (r: { columns: string[]; rows: unknown[][]; row_count: number; execution_time_ms: number }, page: number) => {
    setAllColumns(r.columns);
    setShownCount(r.columns.length);
    setTotal(r.row_count);
    setElapsed(r.execution_time_ms);
    setRows(r.rows.map((x) => [...x]));
    setPagesLoaded(page + 1);
    setExhausted(r.rows.length < pageSize);
  };

  const reload = useCallback(async () => {
    if (!connectionId) return;
    const gen = startGeneration();
    setRows([]);
    setPagesLoaded(0);
    setExhausted(false);
    void data.primaryKeys(connectionId, database, now.current.keyTable).then((keys) => generation.current === gen && setPrimaryKeys(keys));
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
    if (newRow !== null) setRows((r) => r.slice(0, newRow));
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
      if (laid.columns.length !== columnsNow.length) {
        const grow = laid.columns.length - columnsNow.length;
        setRows((old) => [...old.map((x) => [...x, ...new Array(grow).fill(undefined)]), ...laid.rows]);
        setAllColumns(laid.columns);
      } else setRows((old) => [...old, ...laid.rows]);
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
      if (!o.infiniteScroll || !connectionId || busy.current || retryAfterScroll.current || moreTicket.current !== null) return;
      const go = shouldLoadMore({
        lastDrawn: lastDrawn.current,
        displayed: displayedCount.current,
        loaded: rows.length,
        total,
        busy: loading || loadingMore,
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
    loading,
    setLoading: (on: boolean) => {
      busy.current = on;
      setLoading(on);
    },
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
