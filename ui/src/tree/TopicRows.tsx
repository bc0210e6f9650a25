import { ChevronDown, ChevronRight, Hash } from "lucide-react";
import type { TopicNode } from "../mqtt/topicTree";

interface Props {
  node: TopicNode;
  depth: number;
  isExpanded: (fullPath: string) => boolean;
  onToggle: (fullPath: string) => void;
  onOpen: (fullPath: string) => void;
}

const byName = (a: TopicNode, b: TopicNode) => a.name.localeCompare(b.name);

// The children of a node, and under each expanded one its own children.
export default function TopicRows({ node, depth, isExpanded, onToggle, onOpen }: Props) {
  return (
    <>
      {[...node.children.values()].sort(byName).map((child) => {
        const open = isExpanded(child.fullPath);
        const parent = child.children.size > 0;
        return (
          <div key={child.name}>
            <div
              data-testid="topic-row"
              data-topic={child.fullPath}
              className="flex cursor-pointer items-center gap-1 py-0.5 pr-2 text-xs text-text-primary hover:bg-accent/50"
              style={{ paddingLeft: 12 + 14 * depth }}
              onClick={() => onOpen(child.fullPath)}
            >
              {parent ? (
                <button
                  type="button"
                  data-testid="topic-expand"
                  className="w-3 shrink-0 text-text-muted"
                  onClick={(e) => {
                    e.stopPropagation();
                    onToggle(child.fullPath);
                  }}
                >
                  {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                </button>
              ) : (
                <span className="w-3 shrink-0" />
              )}
              <Hash size={11} className="shrink-0 text-fuchsia-500" />
              <span className="min-w-0 flex-1 truncate">{child.name}</span>
              {child.messageCount > 0 && (
                <span data-testid="topic-count" className="shrink-0 rounded bg-accent px-1 text-[10px] text-text-secondary">
                  {child.messageCount}
                </span>
              )}
            </div>
            {parent && open && <TopicRows node={child} depth={depth + 1} isExpanded={isExpanded} onToggle={onToggle} onOpen={onOpen} />}
          </div>
        );
      })}
    </>
  );
}
