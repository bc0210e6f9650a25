import { AlignLeft, GitCompare, Hash, Send, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import ComparisonCard from "./ComparisonCard";
import MessageCard from "./MessageCard";
import { messageCountText } from "./payloadDiff";
import {
  findTopicNode,
  MAX_TOPIC_BYTES,
  MAX_TOPIC_MESSAGES,
  MAX_TREE_BYTES,
  type TopicMessage,
  type TopicNode,
} from "../model/topicTree";

interface Props {
  connectionId: string;
  topic: string;
  mqttRoot: TopicNode | undefined;
  // Messages of the connection that the window dropped before they reached
  // the tree (they came faster than the page took them).
  dropped?: number;
  onPublish: (connectionId: string, topic: string, payload: string, qos: number, retain: boolean) => Promise<void>;
  onClear: () => void;
}

const blank = (s: string) => s.trim() === "";
const mib = (bytes: number) => `${bytes / (1 << 20)} MiB`;

// Kept messages have no id of their own; a card keeps its key (and its
// "Copied" state) while older messages drop out of the list.
const cardKeys = new WeakMap<TopicMessage, number>();
let nextCardKey = 0;
const cardKey = (m: TopicMessage) => {
  let k = cardKeys.get(m);
  if (k === undefined) cardKeys.set(m, (k = nextCardKey++));
  return k;
};

// One topic's kept messages, in full or as the latest compared with the one
// before, and a form that publishes to the broker.
export default function TopicView({ connectionId, topic, mqttRoot, dropped = 0, onPublish, onClear }: Props) {
  const [mode, setMode] = useState<"full" | "diff">("full");
  const [diff, setDiff] = useState(true);
  const [pubTopic, setPubTopic] = useState(topic);
  const [payload, setPayload] = useState("");
  const [qos, setQos] = useState(0);
  const [retain, setRetain] = useState(false);
  const [publishing, setPublishing] = useState(false);
  const [pubError, setPubError] = useState<string | null>(null);
  const area = useRef<HTMLDivElement>(null);

  const node = findTopicNode(mqttRoot, topic);
  const messages = node?.messages ?? [];
  const newest = messages[messages.length - 1];
  // Received but no longer kept: the tree's bounds let the oldest go.
  const letGo = (node?.messageCount ?? 0) - messages.length;
  // The tree keeps a topic's list while no message arrives on it, so the
  // cards are laid out again only for a new message on this topic.
  const cards = useMemo(
    () =>
      messages
        .slice()
        .reverse()
        .map((m) => <MessageCard key={cardKey(m)} message={m} />),
    [messages],
  );

  useEffect(() => {
    if (area.current) area.current.scrollTop = 0;
  }, [messages.length]);

  const publish = async () => {
    if (blank(payload) || blank(pubTopic)) return;
    setPublishing(true);
    setPubError(null);
    try {
      await onPublish(connectionId, pubTopic, payload, qos, retain);
    } catch (e) {
      setPubError(String(e));
    }
    setPublishing(false);
  };

  const modeButton = (m: "full" | "diff", label: string, title: string, icon: React.ReactNode) => (
    <button
      type="button"
      title={title}
      aria-pressed={mode === m}
      onClick={() => setMode(m)}
      className={
        "flex items-center gap-1 px-2 py-0.5 " + (mode === m ? "bg-highlight/20 text-highlight" : "text-text-muted hover:text-text-primary")
      }
    >
      {icon}
      {label}
    </button>
  );

  return (
    <div data-testid="topic-view" className="flex h-full flex-col">
      <div className="flex items-center gap-3 border-b border-border bg-sidebar px-3 py-2 text-xs">
        <Hash size={13} className="shrink-0 text-fuchsia-500" />
        <span data-testid="topic-title" className="min-w-0 flex-1 truncate font-mono text-text-primary">
          {topic === "" ? "/" : topic}
        </span>
        <div className="flex overflow-hidden rounded border border-border">
          {modeButton("full", "Full", "Show full message history", <AlignLeft size={12} />)}
          {modeButton("diff", "Last", "Show the latest message, highlighting what changed since the previous one", <GitCompare size={12} />)}
        </div>
        <label
          title="Highlight what changed from the previous message"
          className={"flex items-center gap-1 " + (mode === "diff" ? "text-text-secondary" : "opacity-40")}
        >
          <input type="checkbox" checked={diff} disabled={mode !== "diff"} onChange={(e) => setDiff(e.target.checked)} />
          Diff
        </label>
        <span data-testid="topic-view-count" className="text-text-muted">
          {messageCountText(node?.messageCount ?? 0)}
        </span>
        {letGo > 0 && (
          <span
            data-testid="topic-view-let-go"
            title={`Older messages of this topic that were let go to keep memory bounded: a topic keeps its newest ${MAX_TOPIC_MESSAGES} messages up to ${mib(MAX_TOPIC_BYTES)}, a connection up to ${mib(MAX_TREE_BYTES)}`}
            className="text-text-muted"
          >
            {letGo.toLocaleString()} older let go
          </span>
        )}
        {dropped > 0 && (
          <span
            data-testid="topic-view-dropped"
            title="Messages of this connection that arrived faster than the window could take them; they are not counted or shown"
            className="text-yellow-500"
          >
            {dropped.toLocaleString()} dropped
          </span>
        )}
        <button
          type="button"
          title="Clear message history for this topic"
          disabled={messages.length === 0}
          onClick={onClear}
          className="rounded p-1 text-text-muted hover:bg-accent hover:text-red-400 disabled:opacity-30 disabled:hover:bg-transparent"
        >
          <Trash2 size={13} />
        </button>
      </div>
      <div ref={area} data-testid="topic-messages" className="min-h-0 flex-1 space-y-2 overflow-auto p-3">
        {newest === undefined ? (
          <div className="flex h-full items-center justify-center text-sm text-text-muted">
            {letGo > 0 ? "Older messages of this topic were let go to keep memory bounded; new ones show here" : "No messages yet on this topic"}
          </div>
        ) : mode === "full" ? (
          cards
        ) : diff ? (
          <ComparisonCard previous={messages[messages.length - 2]} current={newest} />
        ) : (
          <MessageCard message={newest} />
        )}
      </div>
      <div className="space-y-2 border-t border-border p-3 text-xs">
        {pubError !== null && (
          <div data-testid="publish-error" className="rounded border border-red-500/40 bg-red-500/10 px-2 py-1 text-red-400">
            {pubError}
          </div>
        )}
        <input
          data-testid="publish-topic"
          value={pubTopic}
          onChange={(e) => setPubTopic(e.target.value)}
          placeholder="Topic to publish to..."
          className="w-full rounded border border-border bg-surface px-2 py-1 font-mono text-text-primary outline-none focus:border-highlight"
        />
        <textarea
          data-testid="publish-payload"
          rows={2}
          value={payload}
          onChange={(e) => setPayload(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              void publish();
            }
          }}
          placeholder="Payload to publish..."
          className="w-full resize-none rounded border border-border bg-surface px-2 py-1 font-mono text-text-primary outline-none focus:border-highlight"
        />
        <div className="flex items-center gap-3">
          <select
            data-testid="publish-qos"
            value={qos}
            onChange={(e) => setQos(Number(e.target.value))}
            className="rounded border border-border bg-surface px-1 py-0.5 text-text-primary"
          >
            {[0, 1, 2].map((q) => (
              <option key={q} value={q}>
                QoS {q}
              </option>
            ))}
          </select>
          <label className="flex items-center gap-1 text-text-secondary">
            <input data-testid="publish-retain" type="checkbox" checked={retain} onChange={(e) => setRetain(e.target.checked)} />
            Retain
          </label>
          <button
            type="button"
            data-testid="publish-button"
            title="Publish (Cmd+Enter)"
            disabled={publishing || blank(payload) || blank(pubTopic)}
            onClick={() => void publish()}
            className="ml-auto flex items-center gap-1 rounded bg-highlight px-3 py-1 font-medium text-white hover:bg-highlight/80 disabled:opacity-40"
          >
            <Send size={12} />
            Publish
          </button>
        </div>
      </div>
    </div>
  );
}
