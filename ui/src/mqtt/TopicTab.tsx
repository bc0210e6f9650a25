import { useStore, useAppState } from "../store/useAppStore";
import type { Tab } from "../model/types";
import TopicView from "./TopicView";

// The body of an "mqtt-topic" tab: the topic view over its data source's
// open entry.
export default function TopicTab({ tab }: { tab: Tab }) {
  const store = useStore();
  const entry = useAppState((s) => s.activeConnections.get(tab.connectionId));
  const topic = tab.topic ?? "";
  return (
    <TopicView
      connectionId={entry?.connectionId ?? ""}
      topic={topic}
      mqttRoot={entry?.mqttRoot}
      dropped={entry?.mqttDropped}
      onPublish={store.publishMqtt}
      onClear={() => store.clearMqttTopicHistory(tab.connectionId, topic)}
    />
  );
}
