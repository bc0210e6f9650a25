import { describe, expect, it } from "vitest";
import {
  clearTopicMessages,
  createTopicNode,
  decodePayloadBase64,
  findTopicNode,
  insertTopicMessage,
  insertTopicMessages,
  MAX_TOPIC_BYTES,
  MAX_TREE_BYTES,
  messageBytes,
  type TopicMessage,
  type TopicNode,
} from "./topicTree";

const msg = (payload: string, timestampMs = 1): TopicMessage => ({ payload, qos: 0, retain: false, timestampMs });

describe("the topic tree", () => {
  it("files a two-level topic under its first level, with full paths", () => {
    let root = createTopicNode("", "");
    root = insertTopicMessage(root, "home/kitchen", msg("a"));
    const home = root.children.get("home")!;
    expect(home.fullPath).toBe("home");
    expect(home.messages).toEqual([]);
    expect(home.children.get("kitchen")).toMatchObject({ fullPath: "home/kitchen", messageCount: 1 });
    root = insertTopicMessage(root, "home", msg("b"));
    expect(findTopicNode(root, "home")!.messages.map((m) => m.payload)).toEqual(["b"]);
    expect(findTopicNode(root, "home/kitchen")!.messages.map((m) => m.payload)).toEqual(["a"]);
    expect(root.messages).toEqual([]);
    expect(root.messageCount).toBe(0);
  });

  it.each([
    ["/a", ["", "a"], ["", "/a"]],
    ["", [""], [""]],
    ["a//b", ["a", "", "b"], ["a", "a/", "a//b"]],
  ])("keeps the empty levels of %j", (topic, names, paths) => {
    const root = insertTopicMessage(createTopicNode("", ""), topic, msg("x"));
    let node = root;
    names.forEach((name, i) => {
      node = node.children.get(name)!;
      expect(node.fullPath).toBe(paths[i]);
    });
    expect(node.messageCount).toBe(1);
    expect(findTopicNode(root, topic)).toBe(node);
  });

  it("keeps the last 200 messages but counts them all", () => {
    let root = createTopicNode("", "");
    for (let i = 0; i < 201; i++) root = insertTopicMessage(root, "t", msg(String(i)));
    const t = findTopicNode(root, "t")!;
    expect(t.messages.length).toBe(200);
    expect(t.messages[0].payload).toBe("1");
    expect(t.messages[199].payload).toBe("200");
    expect(t.messageCount).toBe(201);
  });

  it("copies only the path it changes", () => {
    let root = createTopicNode("", "");
    root = insertTopicMessage(root, "a/x", msg("1"));
    root = insertTopicMessage(root, "b/y", msg("2"));
    const before = root;
    const after = insertTopicMessage(root, "a/x", msg("3"));
    expect(after).not.toBe(before);
    expect(after.children.get("b")).toBe(before.children.get("b"));
    expect(after.children.get("a")).not.toBe(before.children.get("a"));
    expect(findTopicNode(before, "a/x")!.messageCount).toBe(1);
  });

  it("keeps a message list that no message touched, also on the changed path", () => {
    let root = insertTopicMessage(createTopicNode("", ""), "a", msg("1"));
    root = insertTopicMessage(root, "a/b", msg("2"));
    const after = insertTopicMessage(root, "a/b", msg("3"));
    expect(after.children.get("a")!.messages).toBe(root.children.get("a")!.messages);
    expect(findTopicNode(root, "a/b")!.messages.map((m) => m.payload)).toEqual(["2"]);
  });

  // A batch must leave exactly the tree that one-by-one inserts leave, and
  // share what they share.
  it.each([
    ["several topics under one wide level", Array.from({ length: 60 }, (_, i) => `w/t${i % 20}`)],
    ["one topic past the kept limit in one batch", Array.from({ length: 450 }, () => "w/hot")],
    ["new levels, empty levels and a parent beside its child", ["n/a/b", "n/a", "", "/x", "n//y", "n/a/b"]],
  ])("a batch of %s equals inserting one by one", (_, topics) => {
    let base = createTopicNode("", "");
    for (const t of ["w/t0", "w/hot", "other/z", "other/z/deep"]) base = insertTopicMessage(base, t, msg("seed"));
    const deliveries = topics.map((topic, i) => ({ topic, message: msg(String(i), i) }));
    let oneByOne = base;
    for (const d of deliveries) oneByOne = insertTopicMessage(oneByOne, d.topic, d.message);
    const snapshot = structuredClone(base);
    const batched = insertTopicMessages(base, deliveries);
    expect(batched).toEqual(oneByOne);
    expect(base).toEqual(snapshot);
    expect(batched.children.get("other")).toBe(base.children.get("other"));
    expect(batched).not.toBe(base);
  });

  it("clears one node only, and answers the same root for an unknown topic", () => {
    let root = createTopicNode("", "");
    root = insertTopicMessage(root, "a", msg("1"));
    root = insertTopicMessage(root, "a/b", msg("2"));
    const cleared = clearTopicMessages(root, "a");
    expect(findTopicNode(cleared, "a")).toMatchObject({ messages: [], messageCount: 0 });
    expect(findTopicNode(cleared, "a/b")!.messageCount).toBe(1);
    expect(clearTopicMessages(root, "a/zz")).toBe(root);
    expect(clearTopicMessages(root, "nope")).toBe(root);
    expect(findTopicNode(null, "a")).toBeNull();
  });
});

