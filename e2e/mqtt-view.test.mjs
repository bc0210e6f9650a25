// End to end: the MQTT topic view on the real broker. A saved MQTT record is
// reconnected by the session restore; a message from mosquitto_pub makes its
// topic appear in the structure tree, whose row opens the topic tab. Then a
// message is published from the form with QoS 1 and Retain, checked on the
// broker with mosquitto_sub, two JSON payloads are compared in "Last" mode,
// and the topic's history is cleared. At the end another client takes the
// record's client identifier, and the broker's end of the connection shows
// the record closed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { click, ELEMENT, find, removeDir, startApp, tempDir, waitUntil } from "./harness.mjs";

const env = (k) => {
  const v = process.env[k];
  if (!v) throw new Error(`${k} is not set: run under scripts/test-services env`);
  return v;
};

const type = async (s, css, text) => s.cmd("POST", `/element/${await find(s, css)}/value`, { text });
const clear = async (s, css) => s.cmd("POST", `/element/${await find(s, css)}/clear`, {});

const waitFor = (s, script, what, ms = 15000) => waitUntil(() => s.execute(script), what, ms, 50);

const text = (s, testId) => s.execute(`const e = document.querySelector('[data-testid="${testId}"]'); return e && e.textContent;`);
const cardCount = (s) => s.execute("return document.querySelectorAll('[data-testid=mqtt-message]').length");

