import { CodeXml, Columns2, Database, Rows2, Table, X } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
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
// layer is visible, so switching tabs loses no state. A layer is an element
// of its own that the body is portalled into; moving the tab into or out of
// the split pane moves that element, so the body (its result, its editor)
// is never made anew.
export default function TabArea(p: Props) {
  const pane = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const vertical = p.orientation === "vertical";
  const hasActive = p.tabs.some((t) => t.id === p.activeTabId);
  const layers = useRef<string[]>([]);
  layers.current = layerOrder(layers.current, p.tabs.map((t) => t.id));
  const byId = new Map(p.tabs.map((t) => [t.id, t]));
  const mainRef = useRef<HTMLDivElement>(null);
  const splitRef = useRef<HTMLDivElement>(null);
  const hosts = useRef(new Map<string, HTMLDivElement>());
  const hostOf = (id: string) => {
    let el = hosts.current.get(id);
    if (!el) {
      el = document.createElement("div");
      el.className = "absolute inset-0 overflow-hidden";
      hosts.current.set(id, el);
    }
    return el;
  };
  const splitId = p.splitTab?.id ?? null;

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
      <div ref={mainRef} className="relative min-h-0 min-w-0 flex-1">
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
            <div ref={splitRef} className="relative min-h-0 flex-1 overflow-hidden" />
          </div>
        </>
      )}
      {/* After both containers, so that their refs are set when it runs. */}
      <PlaceLayers
        order={layers.current}
        splitId={splitId}
        activeId={p.activeTabId}
        hostOf={hostOf}
        hosts={hosts.current}
        main={mainRef}
        split={splitRef}
      />
      {layers.current.map((id) => createPortal(<Body tab={byId.get(id)!} />, hostOf(id), id))}
    </div>
  );
}

// Puts each tab's layer where it belongs before any body's own layout effects
// run (this stands after the containers and before the portals, and layout
// effects run in that order): bodies that measure themselves find their layer
// in the page. A layer already in place
// is left alone, since moving an element resets what lies inside it.
function PlaceLayers(p: {
  order: readonly string[];
  splitId: string | null;
  activeId: string | null;
  hostOf: (id: string) => HTMLDivElement;
  hosts: Map<string, HTMLDivElement>;
  main: React.RefObject<HTMLDivElement>;
  split: React.RefObject<HTMLDivElement>;
}) {
  useLayoutEffect(() => {
    const open = new Set(p.order);
    for (const [id, el] of p.hosts) {
      if (open.has(id)) continue;
      el.remove();
      p.hosts.delete(id);
    }
    for (const id of p.order) {
      const el = p.hostOf(id);
      const inSplit = id === p.splitId;
      const parent = inSplit ? p.split.current : p.main.current;
      el.style.display = inSplit || id === p.activeId ? "" : "none";
      if (parent && el.parentNode !== parent) parent.insertBefore(el, inSplit ? null : nextLayer(parent, p.order, id, p.hosts));
    }
  });
  return null;
}

// The layer after `id` in the first-opened order that stands in `parent`, so
// that a layer coming back from the split pane returns to its place.
function nextLayer(parent: HTMLElement, order: readonly string[], id: string, hosts: Map<string, HTMLDivElement>): Node | null {
  for (let i = order.indexOf(id) + 1; i < order.length; i++) {
    const el = hosts.get(order[i]);
    if (el && el.parentNode === parent) return el;
  }
  // Else before the placeholder, if it is shown.
  const layers = new Set<Element>(hosts.values());
  for (const child of parent.children) if (!layers.has(child)) return child;
  return null;
}
