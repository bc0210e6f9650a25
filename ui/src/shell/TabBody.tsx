import type { Tab } from "../store/types";

// Table, query, topic and designer bodies come with their own views; until
// then a tab shows its caption.
export default function TabBody({ tab }: { tab: Tab }) {
  return (
    <div data-testid="tab-body" className="p-4 text-sm text-text-secondary">
      {tab.title}
    </div>
  );
}
