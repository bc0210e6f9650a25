// The topics seen on one MQTT connection. Trees are values: a change copies
// the nodes on one path and shares every other node, so a new root means a
// change and the same root means none.

export interface TopicMessage {
  payload: string;
  qos: number;
  retain: boolean;
  timestampMs: number;
}

export interface TopicNode {
  name: string;
  fullPath: string;
  children: ReadonlyMap<string, TopicNode>;
  messages: readonly TopicMessage[];
  messageCount: number;
}

export const MAX_TOPIC_MESSAGES = 200;

export function createTopicNode(name: string, fullPath: string): TopicNode {
  return { name, fullPath, children: new Map(), messages: [], messageCount: 0 };
}

// Empty levels are kept: "" is one empty level, "/a" starts with one.
function levels(topic: string): string[] {
  return topic.split("/");
}

export interface TopicDelivery {
  topic: string;
  message: TopicMessage;
}

export function insertTopicMessage(root: TopicNode, topic: string, message: TopicMessage): TopicNode {
  return insertTopicMessages(root, [{ topic, message }]);
}

// Several messages at once, in order; the same tree as inserting them one by
// one, but a node on several of their paths is copied once, not once a
// message: under a wide level, a copy per message costs as much as that
// level's width. The copies are new to this call and seen by no one else
// until it answers, so they are filled in place.
export function insertTopicMessages(root: TopicNode, deliveries: Iterable<TopicDelivery>): TopicNode {
  type Draft = { -readonly [K in keyof TopicNode]: TopicNode[K] } & { children: Map<string, TopicNode> };
  const drafts = new Set<TopicNode>();
  // Nodes whose message list is already this call's own copy.
  const owned = new Set<TopicNode>();
  const draft = (node: TopicNode): Draft => {
    if (drafts.has(node)) return node as Draft;
    const copy: Draft = { ...node, children: new Map(node.children) };
    drafts.add(copy);
    return copy;
  };
  const top = draft(root);
  for (const { topic, message } of deliveries) {
    const parts = levels(topic);
    let node = top;
    parts.forEach((name, depth) => {
      const child = node.children.get(name);
      const next = draft(child ?? createTopicNode(name, parts.slice(0, depth + 1).join("/")));
      if (next !== child) node.children.set(name, next);
      node = next;
    });
    if (!owned.has(node)) {
      node.messages = [...node.messages];
      owned.add(node);
    }
    const kept = node.messages as TopicMessage[];
    kept.push(message);
    node.messageCount += 1;
    // Trimmed in steps, so a long batch on one topic does not shift the
    // list at every message.
    if (kept.length >= 2 * MAX_TOPIC_MESSAGES) kept.splice(0, kept.length - MAX_TOPIC_MESSAGES);
  }
  for (const node of owned) {
    const kept = node.messages as TopicMessage[];
    if (kept.length > MAX_TOPIC_MESSAGES) kept.splice(0, kept.length - MAX_TOPIC_MESSAGES);
  }
  return top;
}

export function clearTopicMessages(root: TopicNode, topic: string): TopicNode {
  const parts = levels(topic);
  const walk = (node: TopicNode, depth: number): TopicNode => {
    const child = node.children.get(parts[depth]);
    if (!child) return node;
    const next =
      depth === parts.length - 1 ? { ...child, messages: [], messageCount: 0 } : walk(child, depth + 1);
    if (next === child) return node;
    const children = new Map(node.children);
    children.set(parts[depth], next);
    return { ...node, children };
  };
  return walk(root, 0);
}

export function findTopicNode(root: TopicNode | null | undefined, topic: string): TopicNode | null {
  if (!root) return null;
  let node: TopicNode = root;
  for (const part of levels(topic)) {
    const child = node.children.get(part);
    if (!child) return null;
    node = child;
  }
  return node;
}

const utf8 = new TextDecoder("utf-8");

// The HTML standard's forgiving base64 (ASCII whitespace skipped, padding
// optional), which is what atob implements natively: messages arrive by the
// thousand a second. Null for anything it refuses.
function forgivingBase64(text: string): Uint8Array | null {
  let binary: string;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export function decodePayloadBase64(text: string): string {
  const bytes = forgivingBase64(text);
  if (!bytes) return "";
  return utf8.decode(bytes);
}
