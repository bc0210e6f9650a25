import { lazy, Suspense } from "react";
import type { Tab } from "../model/types";

// Loaded when the first tab of their kind shows, so the editors and the grids
// do not slow the start.
const QueryTabHost = lazy(() => import("../query/QueryTabHost"));
const TableTab = lazy(() => import("../table/TableTab"));
const TopicTab = lazy(() => import("../mqtt/TopicTab"));

export default function TabBody({ tab }: { tab: Tab }) {
  if (tab.type === "query") {
    return (
      <Suspense fallback={null}>
        <QueryTabHost tab={tab} />
      </Suspense>
    );
  }
  if (tab.type === "table") {
    return (
      <div data-testid="tab-body" className="h-full">
        <Suspense fallback={null}>
          <TableTab tab={tab} />
        </Suspense>
      </div>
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
