// First, so that its call leaves before the other modules are evaluated.
import { savedConnectionsAnswer } from "./startup/earlyCalls";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import * as ipc from "./ipc";
import { parseJson } from "./text/json";
import "./index.css";

// Under WebDriver the end-to-end tests drive the page's own client, so that
// they exercise the same code paths as the interface does; the benchmarks
// also time the page's JSON reader on its own.
if (navigator.webdriver) {
  (window as unknown as { __dovraIpc: typeof ipc & { parseJson: typeof parseJson } }).__dovraIpc = {
    ...ipc,
    parseJson,
  };
}
ipc.installLinkRule();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App savedConnections={savedConnectionsAnswer} />
  </StrictMode>,
);
