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
  // What the messages kept on this node and every node below it hold, as
  // messageBytes counts them; on the root, what the whole tree holds.
  keptBytes: number;
}

// What a tree keeps. A topic keeps its newest 200 messages, and of those no
// more than MAX_TOPIC_BYTES; the whole tree (one connection) keeps no more
// than MAX_TREE_BYTES, its newest messages over all topics first. Counts
// alone do not bound memory: MQTT payloads reach 16 MiB, and forty such
// messages on one topic once took the page's process past 1.4 GB. A topic
// keeps its newest message whatever its size, and the tree its newest one,
// so the last thing that arrived can always be seen. What is let go is still
// counted in messageCount, and the topic view says how many went.
export const MAX_TOPIC_MESSAGES = 200;
export const MAX_TOPIC_BYTES = 8 << 20;
export const MAX_TREE_BYTES = 64 << 20;
// Once past its bound the tree is cut to this, so that the walk over all its
// topics that a cut needs runs once per 16 MiB of new messages, not for
// every batch.
const TREE_CUT_BYTES = 48 << 20;
// The engine holds a text in one or two bytes a character; counting two
// keeps the bound whatever the payload. Each message also costs its object,
// its place in a list and its card's key: about 100 bytes, which makes the
// tree's bound hold for a flood of tiny messages over many topics too.
const MESSAGE_OVERHEAD_BYTES = 100;

export function messageBytes(m: TopicMessage): number {
  return 2 * m.payload.length + MESSAGE_OVERHEAD_BYTES;
}

export function createTopicNode(name: string, fullPath: string): TopicNode {
  return { name, fullPath, children: new Map(), messages: [], messageCount: 0, keptBytes: 0 };
}

// Empty levels are kept: "" is one empty level, "/a" starts with one.
function levels(topic: string): string[] {
  return topic.split("/");
}

export interface TopicDelivery {
  topic: string;
  message: TopicMessage;
}

// The order in which messages were filed, over all topics and trees: the
// tree's bound lets the oldest go first. Kept beside the messages, which
// stay the plain values the views and the store compare.
const filedAt = new WeakMap<TopicMessage, number>();
let nextFiled = 0;

export function insertTopicMessage(root: TopicNode, topic: string, message: TopicMessage): TopicNode {
  return insertTopicMessages(root, [{ topic, message }]);
}

type Draft = { -readonly [K in keyof TopicNode]: TopicNode[K] } & { children: Map<string, TopicNode> };

function sumBytes(messages: readonly TopicMessage[], from: number, to: number): number {
  let n = 0;
  for (let i = from; i < to; i++) n += messageBytes(messages[i]);
  return n;
}

