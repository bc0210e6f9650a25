import { useEffect } from "react";
import { invoke } from "./ipc";

export default function App() {
  useEffect(() => {
    // The saved connections are the first thing the page asks the native
    // side for; what it does with them belongs to the store.
    invoke("load_connections").catch(() => {});
  }, []);
  return <div className="flex h-screen w-screen overflow-hidden" />;
}