// A payload that messageBytes counts as about `mib` MiB. Repeated strings are
// cheap to make, so the bounds are tried at their real sizes.
const fillers = new Map<number, string>();
const big = (mib: number, tag: string) => {
  if (!fillers.has(mib)) fillers.set(mib, "x".repeat(mib * 512 * 1024 - 4));
  return msg(tag.padEnd(4, "x") + fillers.get(mib));
};
const payloads = (node: TopicNode | null) => node?.messages.map((m) => m.payload.slice(0, 4)) ?? [];
const ownBytes = (node: TopicNode) => node.messages.reduce((n, m) => n + messageBytes(m), 0);

describe("the topic tree's byte bounds", () => {
  it.each([
    // [case, sizes in MiB in order of arrival, the payloads kept]
    ["forty 16 MiB messages keep the newest alone", Array.from({ length: 40 }, () => 16), ["m39x"]],
    ["small ones after a large one let it go", [16, 1, 1], ["m1xx", "m2xx"]],
    ["of several, the newest that fit stay", [3, 3, 3, 3], ["m2xx", "m3xx"]],
  ])("a topic: %s", (_, sizes, kept) => {
    const deliveries = sizes.map((mib, i) => ({ topic: "t", message: big(mib, `m${i}`) }));
    for (const root of [
      insertTopicMessages(createTopicNode("", ""), deliveries),
      deliveries.reduce((r, d) => insertTopicMessage(r, d.topic, d.message), createTopicNode("", "")),
    ]) {
      const t = findTopicNode(root, "t")!;
      expect(payloads(t)).toEqual(kept);
      expect(t.messageCount).toBe(sizes.length);
      expect(t.messages.length === 1 || ownBytes(t) <= MAX_TOPIC_BYTES).toBe(true);
      expect(root.keptBytes).toBe(ownBytes(t));
    }
  });

  it("the tree keeps its newest messages within its bound, over all topics", () => {
    let root = createTopicNode("", "");
    // Sixty topics of 3 MiB each, arriving one after another in batches.
    for (let i = 0; i < 60; i += 4) {
      root = insertTopicMessages(
        root,
        [0, 1, 2, 3].map((k) => ({ topic: `site/t${i + k}`, message: big(3, `n${i + k}`) })),
      );
      expect(root.keptBytes).toBeLessThanOrEqual(MAX_TREE_BYTES);
    }
    const site = root.children.get("site")!;
    const kept = [...site.children.values()].filter((n) => n.messages.length > 0).map((n) => Number(n.name.slice(1)));
    expect(kept.length).toBeGreaterThan(5);
    // Exactly the newest topics kept theirs; every topic still counts its message.
    expect(kept.sort((a, b) => a - b)).toEqual(Array.from({ length: kept.length }, (_, i) => 60 - kept.length + i));
    expect([...site.children.values()].every((n) => n.messageCount === 1)).toBe(true);
    const sum = [...site.children.values()].reduce((n, c) => n + ownBytes(c), 0);
    expect([root.keptBytes, site.keptBytes]).toEqual([sum, sum]);

    // A message larger than the tree's bound is kept alone, as the newest.
    root = insertTopicMessage(root, "huge", big(80, "huge"));
    expect(payloads(findTopicNode(root, "huge"))).toEqual(["huge"]);
    expect(root.keptBytes).toBe(ownBytes(findTopicNode(root, "huge")!));
    expect(findTopicNode(root, "site/t59")).toMatchObject({ messages: [], messageCount: 1, keptBytes: 0 });
  });

  it("a cleared topic gives its bytes back along its path", () => {
    let root = insertTopicMessage(createTopicNode("", ""), "a/b", big(1, "ab"));
    root = insertTopicMessage(root, "a", big(2, "a"));
    const before = root.keptBytes;
    root = clearTopicMessages(root, "a/b");
    expect(root.keptBytes).toBe(before - messageBytes(big(1, "ab")));
    expect(root.children.get("a")!.keptBytes).toBe(root.keptBytes);
    expect(findTopicNode(root, "a/b")!.keptBytes).toBe(0);
  });
});

describe("decodePayloadBase64", () => {
  it.each([
    ["aGVsbG8=", "hello"],
    ["aGVsbG8", "hello"],
    [" aGVs\nbG8= ", "hello"],
    ["", ""],
    ["4pyT", "\u2713"],
    ["77u/aGk=", "hi"],
    ["/w==", "\uFFFD"],
    ["aGk/4pw=", "hi?\uFFFD"],
    ["aGVsbG8*", ""],
    ["a", ""],
    ["aGVsbG8===", ""],
    ["aGk", "hi"],
    ["aG=k", ""],
    ["a===", ""],
    ["\taGk=\f", "hi"],
  ])("%j decodes to %j", (b64, text) => {
    expect(decodePayloadBase64(b64)).toBe(text);
  });
});