describe("the MQTT topic view", () => {
  const host = env("DOVRA_TEST_MQTT_HOST");
  const port = env("DOVRA_TEST_MQTT_PORT");
  const topic = `dovra-e2e-topicview/${process.pid}-${Date.now()}/sensor`;
  const clientId = `dovra-e2e-topicview-${process.pid}-${Date.now()}`;
  let dataDir;
  let app;
  let s;

  before(async () => {
    dataDir = tempDir("dovra-e2e-mqtt-view-");
    app = await startApp(dataDir);
    s = app.session;
    await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
    const record = {
      id: "e2e-mqtt-view", name: "Broker", db_type: "mqtt", host, port: Number(port),
      username: "", password: "", database: clientId, filename: null, ssh_tunnel: null,
    };
    const session = { tabs: [], activeTabId: null, activeConnectionIds: [record.id] };
    await s.run(
      `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
       localStorage.setItem("dovra-session", JSON.stringify(args[1]));`,
      [[record], session],
    );
    await s.cmd("POST", "/refresh", {});
    await waitFor(s, "return !!document.querySelector('[data-testid=sidebar-connected]')", "the restored connection");
    // The view's subscription is in place once the connection is; publish
    // until the topic shows up (a message sent before would be missed).
    const [first, second] = topic.split("/");
    const row = (path) => `[data-testid=topic-row][data-topic="${path}"]`;
    await waitUntil(
      async () => {
        if (await s.execute(`return !!document.querySelector('${row(first)}')`)) return true;
        execFileSync("mosquitto_pub", ["-h", host, "-p", port, "-t", topic, "-m", "hello <b>world</b>"], { timeout: 10000 });
        return false;
      },
      "the topic in the tree",
      15000,
      300,
    );
    await click(s, `${row(first)} [data-testid=topic-expand]`);
    await waitFor(s, `return !!document.querySelector('${row(`${first}/${second}`)}')`, "the second level");
    await click(s, `${row(`${first}/${second}`)} [data-testid=topic-expand]`);
    await waitFor(s, `return !!document.querySelector('${row(topic)}')`, "the topic's row");
    await click(s, row(topic));
    await waitFor(s, "return !!document.querySelector('[data-testid=topic-view]')", "the topic view");
  });

  after(async () => {
    // The retained message would otherwise stay on the shared broker.
    try {
      execFileSync("mosquitto_pub", ["-h", host, "-p", port, "-t", topic, "-r", "-n"], { timeout: 10000 });
    } catch {
      // the broker may already be gone
    }
    await app?.stop();
    removeDir(dataDir);
  });

  test("shows a message from another client as plain text, never as markup", async () => {
    assert.equal(await text(s, "topic-title"), topic);
    const shown = await s.execute(`const p = document.querySelector('[data-testid=mqtt-payload]');
      return { text: p.textContent, bold: p.querySelectorAll('b').length };`);
    assert.deepEqual(shown, { text: "hello <b>world</b>", bold: 0 });
    // Only what this test publishes from here on is counted.
    await click(s, 'button[title="Clear message history for this topic"]');
    await waitFor(s, "return document.querySelectorAll('[data-testid=mqtt-message]').length === 0", "the cleared topic");
    assert.equal(await text(s, "topic-view-count"), "0 messages");
    assert.match(await text(s, "topic-messages"), /No messages yet on this topic/);
    assert.equal(await s.execute("return document.querySelector('[data-testid=publish-topic]').value"), topic);
    assert.equal(await s.execute("return document.querySelector('[data-testid=publish-button]').disabled"), true);
  });

  test("publishes with QoS 1 and Retain; the message arrives in the view and stays retained on the broker", async () => {
    await type(s, "[data-testid=publish-payload]", '{"temp": 21, "unit": "<C>"}');
    await click(s, '[data-testid=publish-qos] option[value="1"]');
    await click(s, "[data-testid=publish-retain]");
    assert.deepEqual(
      await s.execute("return [document.querySelector('[data-testid=publish-qos]').value, document.querySelector('[data-testid=publish-retain]').checked]"),
      ["1", true],
    );
    await click(s, "[data-testid=publish-button]");
    await waitFor(s, "return document.querySelectorAll('[data-testid=mqtt-message]').length === 1", "the published message");
    assert.equal(await text(s, "topic-view-count"), "1 message");
    // Shown as coloured JSON, and the payload's markup stays text.
    const shown = await s.execute(`const p = document.querySelector('[data-testid=mqtt-payload]');
      return { text: p.textContent, spans: p.querySelectorAll('span').length, tags: p.querySelectorAll('c').length };`);
    assert.equal(shown.text, '{\n  "temp": 21,\n  "unit": "<C>"\n}');
    assert.ok(shown.spans >= 4);
    assert.equal(shown.tags, 0);
    // The copy button shows under the pointer; a real click writes the clipboard.
    const card = await find(s, "[data-testid=mqtt-message]");
    await s.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", origin: { [ELEMENT]: card }, x: 0, y: 0 },
      ] }],
    });
    await s.cmd("DELETE", "/actions");
    await click(s, '[data-testid=mqtt-message] button[title="Copy payload"]');
    await waitFor(s, "return document.querySelector('button[title=\"Copy payload\"]').textContent === ' Copied'", "the copy feedback");
    assert.equal(await s.run("return await window.__dovraIpc.readText()"), '{"temp": 21, "unit": "<C>"}');
    // A new subscriber gets it as retained, at QoS 1.
    const got = execFileSync("mosquitto_sub", ["-h", host, "-p", port, "-q", "1", "-t", topic, "-C", "1", "-W", "10", "-F", "%r %q %p"], {
      encoding: "utf8",
      timeout: 15000,
    });
    assert.equal(got.trim(), '1 1 {"temp": 21, "unit": "<C>"}');
  });

  test("a second payload sent with Ctrl+Enter is compared with the first in Last mode", async () => {
    await clear(s, "[data-testid=publish-payload]");
    await type(s, "[data-testid=publish-payload]", '{"temp":22,   "unit":"<C>"}');
    await s.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "kb", actions: [
        { type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "\uE007" },
        { type: "keyUp", value: "\uE007" }, { type: "keyUp", value: "\uE009" },
      ] }],
    });
    await s.cmd("DELETE", "/actions");
    await waitFor(s, "return document.querySelectorAll('[data-testid=mqtt-message]').length === 2", "the second message");
    // Ctrl+Enter published instead of adding a line.
    assert.equal(await s.execute("return document.querySelector('[data-testid=publish-payload]').value"), '{"temp":22,   "unit":"<C>"}');
    assert.equal(await text(s, "topic-view-count"), "2 messages");

    await click(s, 'button[title^="Show the latest message"]');
    await waitFor(s, "return !!document.querySelector('[data-testid=mqtt-diff]')", "the comparison");
    assert.equal(await cardCount(s), 1);
    const lines = await s.execute(
      "return [...document.querySelectorAll('[data-testid=mqtt-diff] [data-diff]')].map((l) => l.dataset.diff + ' ' + l.textContent)",
    );
    assert.deepEqual(lines, ["same {", 'remove   "temp": 21,', 'add   "temp": 22,', 'same   "unit": "<C>"', "same }"]);
    assert.equal(await text(s, "mqtt-diff-summary"), "Comparing with previous message: +1 lines, -1 lines");
    // With the Diff box off, the newest message's plain card.
    await click(s, 'label[title="Highlight what changed from the previous message"] input');
    await waitFor(s, "return !document.querySelector('[data-testid=mqtt-diff]')", "the plain card");
    assert.equal(await cardCount(s), 1);
    await click(s, 'button[title="Show full message history"]');
    await waitFor(s, "return document.querySelectorAll('[data-testid=mqtt-message]').length === 2", "the full history");
  });

  test("a refused publish shows the broker client's text in the form", async () => {
    await clear(s, "[data-testid=publish-topic]");
    await type(s, "[data-testid=publish-topic]", "dovra-e2e-topicview/+/bad");
    await click(s, "[data-testid=publish-button]");
    const error = await waitFor(s, "const e = document.querySelector('[data-testid=publish-error]'); return e && e.textContent", "the publish error");
    assert.ok(error.length > 0);
    assert.equal(await cardCount(s), 2);
  });

  test("clearing the history empties the topic", async () => {
    await click(s, 'button[title="Clear message history for this topic"]');
    await waitFor(s, "return document.querySelectorAll('[data-testid=mqtt-message]').length === 0", "the cleared topic");
    assert.equal(await text(s, "topic-view-count"), "0 messages");
    assert.match(await text(s, "topic-messages"), /No messages yet on this topic/);
    assert.equal(await s.execute("return document.querySelector('button[title=\"Clear message history for this topic\"]').disabled"), true);
  });

  test("a connection the broker ends when another client takes its identifier shows the record closed", async () => {
    assert.equal(await s.execute("return !!document.querySelector('[data-testid=sidebar-connected]')"), true);
    execFileSync("mosquitto_pub", ["-h", host, "-p", port, "-i", clientId, "-t", `${topic}/taken`, "-m", "x"], { timeout: 10000 });
    await waitFor(
      s,
      "return !document.querySelector('[data-testid=sidebar-connected]') && !document.querySelector('[data-testid=topic-view]')",
      "the record shown closed",
    );
    assert.equal(await s.execute("return !!document.querySelector('[data-testid=no-data-source]')"), true);
  });
});
