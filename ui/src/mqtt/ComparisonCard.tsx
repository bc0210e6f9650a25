import { useMemo } from "react";
import MessageCard from "./MessageCard";
import { diffLines, payloadLines } from "./payloadDiff";
import type { TopicMessage } from "../model/topicTree";

const LINE_CLASS = { same: "", add: "bg-green-500/15", remove: "bg-red-500/15" } as const;

// The newest message compared line by line with the one before it. Without
// a previous message, or beyond the comparison's line cap, the plain card.
export default function ComparisonCard({ previous, current }: { previous: TopicMessage | undefined; current: TopicMessage }) {
  const prevPayload = previous?.payload;
  const lines = useMemo(
    () => (prevPayload === undefined ? null : diffLines(payloadLines(prevPayload), payloadLines(current.payload))),
    [prevPayload, current.payload],
  );
  if (lines === null) return <MessageCard message={current} />;
  const added = lines.filter((l) => l.kind === "add").length;
  const removed = lines.filter((l) => l.kind === "remove").length;
  return (
    <MessageCard message={current}>
      <div data-testid="mqtt-diff" className="whitespace-pre-wrap break-all font-mono text-[0.75rem] leading-relaxed text-text-primary">
        {lines.map((l, i) => (
          <div
            key={i}
            data-diff={l.kind}
            className={LINE_CLASS[l.kind]}
            dangerouslySetInnerHTML={{ __html: l.html === "" ? "&nbsp;" : l.html }}
          />
        ))}
      </div>
      <div data-testid="mqtt-diff-summary" className="mt-1 text-[10px] text-text-muted">
        {added === 0 && removed === 0 ? (
          "No changes from previous message"
        ) : (
          <>
            Comparing with previous message: <span className="text-green-400">+{added} lines</span>,{" "}
            <span className="text-red-400">-{removed} lines</span>
          </>
        )}
      </div>
    </MessageCard>
  );
}
