import { Check, Copy } from "lucide-react";
import { memo, useMemo, type ReactNode } from "react";
import { highlightJson } from "../text/highlightJson";
import { useCopyFeedback } from "../widgets/useCopyFeedback";
import { jsonPayload } from "./payloadDiff";
import type { TopicMessage } from "../model/topicTree";

export const PAYLOAD_CLASS = "whitespace-pre-wrap break-all font-mono text-[0.75rem] leading-relaxed text-text-primary";

// One kept message: receive time, QoS, retain flag and a copy button over
// the payload (coloured JSON or plain text). `children` replaces the body.
function MessageCard({ message, children }: { message: TopicMessage; children?: ReactNode }) {
  const { copied, copy } = useCopyFeedback(1500);
  const plain = children === undefined;
  const html = useMemo(() => {
    const json = plain ? jsonPayload(message.payload) : undefined;
    return json === undefined ? undefined : highlightJson(json);
  }, [plain, message.payload]);

  return (
    <div data-testid="mqtt-message" className="group rounded-md border border-border bg-accent/20 px-3 py-2">
      <div className="mb-1 flex items-center gap-2 text-[10px] text-text-muted">
        <span>{new Date(message.timestampMs).toLocaleTimeString()}</span>
        <span>QoS {message.qos}</span>
        {message.retain && <span className="text-yellow-400">retained</span>}
        <button
          type="button"
          title="Copy payload"
          onClick={() => copy(message.payload)}
          className={"ml-auto flex items-center rounded px-1 hover:bg-accent " + (copied ? "" : "invisible group-hover:visible")}
        >
          {copied ? (
            <span className="flex items-center text-green-400">
              <Check size={11} /> Copied
            </span>
          ) : (
            <Copy size={11} />
          )}
        </button>
      </div>
      {children ??
        (html !== undefined ? (
          <pre data-testid="mqtt-payload" className={PAYLOAD_CLASS} dangerouslySetInnerHTML={{ __html: html }} />
        ) : (
          <pre data-testid="mqtt-payload" className={PAYLOAD_CLASS}>
            {message.payload}
          </pre>
        ))}
    </div>
  );
}

// Kept messages never change, so a card renders once however many arrive
// after it.
export default memo(MessageCard);
