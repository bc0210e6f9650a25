import { lazy, Suspense } from "react";
import type { Tab } from "../store/types";

const TopicTab = lazy(() => import("../mqtt/TopicTab"));

// Table, query, topic and designer bodies come with their own views; until
// then a tab shows its caption.
export default function TabBody({ tab }: { tab: Tab }) {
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
