import { useState } from "react";
import { invoke, listen } from "./ipc";
import Shell from "./shell/Shell";
import { createAppStore } from "./store/appStore";
import { AppStoreContext } from "./store/useAppStore";

// One store for the life of the page. `savedConnections` is the answer of a
// "load_connections" already asked for, if any.
export default function App({ savedConnections }: { savedConnections?: Promise<unknown> }) {
  const [store] = useState(() =>
    createAppStore({ invoke: (cmd, args) => invoke(cmd, args), listen, savedConnections }),
  );
  return (
    <AppStoreContext.Provider value={store}>
      <Shell />
    </AppStoreContext.Provider>
  );
}
