// Page size and infinite scroll of each table tab, by tab id. They live in
// memory for the page's life only (a reload starts every tab again at 100
// rows with paging), and outlive the view, which is made anew when its tab
// moves into or out of the split pane.
import { useSyncExternalStore } from "react";

export interface TabViewOptions {
  pageSize: number;
  infiniteScroll: boolean;
}

export const DEFAULT_VIEW_OPTIONS: TabViewOptions = { pageSize: 100, infiniteScroll: false };

const options = new Map<string, TabViewOptions>();
const listeners = new Set<() => void>();

export function viewOptionsOf(tabId: string): TabViewOptions {
  return options.get(tabId) ?? DEFAULT_VIEW_OPTIONS;
}

export function updateViewOptions(tabId: string, change: Partial<TabViewOptions>): void {
  options.set(tabId, { ...viewOptionsOf(tabId), ...change });
  for (const l of listeners) l();
}

export function useViewOptions(tabId: string): TabViewOptions {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => viewOptionsOf(tabId),
  );
}
