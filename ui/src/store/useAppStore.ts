import { createContext, useContext, useSyncExternalStore } from "react";
import type { AppState, AppStore } from "./appStore";

export const AppStoreContext = createContext<AppStore | null>(null);

export function useStore(): AppStore {
  const store = useContext(AppStoreContext);
  if (!store) throw new Error("AppStoreContext is missing");
  return store;
}

// Re-renders when the selected value changes identity.
export function useAppState<T>(select: (s: AppState) => T): T {
  const store = useStore();
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}
