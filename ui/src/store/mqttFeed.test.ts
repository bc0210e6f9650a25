import { describe, expect, it, vi } from "vitest";
import type { MqttMessageEvent } from "../model/types";
import { findTopicNode } from "../model/topicTree";
import { flush } from "../testing/fakeBridge";
import { fx, makeStore, rec, useStoreFixture } from "../testing/storeFixture";

useStoreFixture();

describe("MQTT", () => {
  const ev = (connection_id: string, topic: string, payload = "aGk="): MqttMessageEvent => ({
    connection_id, topic, payload_base64: payload, qos: 1, retain: false, timestamp_ms: 5,
  });

  it("listens before mqtt_connect and keeps messages that arrive before its answer", async () => {
    fx.bridge.hold("mqtt_connect");
    const s = makeStore();
    const connecting = s.connectToDb(rec("m", "Broker", "mqtt"));
    await flush();
    expect(fx.bridge.listenCalls).toEqual(["mqtt-message"]);
    fx.bridge.emit("mqtt-message", ev("mq-1", "a/b"));
    fx.bridge.emit("mqtt-message", ev("mq-other", "x"));
    fx.bridge.held[0].resolve("mq-1");
    expect(await connecting).toBe("mq-1");
    fx.bridge.emit("mqtt-message", ev("mq-1", "a/b"));
    fx.bridge.emit("mqtt-message", ev("mq-other", "x"));
    const root = s.getState().activeConnections.get("m")!.mqttRoot!;
    expect(findTopicNode(root, "a/b")).toMatchObject({ messageCount: 2 });
    expect(findTopicNode(root, "a/b")!.messages[0]).toEqual({ payload: "hi", qos: 1, retain: false, timestampMs: 5 });
    expect(root.children.has("x")).toBe(false);
  });

  it("of two MQTT connects of one record that overlap, the later connection is closed", async () => {
    let n = 0;
    fx.bridge.on("mqtt_connect", () => `mq-${++n}`).on("mqtt_disconnect", () => null).hold("mqtt_connect");
    const s = makeStore();
    const first = s.connectToDb(rec("m", "Broker", "mqtt"));
    const second = s.connectToDb(rec("m", "Broker", "mqtt"));
    await flush();
    const [h1, h2] = fx.bridge.held.splice(0);
    h1.resolve("mq-1");
    expect(await first).toBe("mq-1");
    h2.resolve("mq-2");
    expect(await second).toBe("mq-1");
    expect(s.getState().activeConnections.get("m")!.connectionId).toBe("mq-1");
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "mqtt_disconnect", args: { connectionId: "mq-2" } });
  });

  it("drops events after the record closed and clears one topic's history", async () => {
    fx.bridge.on("mqtt_connect", () => "mq-1").on("mqtt_disconnect", () => null);
    const s = makeStore();
    await s.connectToDb(rec("m", "Broker", "mqtt"));
    expect(await s.connectToDb(rec("m", "Broker", "mqtt"))).toBe("mq-1");
    fx.bridge.emit("mqtt-message", ev("mq-1", "t"));
    s.clearMqttTopicHistory("m", "t");
    expect(findTopicNode(s.getState().activeConnections.get("m")!.mqttRoot, "t")!.messageCount).toBe(0);
    s.disconnectFromDb("m");
    const before = s.getState();
    fx.bridge.emit("mqtt-message", ev("mq-1", "t"));
    expect(s.getState()).toBe(before);
    expect(fx.bridge.commands().filter((c) => c === "mqtt_connect")).toHaveLength(1);
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "mqtt_disconnect", args: { connectionId: "mq-1" } });
  });

  it("files every message of a flood at once and tells subscribers once for the batch", async () => {
    fx.bridge.on("mqtt_connect", () => "mq-1");
    const s = makeStore();
    await s.connectToDb(rec("m", "Broker", "mqtt"));
    vi.useFakeTimers();
    try {
      let told = 0;
      s.subscribe(() => told++);
      for (let i = 0; i < 1000; i++) fx.bridge.emit("mqtt-message", ev("mq-1", `t/${i % 10}`));
      const root = s.getState().activeConnections.get("m")!.mqttRoot!;
      expect(findTopicNode(root, "t/3")!.messageCount).toBe(100);
      expect(told).toBe(0);
      vi.runOnlyPendingTimers();
      expect(told).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });
  it("tells subscribers of messages that nobody has read yet, and files them before any change of the state", async () => {
    fx.bridge.on("mqtt_connect", () => "mq-1");
    const s = makeStore();
    await s.connectToDb(rec("m", "Broker", "mqtt"));
    vi.useFakeTimers();
    try {
      const seen: number[] = [];
      s.subscribe(() => seen.push(findTopicNode(s.getState().activeConnections.get("m")!.mqttRoot, "a")?.messageCount ?? 0));
      fx.bridge.emit("mqtt-message", ev("mq-1", "a"));
      fx.bridge.emit("mqtt-message", ev("mq-1", "a"));
      await Promise.resolve();
      vi.runOnlyPendingTimers();
      expect(seen).toEqual([2]);
      fx.bridge.emit("mqtt-message", ev("mq-1", "a"));
      s.openMqttTopicTab("m", "a");
      expect(seen.at(-1)).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
