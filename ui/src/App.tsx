import { useState } from "react";
import { invoke, listen } from "./ipc";
import Shell from "./shell/Shell";
import { createAppStore } from "./store/appStore";
import { AppStoreContext } from "./store/useAppStore";

// One store for the life of the page.
export default function App() {
  const [store] = useState(() => createAppStore({ invoke: (cmd, args) => invoke(cmd, args), listen }));
  return (
    <AppStoreContext.Provider value={store}>
      <Shell />
    </AppStoreContext.Provider>
  );
}
