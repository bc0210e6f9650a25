import { lazy, Suspense } from "react";
import type { Tab } from "../store/types";

const TableTab = lazy(() => import("../table/TableTab"));

// Query, topic and designer bodies come with their own views; until then a
// tab shows its caption.
export default function TabBody({ tab }: { tab: Tab }) {
  if (tab.type === "table")
    return (
      <div data-testid="tab-body" className="h-full">
        <Suspense fallback={null}>
          <TableTab tab={tab} />
        </Suspense>
      </div>
    );
  return (
    <div data-testid="tab-body" className="p-4 text-sm text-text-secondary">
      {tab.title}
    </div>
  );
}
