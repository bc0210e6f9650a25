import { lazy, Suspense } from "react";
import type { Tab } from "../store/types";

// Loaded when the first query tab shows, so the editors do not slow the start.
const QueryTabHost = lazy(() => import("../query/QueryTabHost"));
const TopicTab = lazy(() => import("../mqtt/TopicTab"));

// Table and designer bodies come with their own views; until then such a
// tab shows its caption.
export default function TabBody({ tab }: { tab: Tab }) {
  if (tab.type === "query") {
    return (
      <Suspense fallback={null}>
        <QueryTabHost tab={tab} />
      </Suspense>
    );
  }
  if (tab.type === "mqtt-topic") {
    return (
      <Suspense fallback={null}>
        <TopicTab tab={tab} />
      </Suspense>
    );
  }
  return (
    <div data-testid="tab-body" className="p-4 text-sm text-text-secondary">
      {tab.title}
    </div>
  );
}
