import { describe, expect, it, vi } from "vitest";
import type { MqttMessageEvent } from "../model/types";
import { findTopicNode, insertTopicMessages } from "../model/topicTree";
import { flush } from "../testing/fakeBridge";
import { fx, makeStore, rec, useStoreFixture } from "../testing/storeFixture";

// Every filing of messages into a tree goes through insertTopicMessages; the
// calls are counted to tell one batch from a copy of the tree per message.
vi.mock("../model/topicTree", async (importOriginal) => {
  const real = await importOriginal<typeof import("../model/topicTree")>();
  return { ...real, insertTopicMessages: vi.fn(real.insertTopicMessages) };
});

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
    expect(fx.bridge.listenCalls).toEqual(["mqtt-message", "mqtt-connection-ended", "mqtt-messages-dropped"]);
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

  it("files a flood over many topics as one batch, also when it came in several scripts, and tells subscribers once", async () => {
    fx.bridge.on("mqtt_connect", () => "mq-1");
    const s = makeStore();
    await s.connectToDb(rec("m", "Broker", "mqtt"));
    vi.useFakeTimers();
    try {
      let told = 0;
      s.subscribe(() => told++);
      const filed = vi.mocked(insertTopicMessages);
      filed.mockClear();
      // Two scripts of the window's, each with a thousand events.
      for (let script = 0; script < 2; script++) {
        for (let i = 0; i < 1000; i++) fx.bridge.emit("mqtt-message", ev("mq-1", `t/${i % 500}`));
        await Promise.resolve();
      }
      const root = s.getState().activeConnections.get("m")!.mqttRoot!;
      expect(filed).toHaveBeenCalledTimes(1);
      expect(root.children.get("t")!.children.size).toBe(500);
      expect(findTopicNode(root, "t/3")!.messageCount).toBe(4);
      expect(told).toBe(0);
      vi.runOnlyPendingTimers();
      expect(told).toBe(1);
      expect(filed).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a connection the broker ended shows its record closed, also when it ended before mqtt_connect answered", async () => {
    let n = 0;
    fx.bridge.on("mqtt_connect", () => `mq-${++n}`).on("mqtt_disconnect", () => null);
    const s = makeStore();
    await s.connectToDb(rec("m", "Broker", "mqtt"));
    await s.connectToDb(rec("k", "Kept", "mqtt"));
    s.openMqttTopicTab("m", "a");
    fx.bridge.emit("mqtt-connection-ended", { connection_id: "mq-other", reason: "The connection was lost." });
    expect([...s.getState().activeConnections.keys()]).toEqual(["m", "k"]);
    fx.bridge.emit("mqtt-connection-ended", { connection_id: "mq-1", reason: "The connection was lost." });
    expect([...s.getState().activeConnections.keys()]).toEqual(["k"]);
    expect(s.getState().tabs).toEqual([]);
    // The native side's entry goes too.
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "mqtt_disconnect", args: { connectionId: "mq-1" } });

    fx.bridge.hold("mqtt_connect");
    const opening = s.connectToDb(rec("e", "Early", "mqtt"));
    await flush();
    fx.bridge.emit("mqtt-connection-ended", { connection_id: "mq-early", reason: "Connection refused" });
    fx.bridge.held[0].resolve("mq-early");
    expect(await opening).toBe("mq-early");
    expect(s.getState().activeConnections.has("e")).toBe(false);
    expect(fx.bridge.calls.at(-1)).toEqual({ cmd: "mqtt_disconnect", args: { connectionId: "mq-early" } });
  });

  it("keeps the count of messages the window dropped on the record's entry", async () => {
    fx.bridge.on("mqtt_connect", () => "mq-1").hold("mqtt_connect");
    const s = makeStore();
    const opening = s.connectToDb(rec("m", "Broker", "mqtt"));
    await flush();
    fx.bridge.emit("mqtt-messages-dropped", { connection_id: "mq-1", dropped: 3 });
    fx.bridge.held[0].resolve("mq-1");
    await opening;
    expect(s.getState().activeConnections.get("m")!.mqttDropped).toBe(3);
    fx.bridge.emit("mqtt-messages-dropped", { connection_id: "mq-1", dropped: 40 });
    fx.bridge.emit("mqtt-messages-dropped", { connection_id: "mq-2", dropped: 7 });
    expect(s.getState().activeConnections.get("m")!.mqttDropped).toBe(40);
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