// Several messages at once, in order; the same tree as inserting them one by
// one, but a node on several of their paths is copied once, not once a
// message: under a wide level, a copy per message costs as much as that
// level's width. The copies are new to this call and seen by no one else
// until it answers, so they are filled in place. The byte bounds are applied
// once at the end of the call.
export function insertTopicMessages(root: TopicNode, deliveries: Iterable<TopicDelivery>): TopicNode {
  const drafts = new Set<TopicNode>();
  // Nodes whose message list is already this call's own copy, with the
  // drafts from the root down to them.
  const owned = new Map<TopicNode, Draft[]>();
  const draft = (node: TopicNode): Draft => {
    if (drafts.has(node)) return node as Draft;
    const copy: Draft = { ...node, children: new Map(node.children) };
    drafts.add(copy);
    return copy;
  };
  const top = draft(root);
  // The drafts from the root to the node of `parts`, made where missing.
  const pathTo = (parts: readonly string[]): Draft[] => {
    const path = [top];
    let node = top;
    parts.forEach((name, depth) => {
      const child = node.children.get(name);
      const next = draft(child ?? createTopicNode(name, parts.slice(0, depth + 1).join("/")));
      if (next !== child) node.children.set(name, next);
      node = next;
      path.push(next);
    });
    return path;
  };
  const own = (path: Draft[]): TopicMessage[] => {
    const node = path[path.length - 1];
    if (!owned.has(node)) {
      node.messages = [...node.messages];
      owned.set(node, path);
    }
    return node.messages as TopicMessage[];
  };
  // Lets the oldest `n` messages of the path's node go.
  const letGo = (path: Draft[], n: number): void => {
    const kept = own(path);
    const bytes = sumBytes(kept, 0, n);
    kept.splice(0, n);
    for (const node of path) node.keptBytes -= bytes;
  };

  for (const { topic, message } of deliveries) {
    filedAt.set(message, nextFiled++);
    const path = pathTo(levels(topic));
    const kept = own(path);
    kept.push(message);
    path[path.length - 1].messageCount += 1;
    const bytes = messageBytes(message);
    for (const node of path) node.keptBytes += bytes;
    // Trimmed in steps, so a long batch on one topic does not shift the
    // list at every message.
    if (kept.length >= 2 * MAX_TOPIC_MESSAGES) letGo(path, kept.length - MAX_TOPIC_MESSAGES);
  }
  for (const [node, path] of owned) {
    const kept = node.messages;
    let from = Math.max(0, kept.length - MAX_TOPIC_MESSAGES);
    let bytes = sumBytes(kept, from, kept.length);
    while (bytes > MAX_TOPIC_BYTES && from < kept.length - 1) bytes -= messageBytes(kept[from++]);
    if (from > 0) letGo(path, from);
  }
  if (top.keptBytes > MAX_TREE_BYTES) cutTree(top, pathTo, letGo);
  return top;
}

// Lets the tree's oldest messages go until it holds TREE_CUT_BYTES or only
// its newest message: a merge of the topics' lists (each oldest first) by
// the order they were filed in, through a heap of each list's oldest kept.
function cutTree(
  top: TopicNode,
  pathTo: (parts: readonly string[]) => Draft[],
  letGo: (path: Draft[], n: number) => void,
): void {
  interface Head {
    parts: string[];
    messages: readonly TopicMessage[];
    next: number;
  }
  const heads: Head[] = [];
  let left = 0;
  const walk = (node: TopicNode, parts: string[]): void => {
    if (node.messages.length > 0) {
      heads.push({ parts, messages: node.messages, next: 0 });
      left += node.messages.length;
    }
    for (const [name, child] of node.children) if (child.keptBytes > 0) walk(child, [...parts, name]);
  };
  walk(top, []);
  const order = (h: Head) => filedAt.get(h.messages[h.next]) ?? -1;
  const before = (a: number, b: number) => order(heads[a]) < order(heads[b]);
  const swap = (a: number, b: number) => ([heads[a], heads[b]] = [heads[b], heads[a]]);
  const down = (i: number, size: number) => {
    for (;;) {
      let least = i;
      for (const c of [2 * i + 1, 2 * i + 2]) if (c < size && before(c, least)) least = c;
      if (least === i) return;
      swap(i, least);
      i = least;
    }
  };
  let size = heads.length;
  for (let i = (size >> 1) - 1; i >= 0; i--) down(i, size);
  let bytes = top.keptBytes;
  while (bytes > TREE_CUT_BYTES && left > 1) {
    const head = heads[0];
    bytes -= messageBytes(head.messages[head.next++]);
    left -= 1;
    if (head.next === head.messages.length) swap(0, --size);
    down(0, size);
  }
  for (const head of heads) if (head.next > 0) letGo(pathTo(head.parts), head.next);
}

export function clearTopicMessages(root: TopicNode, topic: string): TopicNode {
  const parts = levels(topic);
  let freed = 0;
  const walk = (node: TopicNode, depth: number): TopicNode => {
    const child = node.children.get(parts[depth]);
    if (!child) return node;
    let next: TopicNode;
    if (depth === parts.length - 1) {
      freed = sumBytes(child.messages, 0, child.messages.length);
      next = { ...child, messages: [], messageCount: 0, keptBytes: child.keptBytes - freed };
    } else {
      next = walk(child, depth + 1);
    }
    if (next === child) return node;
    const children = new Map(node.children);
    children.set(parts[depth], next);
    return { ...node, children, keptBytes: node.keptBytes - freed };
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
