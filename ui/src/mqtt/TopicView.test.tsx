import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { createTopicNode, insertTopicMessage, type TopicNode } from "../model/topicTree";
import TopicView from "./TopicView";
import { useMount } from "../testing/mount";

const view = useMount();

let calls: unknown[][];
let pending: { resolve: () => void; reject: (e: unknown) => void }[];

const onPublish = (...args: unknown[]) => {
  calls.push(args);
  return new Promise<void>((resolve, reject) => pending.push({ resolve, reject }));
};

function render(tree: TopicNode | undefined, topic = "a/b", dropped?: number) {
  act(() =>
    view.root.render(
      <TopicView connectionId="mq-1" topic={topic} mqttRoot={tree} dropped={dropped} onPublish={onPublish} onClear={() => {}} />,
    ),
  );
}

const q = <T extends Element = HTMLElement>(css: string) => view.host.querySelector(css) as T;
const byTestId = <T extends Element = HTMLElement>(id: string) => q<T>(`[data-testid="${id}"]`);

function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!;
  act(() => {
    setter.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const ctrlEnter = () =>
  act(() => void byTestId("publish-payload").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true })));

function treeWith(topic: string, payloads: string[]): TopicNode {
  return payloads.reduce(
    (t, payload, i) => insertTopicMessage(t, topic, { payload, qos: 0, retain: false, timestampMs: 1_700_000_000_000 + i }),
    createTopicNode("", ""),
  );
}

beforeEach(() => {
  calls = [];
  pending = [];
});

describe("publish form", () => {
  it("does nothing with a blank payload, then publishes the fields as typed", async () => {
    render(undefined);
    const button = byTestId<HTMLButtonElement>("publish-button");
    typeInto(byTestId("publish-payload"), "   ");
    expect(button.disabled).toBe(true);
    ctrlEnter();
    expect(calls).toEqual([]);

    typeInto(byTestId("publish-payload"), " 42 ");
    expect(button.disabled).toBe(false);
    ctrlEnter();
    expect(calls).toEqual([["mq-1", "a/b", " 42 ", 0, false]]);
    // Only the button waits for the publish under way; Ctrl+Enter starts another.
    expect(button.disabled).toBe(true);
    ctrlEnter();
    expect(calls).toHaveLength(2);
    await act(async () => pending.forEach((p) => p.resolve()));
    expect(button.disabled).toBe(false);
    expect(byTestId<HTMLTextAreaElement>("publish-payload").value).toBe(" 42 ");
  });

  it("shows a refusal's text until the next attempt", async () => {
    render(undefined);
    typeInto(byTestId("publish-payload"), "x");
    ctrlEnter();
    await act(async () => pending[0].reject("Connection not found"));
    expect(byTestId("publish-error").textContent).toBe("Connection not found");
    ctrlEnter();
    expect(byTestId("publish-error")).toBeNull();
  });
});

describe("messages", () => {
  it("counts past the kept 200 and shows every kept one newest first", () => {
    render(treeWith("a/b", Array.from({ length: 201 }, (_, i) => `m${i}`)));
    expect(byTestId("topic-view-count").textContent).toBe("201 messages");
    const cards = view.host.querySelectorAll("[data-testid=mqtt-payload]");
    expect(cards).toHaveLength(200);
    expect([cards[0].textContent, cards[199].textContent]).toEqual(["m200", "m1"]);
  });

  it("says how many messages of the connection the window dropped, and nothing while none were", () => {
    const dropped = () => byTestId("topic-view-dropped")?.textContent ?? null;
    for (const [n, text] of [[undefined, null], [0, null], [1, "1 dropped"], [12345, "12,345 dropped"]] as const) {
      render(treeWith("a/b", ["m"]), "a/b", n);
      expect(dropped()).toBe(text);
      expect(byTestId("topic-view-count").textContent).toBe("1 message");
    }
  });

  it("in Last mode shows one message without comparison, then compares two", () => {
    render(treeWith("a/b", ['{"v":1}']));
    act(() => q<HTMLButtonElement>('button[title^="Show the latest"]').click());
    expect(byTestId("mqtt-diff")).toBeNull();
    expect(byTestId("mqtt-payload").textContent).toBe('{\n  "v": 1\n}');
    render(treeWith("a/b", ['{"v":1}', '{ "v": 1 }']));
    expect(byTestId("mqtt-diff-summary").textContent).toBe("No changes from previous message");
  });

  it("says how many older messages were let go, also when none is kept", () => {
    const letGo = () => byTestId("topic-view-let-go")?.textContent ?? null;
    render(treeWith("a/b", ["m0", "m1"]));
    expect(letGo()).toBeNull();
    // Three messages of 6 MiB: the topic's byte bound keeps the newest alone.
    render(treeWith("a/b", ["a", "b", "c"].map((tag) => tag + "x".repeat(3 << 20))));
    expect(byTestId("topic-view-count").textContent).toBe("3 messages");
    expect(letGo()).toBe("2 older let go");
    expect(view.host.querySelectorAll("[data-testid=mqtt-payload]")).toHaveLength(1);
    render(treeWith("a/b", Array.from({ length: 201 }, (_, i) => `m${i}`)));
    expect(letGo()).toBe("1 older let go");
    // The connection's bound let this topic's message go: the area says so
    // instead of "No messages yet".
    const root = createTopicNode("", "");
    const gone = { ...root, children: new Map([["a", { ...createTopicNode("a", "a"), messageCount: 4 }]]) };
    render(gone, "a");
    expect(letGo()).toBe("4 older let go");
    expect(byTestId("topic-messages").textContent).toBe(
      "Older messages of this topic were let go to keep memory bounded; new ones show here",
    );
  });

  it("shows the empty state and a disabled clear button for a topic without messages", () => {
    render(treeWith("a/b/c", ["child"]), "a/b");
    expect(byTestId("topic-messages").textContent).toBe("No messages yet on this topic");
    expect(byTestId("topic-view-count").textContent).toBe("0 messages");
    expect(q<HTMLButtonElement>('button[title="Clear message history for this topic"]').disabled).toBe(true);
  });
});
