import { CodeXml, Columns2, Database, Rows2, Table, X } from "lucide-react";
import { memo, useRef, useState } from "react";
import type { Tab } from "../model/types";
import { followDrag } from "../widgets/drag";
import { layerOrder, splitSizeAfter, type SplitOrientation } from "./layout";
import TabBody from "./TabBody";

// Bodies read the store themselves; redrawing the shell (an MQTT flood does
// so many times a second) leaves them alone while their tab is the same.
const Body = memo(TabBody);

interface Props {
  tabs: readonly Tab[];
  activeTabId: string | null;
  hasActiveDataSource: boolean;
  splitTab: Tab | null;
  orientation: SplitOrientation;
  splitSize: number;
  onSplitSize: (size: number) => void;
  onFlip: (areaSize: { width: number; height: number }) => void;
  onCloseSplit: () => void;
  areaRef: React.RefObject<HTMLDivElement>;
}

// Every tab keeps its body mounted in a layer of its own; only the active
// layer is visible, so switching tabs loses no state.
export default function TabArea(p: Props) {
  const pane = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const vertical = p.orientation === "vertical";
  const hasActive = p.tabs.some((t) => t.id === p.activeTabId);
  const layers = useRef<string[]>([]);
  layers.current = layerOrder(layers.current, p.tabs.map((t) => t.id));
  const byId = new Map(p.tabs.map((t) => [t.id, t]));

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    setDragging(true);
    const start = p.splitSize;
    const inner = () => ({ width: window.innerWidth, height: window.innerHeight });
    followDrag(
      e,
      (dx, dy) => {
        const size = splitSizeAfter(start, vertical ? dx : dy, p.orientation, inner());
        if (pane.current) pane.current.style[vertical ? "width" : "height"] = `${size}px`;
      },
      (dx, dy) => {
        setDragging(false);
        p.onSplitSize(splitSizeAfter(start, vertical ? dx : dy, p.orientation, inner()));
      },
    );
  };

  return (
    <div ref={p.areaRef} data-testid="tab-area" className={"flex min-h-0 min-w-0 flex-1 " + (vertical ? "flex-row" : "flex-col")}>
      <div className="relative min-h-0 min-w-0 flex-1">
        {layers.current
          .map((id) => byId.get(id)!)
          .filter((t) => t.id !== p.splitTab?.id)
          .map((t) => (
            <div key={t.id} className="absolute inset-0 overflow-hidden" style={{ display: t.id === p.activeTabId ? undefined : "none" }}>
              <Body tab={t} />
            </div>
          ))}
        {!hasActive && (
          <div data-testid="placeholder" className="absolute inset-0 flex flex-col items-center justify-center gap-2">
            <Database size={48} className="opacity-20" />
            <div className="text-text-secondary">No tab open</div>
            <div className="text-xs text-text-muted">
              {p.hasActiveDataSource
                ? "Open a table or start a new query for this data source"
                : "Connect to a database and open a table or start a new query"}
            </div>
          </div>
        )}
      </div>
      {p.splitTab && (
        <>
          <div
            data-testid="split-handle"
            onMouseDown={startDrag}
            className={
              (vertical ? "w-1 cursor-col-resize " : "h-1 cursor-row-resize ") +
              "shrink-0 " +
              (dragging ? "bg-highlight/40" : "bg-border hover:bg-highlight/40")
            }
          />
          <div
            ref={pane}
            data-testid="split-pane"
            className="flex shrink-0 flex-col overflow-hidden"
            style={vertical ? { width: p.splitSize } : { height: p.splitSize }}
          >
            <div className="flex items-center gap-2 border-b border-border bg-sidebar px-3 py-1.5">
              <Columns2 size={12} color="rgb(96 165 250)" />
              {p.splitTab.type === "table" ? (
                <Table size={12} color="rgb(147 197 253)" />
              ) : (
                <CodeXml size={12} className="text-highlight" />
              )}
              <span className="min-w-0 flex-1 truncate text-xs text-text-secondary">{p.splitTab.title}</span>
              <button
                type="button"
                title={vertical ? "Stack split pane below" : "Place split pane side by side"}
                onClick={() => {
                  const r = p.areaRef.current?.getBoundingClientRect();
                  p.onFlip({ width: r?.width ?? 0, height: r?.height ?? 0 });
                }}
                className="text-text-muted hover:text-text-primary"
              >
                {vertical ? <Rows2 size={13} /> : <Columns2 size={13} />}
              </button>
              <button type="button" title="Close split view" onClick={p.onCloseSplit} className="text-text-muted hover:text-text-primary">
                <X size={13} />
              </button>
            </div>
            <div className="relative min-h-0 flex-1 overflow-hidden">
              <Body tab={p.splitTab} />
            </div>
          </div>
        </>
      )}
    </div>
  );
}
