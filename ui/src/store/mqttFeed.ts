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
import type { MqttConnectionEndedEvent, MqttMessageEvent, MqttMessagesDroppedEvent } from "../model/types";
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

// `hooks.closeRecord` closes a saved record as the user would (the
// connections slice's close, which is made after this slice).
export function createMqttFeed(core: StoreCore, hooks: { closeRecord: (recordId: string) => void }) {
  const { deps } = core;
  let mqttListener: Promise<void> | null = null;
  let stopMqttListeners: UnlistenFn[] = [];
  let pendingMqttConnects = 0;
  let early: MqttMessageEvent[] = [];
  // What was said of connections whose mqtt_connect has not answered yet.
  let earlyEnded = new Set<string>();
  let earlyDropped = new Map<string, number>();

  // Messages can arrive by the thousand a second, in many small scripts of
  // the window's. Each is taken at once into a backlog, which is filed into
  // the trees as one batch when subscribers are told (at most once per
  // interval), or earlier when anyone reads or changes the state: a burst
  // copies each tree node once instead of once a message. The session does
  // not hold topic trees, so it is not written for them.
  let backlog: { recordId: string; connectionId: string; delivery: TopicDelivery }[] = [];
  let mqttNotify: ReturnType<typeof setTimeout> | null = null;
  let filing = false;
  // Filed into the state, not yet told to subscribers.
  let untold = false;
  function fileBacklog(): void {
    if (backlog.length === 0 || filing) return;
    filing = true;
    try {
      const state = core.peekState();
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
      untold = true;
    } finally {
      filing = false;
    }
  }
  function notifySoon(): void {
    if (mqttNotify !== null) return;
    mqttNotify = setTimeout(() => {
      mqttNotify = null;
      fileBacklog();
      if (!untold) return;
      untold = false;
      core.notify();
    }, MQTT_NOTIFY_INTERVAL_MS);
  }
  core.beforeAccess = fileBacklog;

  // The open record of an MQTT connection, looked up without filing the
  // backlog (every message does this).
  function recordOf(connectionId: string): string | null {
    for (const [recordId, entry] of core.peekState().activeConnections) {
      if (entry.connectionId === connectionId && entry.mqttRoot) return recordId;
    }
    return null;
  }

  function onMqttMessage(ev: MqttMessageEvent): void {
    if (!ev || typeof ev.connection_id !== "string") return;
    const recordId = recordOf(ev.connection_id);
    if (recordId !== null) {
      backlog.push({ recordId, connectionId: ev.connection_id, delivery: delivery(ev) });
      notifySoon();
      return;
    }
    // Possibly a connection whose mqtt_connect has not answered yet.
    if (pendingMqttConnects > 0) {
      early.push(ev);
      if (early.length > MAX_EARLY_MQTT_MESSAGES) early = early.slice(early.length - MAX_EARLY_MQTT_MESSAGES);
    }
  }

  // The broker (or the network) ended the connection: the record is shown
  // closed instead of open while nothing arrives.
  function onEnded(ev: MqttConnectionEndedEvent): void {
    if (!ev || typeof ev.connection_id !== "string") return;
    const recordId = recordOf(ev.connection_id);
    if (recordId !== null) hooks.closeRecord(recordId);
    else if (pendingMqttConnects > 0) earlyEnded.add(ev.connection_id);
  }

  // Messages the window dropped because they came faster than the page took
  // them: the total since the connection opened.
  function onDropped(ev: MqttMessagesDroppedEvent): void {
    if (!ev || typeof ev.connection_id !== "string" || typeof ev.dropped !== "number") return;
    const recordId = recordOf(ev.connection_id);
    if (recordId !== null) core.updateEntry(recordId, ev.connection_id, (e) => ({ ...e, mqttDropped: ev.dropped }));
    else if (pendingMqttConnects > 0) earlyDropped.set(ev.connection_id, ev.dropped);
  }

  // The listeners for every MQTT connection, in place before the first
  // mqtt_connect is sent, so that nothing the broker delivers at once is
  // lost while the page waits for the connection's id.
  function ensureListener(): Promise<void> {
    if (!mqttListener) {
      mqttListener = Promise.all([
        deps.listen<MqttMessageEvent>("mqtt-message", (e) => onMqttMessage(e.payload)),
        deps.listen<MqttConnectionEndedEvent>("mqtt-connection-ended", (e) => onEnded(e.payload)),
        deps.listen<MqttMessagesDroppedEvent>("mqtt-messages-dropped", (e) => onDropped(e.payload)),
      ]).then((offs) => {
        stopMqttListeners = offs;
      });
      mqttListener.catch(() => {
        mqttListener = null;
      });
    }
    return mqttListener;
  }

  // Brackets an mqtt_connect: messages for the new connection that arrive
  // before its answer are kept, and handed over as its first topic tree; what
  // was said of it meanwhile is applied once the record is open.
  async function connecting(run: (firstTree: (connectionId: string) => TopicNode) => Promise<string>): Promise<string> {
    await ensureListener();
    pendingMqttConnects += 1;
    try {
      const connectionId = await run((id) => {
        const mine = early.filter((ev) => ev.connection_id === id);
        early = early.filter((ev) => ev.connection_id !== id);
        return insertTopicMessages(createTopicNode("", ""), mine.map(delivery));
      });
      const dropped = earlyDropped.get(connectionId);
      if (dropped !== undefined) onDropped({ connection_id: connectionId, dropped });
      if (earlyEnded.has(connectionId)) onEnded({ connection_id: connectionId, reason: "" });
      return connectionId;
    } finally {
      pendingMqttConnects -= 1;
      if (pendingMqttConnects === 0) {
        early = [];
        earlyEnded = new Set();
        earlyDropped = new Map();
      }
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
    for (const off of stopMqttListeners) off();
    stopMqttListeners = [];
    mqttListener = null;
    if (mqttNotify !== null) clearTimeout(mqttNotify);
    mqttNotify = null;
  }

  return { connecting, clearMqttTopicHistory, publishMqtt, dispose };
}

export type MqttFeed = ReturnType<typeof createMqttFeed>;
