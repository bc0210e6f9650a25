import { ChevronDown, ChevronRight, Hash } from "lucide-react";
import { memo, useRef } from "react";
import type { TopicNode } from "../model/topicTree";

interface Props {
  node: TopicNode;
  depth: number;
  isExpanded: (fullPath: string) => boolean;
  onToggle: (fullPath: string) => void;
  onOpen: (fullPath: string) => void;
}

const collator = new Intl.Collator();
// Made once: React passes over an element it has drawn before unchanged.
const OPEN_ICON = <ChevronDown size={12} />;
const CLOSED_ICON = <ChevronRight size={12} />;
const HASH_ICON = <Hash size={11} className="shrink-0 text-fuchsia-500" />;

// The children's names in display order. Topics arrive by the thousand a
// second while their names rarely change, so the order is sorted again
// only when the set of names is not the one sorted last.
function useSortedNames(children: ReadonlyMap<string, TopicNode>): readonly string[] {
  const last = useRef<readonly string[]>([]);
  const same = last.current.length === children.size && last.current.every((name) => children.has(name));
  if (!same) last.current = [...children.keys()].sort(collator.compare);
  return last.current;
}

// The children of a node, and under each expanded one its own children.
// Trees share unchanged nodes, so a row whose node, depth, expansion and
// handlers are the same as last time is not drawn again.
function TopicRows({ node, depth, isExpanded, onToggle, onOpen }: Props) {
  const names = useSortedNames(node.children);
  return (
    <>
      {names.map((name) => {
        const child = node.children.get(name)!;
        return (
          <TopicRow
            key={name}
            node={child}
            depth={depth}
            open={isExpanded(child.fullPath)}
            isExpanded={isExpanded}
            onToggle={onToggle}
            onOpen={onOpen}
          />
        );
      })}
    </>
  );
}

const TopicRow = memo(function TopicRow({ node, depth, open, isExpanded, onToggle, onOpen }: Props & { open: boolean }) {
  const parent = node.children.size > 0;
  return (
    <div>
      <div
        data-testid="topic-row"
        data-topic={node.fullPath}
        className="flex cursor-pointer items-center gap-1 py-0.5 pr-2 text-xs text-text-primary hover:bg-accent/50"
        style={{ paddingLeft: 12 + 14 * depth }}
        onClick={() => onOpen(node.fullPath)}
      >
        {parent ? (
          <button
            type="button"
            data-testid="topic-expand"
            className="w-3 shrink-0 text-text-muted"
            onClick={(e) => {
              e.stopPropagation();
              onToggle(node.fullPath);
            }}
          >
            {open ? OPEN_ICON : CLOSED_ICON}
          </button>
        ) : (
          <span className="w-3 shrink-0" />
        )}
        {HASH_ICON}
        <span className="min-w-0 flex-1 truncate">{node.name}</span>
        {node.messageCount > 0 && (
          <span data-testid="topic-count" className="shrink-0 rounded bg-accent px-1 text-[10px] text-text-secondary">
            {node.messageCount}
          </span>
        )}
      </div>
      {parent && open && <MemoTopicRows node={node} depth={depth + 1} isExpanded={isExpanded} onToggle={onToggle} onOpen={onOpen} />}
    </div>
  );
});

const MemoTopicRows = memo(TopicRows);
export default MemoTopicRows;
