import { useEffect, useRef, useState } from "react";
import type { Tab } from "../model/types";
import type { SplitOrientation } from "./layout";

// The split pane: which tab it shows, side by side or stacked, and its size.
// It shows a tab that is still open and not the active one.
export function useSplitPane(tabs: readonly Tab[], activeTabId: string | null) {
  const [splitTabId, setSplitTabId] = useState<string | null>(null);
  const [orientation, setOrientation] = useState<SplitOrientation>("vertical");
  const [splitSize, setSplitSize] = useState(420);
  const areaRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (splitTabId !== null && (splitTabId === activeTabId || !tabs.some((t) => t.id === splitTabId))) {
      setSplitTabId(null);
    }
  }, [splitTabId, activeTabId, tabs]);

  // The first tab opened in the pane takes half the area.
  const openInSplit = (id: string) => {
    if (splitTabId === null) {
      const r = areaRef.current?.getBoundingClientRect();
      const along = orientation === "vertical" ? r?.width ?? 0 : r?.height ?? 0;
      setSplitSize(Math.round(along / 2));
    }
    setSplitTabId(id);
  };

  const flip = (size: { width: number; height: number }) => {
    const next: SplitOrientation = orientation === "vertical" ? "horizontal" : "vertical";
    setOrientation(next);
    const along = next === "vertical" ? size.width : size.height;
    if (along > 0) setSplitSize(Math.round(along / 2));
  };

  return {
    splitTab: tabs.find((t) => t.id === splitTabId && t.id !== activeTabId) ?? null,
    orientation,
    splitSize,
    setSplitSize,
    areaRef,
    openInSplit,
    flip,
    closeSplit: () => setSplitTabId(null),
  };
}
