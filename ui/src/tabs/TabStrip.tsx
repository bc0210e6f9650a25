import { CodeXml, Columns2, Crosshair, Hash, Plus, Table, X } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import ContextMenu, { type MenuEntry } from "../widgets/ContextMenu";
import type { Tab } from "../model/types";

export interface TabStripProps {
  tabs: readonly Tab[];
  activeTabId: string | null;
  splitTabId: string | null;
  canOpenQuery: boolean;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  onCloseOthers: (id: string) => void;
  onReorder: (ids: string[]) => void;
  onPromote: (id: string) => void;
  onLocate: (tab: Tab) => void;
  onNewQuery: () => void;
  onOpenInSplit: (id: string) => void;
}

const DRAG_THRESHOLD = 4;

function withInserted(ids: string[], id: string, at: number): string[] {
  const out = [...ids];
  out.splice(Math.min(at, out.length), 0, id);
  return out;
}

export default function TabStrip(p: TabStripProps) {
  const strip = useRef<HTMLDivElement>(null);
  const elements = useRef(new Map<string, HTMLDivElement>());
  const lefts = useRef(new Map<string, number>());
  const [drag, setDrag] = useState<{ id: string; drop: number } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; id: string } | null>(null);
  const [hover, setHover] = useState<string | null>(null);

  const recordLefts = () => {
    lefts.current = new Map([...elements.current].map(([id, el]) => [id, el.offsetLeft]));
  };

  const ids = p.tabs.map((t) => t.id);
  const order = drag ? withInserted(ids.filter((i) => i !== drag.id), drag.id, drag.drop) : ids;
  const byId = new Map(p.tabs.map((t) => [t.id, t]));
  const shown = order.map((id) => byId.get(id)!).filter(Boolean);

  // Slides every tab that moved from where it was to where it is now.
  useLayoutEffect(() => {
    for (const [id, el] of elements.current) {
      if (!drag || id === drag.id) {
        el.style.transform = "";
        el.style.transition = "";
        continue;
      }
      const before = lefts.current.get(id);
      if (before === undefined) continue;
      const delta = before - el.offsetLeft;
      if (Math.abs(delta) < 0.5) continue;
      el.style.transition = "none";
      el.style.transform = `translateX(${delta}px)`;
      void el.offsetWidth;
      el.style.transition = "transform 160ms ease";
      el.style.transform = "";
    }
  }, [order.join("\n"), drag?.id]); // eslint-disable-line react-hooks/exhaustive-deps

  if (p.tabs.length === 0 && !p.canOpenQuery) return <div className="flex-1" />;

  const onPress = (e: React.MouseEvent, tab: Tab) => {
    if (e.button === 1) {
      e.preventDefault();
      return;
    }
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    let moved = false;
    let drop = ids.indexOf(tab.id);
    recordLefts();
    setDrag({ id: tab.id, drop });
    const others = ids.filter((i) => i !== tab.id);
    const onMove = (ev: MouseEvent) => {
      if (Math.abs(ev.clientX - startX) > DRAG_THRESHOLD) moved = true;
      const s = strip.current;
      if (!s) return;
      const x = ev.clientX - s.getBoundingClientRect().left + s.scrollLeft;
      let next = others.findIndex((id) => {
        const el = elements.current.get(id);
        return el ? el.offsetLeft + el.offsetWidth / 2 > x : false;
      });
      if (next < 0) next = others.length;
      if (next !== drop) {
        drop = next;
        recordLefts();
        setDrag({ id: tab.id, drop });
      }
    };
    const onUp = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
      setDrag(null);
      if (moved) p.onReorder(withInserted(others, tab.id, drop));
      else p.onSelect(tab.id);
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
  };

  const menuTab = menu ? byId.get(menu.id) : undefined;
  const menuEntries: MenuEntry[] = [];
  if (menu && menuTab) {
    menuEntries.push({ label: "Close", icon: <X size={12} />, action: () => p.onClose(menu.id) });
    if (p.tabs.length > 1)
      menuEntries.push({ label: "Close Other Tabs", icon: <X size={12} />, action: () => p.onCloseOthers(menu.id) });
    menuEntries.push({ separator: true });
    const icon = <Columns2 size={12} />;
    if (menu.id === p.splitTabId) menuEntries.push({ label: "Already in Split View", icon, action: () => {}, disabled: true });
    else if (menu.id === p.activeTabId)
      menuEntries.push({ label: "Already Open (Active Tab)", icon, action: () => {}, disabled: true });
    else menuEntries.push({ label: "Open in Split View", icon, action: () => p.onOpenInSplit(menu.id) });
  }

  return (
    // Positioned, so the tabs' offsetLeft counts from the strip, as the
    // pointer's x does.
    <div
      ref={strip}
      data-testid="tab-strip"
      className="relative flex min-w-0 flex-1 items-center gap-1 overflow-x-auto border-b border-border bg-sidebar px-2 py-1.5"
    >
      {shown.map((tab) => {
        const active = tab.id === p.activeTabId;
        const dragged = drag?.id === tab.id;
        const split = tab.id === p.splitTabId;
        const iconColor = !active
          ? "text-text-muted"
          : tab.type === "table"
            ? "text-[rgb(147,197,253)]"
            : tab.type === "mqtt-topic"
              ? "text-[rgb(232,121,249)]"
              : "text-highlight";
        const look = dragged
          ? "opacity-40 scale-95 ring-1 ring-highlight/40"
          : active
            ? "bg-highlight/15 text-text-primary ring-1 ring-inset ring-highlight/30"
            : "text-text-muted hover:bg-accent/50 hover:text-text-secondary" + (split ? " ring-1 ring-inset ring-[rgb(96_165_250/0.4)]" : "");
        return (
          <div
            key={tab.id}
            ref={(el) => {
              if (el) elements.current.set(tab.id, el);
              else elements.current.delete(tab.id);
            }}
            data-testid="tab"
            data-tab-id={tab.id}
            title={split ? "Open in split view" : tab.preview ? "Preview tab \u2014 double-click to keep open" : undefined}
            onMouseDown={(e) => onPress(e, tab)}
            onMouseUp={(e) => {
              if (e.button === 1) p.onClose(tab.id);
            }}
            onDoubleClick={() => {
              if (!drag) p.onPromote(tab.id);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ x: e.clientX, y: e.clientY, id: tab.id });
            }}
            onMouseEnter={() => setHover(tab.id)}
            onMouseLeave={() => setHover((h) => (h === tab.id ? null : h))}
            className={"flex shrink-0 select-none items-center gap-1.5 rounded-lg py-1.5 pl-2.5 pr-1.5 " + look}
          >
            {split && <Columns2 size={11} color="rgb(96 165 250)" />}
            <span className={iconColor}>
              {tab.type === "table" ? (
                <button
                  type="button"
                  title="Show in structure"
                  className="flex items-center"
                  onMouseDown={(e) => e.stopPropagation()}
                  onClick={(e) => {
                    e.stopPropagation();
                    p.onLocate(tab);
                  }}
                >
                  {hover === tab.id ? <Crosshair size={13} /> : <Table size={13} />}
                </button>
              ) : tab.type === "mqtt-topic" ? (
                <Hash size={13} />
              ) : (
                <CodeXml size={13} />
              )}
            </span>
            <span className={"max-w-[140px] truncate text-xs " + (tab.preview ? "italic" : "")}>{tab.title}</span>
            <button
              type="button"
              className={hover === tab.id ? "visible" : "invisible"}
              onMouseDown={(e) => e.stopPropagation()}
              onClick={(e) => {
                e.stopPropagation();
                p.onClose(tab.id);
              }}
            >
              <X size={11} />
            </button>
          </div>
        );
      })}
      {p.canOpenQuery && (
        <button
          type="button"
          title="New query editor"
          onClick={p.onNewQuery}
          className="flex h-6 w-6 shrink-0 items-center justify-center rounded-md text-text-muted hover:bg-accent/50 hover:text-text-primary"
        >
          <Plus size={15} />
        </button>
      )}
      {menu && menuTab && (
        <ContextMenu x={menu.x} y={menu.y} width={160} entries={menuEntries} onClose={() => setMenu(null)} />
      )}
    </div>
  );
}
