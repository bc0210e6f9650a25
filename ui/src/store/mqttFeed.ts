// The MQTT feed: one listener for every MQTT connection, messages filed into
// each open record's topic tree in batches.
import type { UnlistenFn } from "../ipc";
import {
  clearTopicMessages,
  createTopicNode,
  decodePayloadBase64,
  insertTopicMessages,
  type TopicDelivery,
  type TopicNode,
} from "../model/topicTree";
import type { MqttMessageEvent } from "../model/types";
import { withSet, type StoreCore } from "./core";

// Messages of a connection whose mqtt_connect has not answered yet wait here;
// the bound keeps a flood during a slow connect from growing without end.
const MAX_EARLY_MQTT_MESSAGES = 10000;
const MQTT_NOTIFY_INTERVAL_MS = 50;

function delivery(ev: MqttMessageEvent): TopicDelivery {
  const message = {
    payload: decodePayloadBase64(ev.payload_base64),
    qos: ev.qos,
    retain: ev.retain,
    timestampMs: ev.timestamp_ms,
  };
  return { topic: ev.topic, message };
}

export function createMqttFeed(core: StoreCore) {
  const { deps } = core;
  let mqttListener: Promise<void> | null = null;
  let stopMqttListener: UnlistenFn | null = null;
  let pendingMqttConnects = 0;
  let early: MqttMessageEvent[] = [];

  // Messages can arrive by the thousand a second. Each is taken at once into
  // a backlog that is filed into the trees before anyone reads or changes
  // the state, and at the latest when the script that delivered it ends; a
  // burst thus copies each tree node once instead of once a message.
  // Subscribers hear of new messages at most once per interval, so the views
  // draw batches instead of falling behind. The session does not hold topic
  // trees, so it is not written for them.
  let backlog: { recordId: string; connectionId: string; delivery: TopicDelivery }[] = [];
  let mqttNotify: ReturnType<typeof setTimeout> | null = null;
  let filing = false;
  function fileBacklog(): void {
    if (backlog.length === 0 || filing) return;
    filing = true;
    try {
      const state = core.getState();
      const byRecord = new Map<string, TopicDelivery[]>();
      for (const b of backlog) {
        const entry = state.activeConnections.get(b.recordId);
        if (entry?.connectionId !== b.connectionId || !entry.mqttRoot) continue;
        const deliveries = byRecord.get(b.recordId) ?? [];
        deliveries.push(b.delivery);
        byRecord.set(b.recordId, deliveries);
      }
      backlog = [];
      let connections = state.activeConnections;
      for (const [recordId, deliveries] of byRecord) {
        const entry = connections.get(recordId)!;
        connections = withSet(connections, recordId, { ...entry, mqttRoot: insertTopicMessages(entry.mqttRoot!, deliveries) });
      }
      if (connections === state.activeConnections) return;
      core.replaceQuietly({ ...state, activeConnections: connections });
    } finally {
      filing = false;
    }
    if (mqttNotify !== null) return;
    mqttNotify = setTimeout(() => {
      mqttNotify = null;
      core.notify();
    }, MQTT_NOTIFY_INTERVAL_MS);
  }
  core.beforeAccess = fileBacklog;

  function onMqttMessage(ev: MqttMessageEvent): void {
    if (!ev || typeof ev.connection_id !== "string") return;
    for (const [recordId, entry] of core.getState().activeConnections) {
      if (entry.connectionId === ev.connection_id && entry.mqttRoot) {
        if (backlog.length === 0) queueMicrotask(fileBacklog);
        backlog.push({ recordId, connectionId: ev.connection_id, delivery: delivery(ev) });
        return;
      }
    }
    // Possibly a connection whose mqtt_connect has not answered yet.
    if (pendingMqttConnects > 0) {
      early.push(ev);
      if (early.length > MAX_EARLY_MQTT_MESSAGES) early = early.slice(early.length - MAX_EARLY_MQTT_MESSAGES);
    }
  }

  // One listener for every MQTT connection, in place before the first
  // mqtt_connect is sent, so that no message the broker delivers at once is
  // lost while the page waits for the connection's id.
  function ensureListener(): Promise<void> {
    if (!mqttListener) {
      mqttListener = deps
        .listen<MqttMessageEvent>("mqtt-message", (e) => onMqttMessage(e.payload))
        .then((off) => {
          stopMqttListener = off;
        });
      mqttListener.catch(() => {
        mqttListener = null;
      });
    }
    return mqttListener;
  }

  // Brackets an mqtt_connect: messages for the new connection that arrive
  // before its answer are kept, and handed over as its first topic tree.
  async function connecting<T>(run: (firstTree: (connectionId: string) => TopicNode) => Promise<T>): Promise<T> {
    await ensureListener();
    pendingMqttConnects += 1;
    try {
      return await run((connectionId) => {
        const mine = early.filter((ev) => ev.connection_id === connectionId);
        early = early.filter((ev) => ev.connection_id !== connectionId);
        return insertTopicMessages(createTopicNode("", ""), mine.map(delivery));
      });
    } finally {
      pendingMqttConnects -= 1;
      if (pendingMqttConnects === 0) early = [];
    }
  }

  function clearMqttTopicHistory(recordId: string, topic: string): void {
    const entry = core.getState().activeConnections.get(recordId);
    if (!entry?.mqttRoot) return;
    const root = clearTopicMessages(entry.mqttRoot, topic);
    if (root === entry.mqttRoot) return;
    core.updateEntry(recordId, entry.connectionId, (e) => (e.mqttRoot ? { ...e, mqttRoot: clearTopicMessages(e.mqttRoot, topic) } : e));
  }

  async function publishMqtt(connectionId: string, topic: string, payload: string, qos = 0, retain = false) {
    await deps.invoke("mqtt_publish", { connectionId, topic, payload, qos, retain });
  }

  function dispose(): void {
    stopMqttListener?.();
    stopMqttListener = null;
    mqttListener = null;
  }

  return { connecting, clearMqttTopicHistory, publishMqtt, dispose };
}

export type MqttFeed = ReturnType<typeof createMqttFeed>;
