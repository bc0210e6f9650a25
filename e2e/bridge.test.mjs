// End-to-end tests of the IPC bridge itself: hostile and large inputs, exact
// big integers from a real PostgreSQL, calls answered while a large answer
// travels, events held for a busy page within their bound, and the page
// coming back after its process ends.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { callInPage, inPage, logFromNow, psql, removeDir, startApp, tempDir, waitUntil } from "./harness.mjs";

const call = callInPage;

// A POST of a hand-made body, for texts the page's own writer would never
// produce (nesting beyond what JSON.stringify takes, malformed JSON).
const post = (s, body) =>
  s.run(
    `const r = await fetch("/ipc", { method: "POST", body: args[0] });
     return { status: r.status, text: await r.text() };`,
    [body],
  );

const nested = (depth, inner = "1") => "[".repeat(depth) + inner + "]".repeat(depth);

function pgConfig(id) {
  const e = process.env;
  assert.ok(e.DOVRA_TEST_PG_HOST, "the test servers' settings are exported (DOVRA_TEST_*)");
  return {
    id, name: id, db_type: "postgresql", host: e.DOVRA_TEST_PG_HOST, port: Number(e.DOVRA_TEST_PG_PORT),
    username: e.DOVRA_TEST_PG_USER, password: e.DOVRA_TEST_PG_PASSWORD, database: e.DOVRA_TEST_PG_DATABASE,
    filename: null, ssh_tunnel: null,
  };
}

describe("the IPC bridge", () => {
  let app;
  let s;
  let dataDir;
  let pg;
  let crashed = false;

  before(async () => {
    dataDir = tempDir("dovra-e2e-bridge-");
    app = await startApp(dataDir);
    s = app.session;
    const connected = await call(s, "connect", { config: pgConfig("e2e-bridge-pg") });
    assert.ok(connected.ok, JSON.stringify(connected));
    pg = connected.value;
  });

  after(async () => {
    // After the reload test the session is already gone; only the driver
    // and the app remain to be ended.
    if (crashed) app.driver.kill();
    else await app?.stop();
    removeDir(dataDir);
  });

  const alive = async () => {
    const r = await call(s, "load_connections", {});
    assert.ok(r.ok && Array.isArray(r.value), `the app still answers: ${JSON.stringify(r)}`);
  };

  test("answers deep, wide and malformed input with exact texts and stays up", async () => {
    const deepRefused = "invalid args `deep` for command `load_connections`: nested deeper than 100 levels";
    const missing = (cmd, key) => `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
    // Depth counts the argument object as the first level.
    const cases = [
      ["depth 99", `{"cmd":"load_connections","args":{"deep":${nested(98)}}}`, 200, "[]"],
      ["depth 100", `{"cmd":"load_connections","args":{"deep":${nested(99)}}}`, 200, "[]"],
      ["depth 101", `{"cmd":"load_connections","args":{"deep":${nested(100)}}}`, 500, deepRefused],
      ["depth 100,000", `{"cmd":"load_connections","args":{"deep":${nested(99_999)}}}`, 500, deepRefused],
      [
        "depth 100,000 of objects, the name last",
        `{"args":{"deep":${'{"k":'.repeat(100_000)}1${"}".repeat(100_000)}},"cmd":"load_connections"}`,
        500,
        deepRefused,
      ],
      ["a deep value under an unknown name", `{"cmd":"nope","args":{"deep":${nested(5000)}}}`, 500, "Command nope not found"],
      ["not JSON", `{"cmd":"load_connections",`, 500, "IPC messages must be {cmd: <name>, args: <object>}"],
      // An argument value that is not an object has none of the keys: a
      // command without payload keys ignores it, any other misses its first.
      ["args an array, no payload keys", `{"cmd":"load_connections","args":[1,{"a":2}]}`, 200, "[]"],
      ["args a number, no payload keys", `{"cmd":"load_connections","args":42}`, 200, "[]"],
      ["args null, no payload keys", `{"cmd":"load_connections","args":null}`, 200, "[]"],
      ["args an array", `{"cmd":"get_tables","args":["c","d"]}`, 500, missing("get_tables", "connectionId")],
      ["args a number", `{"cmd":"mqtt_publish","args":7}`, 500, missing("mqtt_publish", "connectionId")],
      ["args a text", `{"cmd":"disconnect","args":"c"}`, 500, missing("disconnect", "connectionId")],
    ];
    for (const [name, body, status, text] of cases) {
      const r = await post(s, body);
      assert.deepEqual(r, { status, text }, name);
      await alive();
    }
    // The next piece of an answer that is not (or no longer) kept.
    const gone = await s.run(
      `const r = await fetch("/ipc?more=999999", { method: "POST" });
       return { status: r.status, text: await r.text() };`,
      [],
    );
    assert.deepEqual(gone, { status: 500, text: "The rest of this answer is no longer kept" });
  });

  test("matches command names exactly and names the argument that holds a lone surrogate", async () => {
    const cases = [
      ["load_connections\u0000junk", {}, "Command load_connections\u0000junk not found"],
      ["\u0000", {}, "Command \u0000 not found"],
      ["", {}, "Command  not found"],
      ["load_connections\ud800", {}, "Command load_connections\uFFFD not found"],
      ["plugin:automation|emit\u0000", {}, "plugin:automation|emit\u0000 not allowed"],
      [
        "execute_query",
        { connectionId: "none", database: "", query: "SELECT '\ud800'", queryId: "q" },
        "invalid args `query` for command `execute_query`: text holds a lone surrogate \\uD800, which is not Unicode",
      ],
      [
        "redis_delete_keys",
        { connectionId: "none", database: "0", keys: ["a", "b\udc00"] },
        "invalid args `keys` for command `redis_delete_keys`: text holds a lone surrogate \\uDC00, which is not Unicode",
      ],
    ];
    for (const [cmd, args, error] of cases) {
      assert.deepEqual(await call(s, cmd, args), { ok: false, error }, JSON.stringify(cmd));
    }
    await alive();
  });

  test("reads a 50,000-key argument object at once", async () => {
    const r = await inPage(
      s,
      `const wide = {};
       for (let i = 0; i < 50000; i++) wide["k" + i] = i;
       const t0 = performance.now();
       const value = await ipc.invoke("load_connections", wide);
       return { ms: performance.now() - t0, list: Array.isArray(value) };`,
    );
    assert.equal(r.list, true);
    console.log(`# a 50,000-key argument object answered in ${r.ms.toFixed(0)} ms`);
    assert.ok(r.ms < 10000, `took ${r.ms} ms`);
  });

  test("brings every digit of a PostgreSQL bigint into the page", async () => {
    const r = await inPage(
      s,
      `const q = await ipc.invoke("execute_query", { connectionId: args[0], database: args[1],
         query: "SELECT 9007199254740993::bigint AS big, (-9223372036854775807 - 1)::bigint AS min, 42::bigint AS small, 1.5::float8 AS f",
         queryId: "e2e-bridge-big" });
       return q.rows[0].map((v) => [typeof v, String(v)]);`,
      pg,
      process.env.DOVRA_TEST_PG_DATABASE,
    );
    assert.deepEqual(r, [
      ["bigint", "9007199254740993"],
      ["bigint", "-9223372036854775808"],
      ["number", "42"],
      ["number", "1.5"],
    ]);
    // And back: a bigint argument leaves the page with every digit (the
    // scripted dialog hands its arguments back as it got them).
    const back = await inPage(
      s,
      `await ipc.invoke("plugin:automation|answer_dialog", { path: null });
       await ipc.invoke("plugin:dialog|save", { title: "t", big: 9007199254740993n, neg: -9223372036854775808n });
       const last = await ipc.invoke("plugin:automation|last_dialog");
       return [typeof last.args.big, String(last.args.big), String(last.args.neg)];`,
    );
    assert.deepEqual(back, ["bigint", "9007199254740993", "-9223372036854775808"]);
  });

  test("answers other calls while a 300,000-row answer travels, and reads its pieces exactly", async () => {
    // Cells that look like a row's end, characters of several bytes and
    // integers beyond 2^53 - 1, in every piece.
    const query = `SELECT g, 'é✓],[' || g, g + 9007199254740993 FROM generate_series(1, 300000) g`;
    const r = await inPage(
      s,
      `const big = ipc.invoke("execute_query", { connectionId: args[0], database: args[2], query: args[1],
         queryId: "e2e-bridge-300k-exact" }).then((q) => ({ rows: q.rows.length, at: performance.now(),
           columns: q.columns, count: q.row_count,
           samples: [0, 1, 149999, 299999].map((i) => q.rows[i].map((c) => typeof c === "bigint" ? c + "n" : c)) }));
       let done = false;
       big.then(() => { done = true; }, () => { done = true; });
       const small = [];
       while (!done) {
         const t0 = performance.now();
         await ipc.invoke("load_connections");
         small.push({ at: performance.now(), ms: performance.now() - t0 });
         await new Promise((r) => setTimeout(r, 5));
       }
       const b = await big;
       return { ...b, before: small.filter((x) => x.at < b.at).length,
                longest: Math.max(...small.map((x) => x.ms)) };`,
      pg,
      query,
      process.env.DOVRA_TEST_PG_DATABASE,
    );
    assert.equal(r.rows, 300_000);
    assert.equal(r.count, 300_000);
    assert.deepEqual(r.columns, ["g", "?column?", "?column?"]);
    const row = (g) => [g, `é✓],[${g}`, `${9007199254740993n + BigInt(g)}n`];
    assert.deepEqual(r.samples, [row(1), row(2), row(150000), row(300000)]);
    assert.ok(r.before >= 2, `only ${r.before} small calls were answered before the big one`);
    console.log(`# ${r.before} small calls answered meanwhile, the longest in ${r.longest.toFixed(0)} ms`);
  });

  test("a call that fails after its answer began streaming rejects with the engine's own text", async () => {
    // Rows of about 100 bytes, the failing row far beyond the first streamed
    // piece; the same failure on the third row is answered before any text.
    const failingAt = (row) =>
      `WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${row + 10}) ` +
      `SELECT x, CASE WHEN x = ${row} THEN json('not json') ELSE printf('%090d', x) END FROM c`;
    const r = await inPage(
      s,
      `const [demo] = await ipc.invoke("connect_demo");
       const run = async (query) => {
         try { await ipc.invoke("execute_query", { connectionId: demo, database: "", query, queryId: "e2e-bridge-fail" }); return "no failure"; }
         catch (e) { return e; }
       };
       const early = await run(args[0]);
       const late = await run(args[1]);
       const after = (await ipc.invoke("execute_query", { connectionId: demo, database: "", query: "SELECT 1 AS one", queryId: "e2e-bridge-after" })).rows;
       // On the wire: the text had begun (status 200) and ends with NUL and
       // the error, in the last of its pieces.
       const raw = await fetch("/ipc", { method: "POST", body: JSON.stringify({ cmd: "execute_query",
         args: { connectionId: demo, database: "", query: args[1], queryId: "e2e-bridge-raw" } }) });
       let text = await raw.text();
       let pieces = 1;
       for (let r = raw, more = r.headers.get("X-Dovra-More"); more !== null; more = r.headers.get("X-Dovra-More")) {
         r = await fetch("/ipc?more=" + more, { method: "POST" });
         text += await r.text();
         pieces++;
       }
       return { early, late, after, status: raw.status, pieces, cut: text.indexOf("\u0000"), tail: text.slice(text.indexOf("\u0000") + 1) };`,
      failingAt(3),
      failingAt(100_000),
    );
    assert.equal(typeof r.early, "string");
    assert.notEqual(r.early, "no failure");
    assert.equal(r.late, r.early);
    assert.deepEqual(r.after, [[1]]);
    assert.equal(r.status, 200);
    assert.ok(r.pieces > 1, "a large answer comes in pieces");
    assert.ok(r.cut > 1_000_000, `the failure came after ${r.cut} bytes`);
    assert.equal(r.tail, r.early);
  });

  test("answers rows larger than the answer's queue in full, and the connection answers again", async () => {
    // [what, on the demo (SQLite) or PostgreSQL, the query, the big cells' lengths]
    const cases = [
      ["a 1.1 MB SQLite cell", "demo", "SELECT printf('%.*c', 1100000, 'x') AS big, 'after' AS tail", [1_100_000]],
      ["a 2 MB text and a 600 KB bytea", "pg", "SELECT repeat('z', 2000000) AS big, decode(repeat('ab', 600000), 'hex') AS bin, 'after' AS tail", [2_000_000, 2 + 1_200_000]],
      ["many rows, then a 3 MB one", "pg",
        "SELECT CASE WHEN g = 20000 THEN repeat('y', 3000000) ELSE 'r' || g END AS big, 'after' AS tail FROM generate_series(1, 20000) g", [3_000_000]],
    ];
    const r = await inPage(
      s,
      `const [demo] = await ipc.invoke("connect_demo");
       const out = [];
       for (const [name, where, query] of args[0]) {
         const connectionId = where === "demo" ? demo : args[1];
         const database = where === "demo" ? "" : args[2];
         const q = await ipc.invoke("execute_query", { connectionId, database, query, queryId: "e2e-bridge-huge-" + out.length });
         const last = q.rows[q.rows.length - 1];
         const small = await ipc.invoke("execute_query", { connectionId, database, query: "SELECT 1 AS one", queryId: "e2e-bridge-after-huge-" + out.length });
         out.push({ name, rows: q.rows.length, count: q.row_count, lengths: last.slice(0, -1).map((c) => c.length),
           head: last[0].slice(0, 3), tail: last[last.length - 1], small: small.rows });
       }
       return out;`,
      cases,
      pg,
      process.env.DOVRA_TEST_PG_DATABASE,
    );
    for (const [i, [name, , , lengths]] of cases.entries()) {
      const rows = i === 2 ? 20000 : 1;
      assert.deepEqual(r[i], { name, rows, count: rows, lengths, head: r[i].head, tail: "after", small: [[1]] }, name);
    }
    assert.deepEqual(r.map((x) => x.head), ["xxx", "zzz", "yyy"]);
    await alive();
  });

  // A page busy in one long script while a broker floods its MQTT connection:
  // the events wait in the window's bounded queue, not in WebKit's channel to
  // the page, so what does not fit is dropped and counted, and the page gets
  // the rest, then new messages, once it is free again.
  test("keeps what waits for a busy page within the event queue's bound and counts the rest as dropped", async () => {
    const e = process.env;
    const clientId = `e2e-bridge-flood-${process.pid}-${Date.now()}`;
    // A "$" topic, which the connection's "#" does not match: the flood goes
    // to this connection only, not to other tests' clients of the broker.
    const topic = `$dovra-e2e-bridge-flood/${process.pid}-${Date.now()}`;
    const mqtt = ["-h", e.DOVRA_TEST_MQTT_HOST, "-p", e.DOVRA_TEST_MQTT_PORT];
    const brokerLog = logFromNow(e.DOVRA_TEST_MQTT_LOG);
    const mq = await call(s, "mqtt_connect", { config: {
      id: clientId, name: clientId, db_type: "mqtt", host: e.DOVRA_TEST_MQTT_HOST, port: Number(e.DOVRA_TEST_MQTT_PORT),
      username: "", password: "", database: clientId, filename: null, ssh_tunnel: null } });
    assert.ok(mq.ok, JSON.stringify(mq));
    const publish = (suffix) => call(s, "mqtt_publish", { connectionId: mq.value, topic: `${topic}/${suffix}`, payload: "", qos: 0, retain: false });
    const seen = () => s.execute("return { ...window.__e2eFlood }");
    try {
      // Only these messages, so every drop is one of them.
      assert.ok((await call(s, "mqtt_unsubscribe", { connectionId: mq.value, topic: "#" })).ok);
      assert.ok((await call(s, "mqtt_subscribe", { connectionId: mq.value, topic: `${topic}/#`, qos: 0 })).ok);
      await inPage(
        s,
        `window.__e2eFlood = { messages: 0, dropped: 0, topics: [] };
         const seen = window.__e2eFlood;
         window.__e2eFloodOff = [
           await ipc.listen("mqtt-message", (e) => {
             if (e.payload.connection_id !== args[0] || !e.payload.topic.startsWith(args[1])) return;
             seen.messages++;
             if (!e.payload.topic.endsWith("/flood")) seen.topics.push(e.payload.topic);
           }),
           await ipc.listen("mqtt-messages-dropped", (e) => {
             if (e.payload.connection_id === args[0]) seen.dropped = e.payload.dropped;
           }),
         ];
         return null;`,
        mq.value,
        `${topic}/`,
      );
      assert.ok((await publish("ready")).ok);
      await waitUntil(async () => (await seen()).messages === 1, "the subscription's first message", 20000, 50);

      // 1,500 messages of 64 KiB make about 125 MiB of events, twice what
      // the queue holds.
      const FLOOD = 1500;
      const eventBytes = 87_700; // 64 KiB in base64 with the event's call around it
      const busyMs = 12000;
      let busyEnded = false;
      const busy = s
        .run(
          `await window.__dovraIpc.invoke("mqtt_publish", { connectionId: args[0], topic: args[1], payload: "", qos: 0, retain: false });
           // The echo of that publish may come before its answer: count from here.
           const before = window.__e2eFlood.messages;
           const end = Date.now() + args[2];
           while (Date.now() < end) {}
           return [before, window.__e2eFlood.messages];`,
          [mq.value, `${topic}/busy`, busyMs],
          busyMs + 30000,
        )
        .then(
          (value) => ({ value }),
          (error) => ({ error }),
        )
        .finally(() => {
          busyEnded = true;
        });
      // The page's own publish reaching the broker: it is in its loop.
      await waitUntil(() => brokerLog().includes(`Received PUBLISH from ${clientId} (d0, q0, r0, m0, '${topic}/busy'`), "the busy page's publish", 10000, 20);
      execFileSync("mosquitto_pub", [...mqtt, "-t", `${topic}/flood`, "-l"], { input: `${"x".repeat(65536)}\n`.repeat(FLOOD), timeout: 60000 });
      execFileSync("mosquitto_pub", [...mqtt, "-t", `${topic}/end`, "-m", "end"], { timeout: 10000 });
      await waitUntil(() => brokerLog().includes(`Sending PUBLISH to ${clientId} (d0, q0, r0, m0, '${topic}/end'`), "the flood sent to the app", 30000, 50);
      assert.equal(busyEnded, false, `the flood outlasted the page's ${busyMs} ms of work`);
      const beforeResuming = await busy;
      assert.ok(beforeResuming.value, String(beforeResuming.error));
      const [atStart, atEnd] = beforeResuming.value;
      assert.ok(atStart <= 2, `the page had counted ${atStart} messages before its work`);
      assert.equal(atEnd, atStart, "nothing reaches a busy page");

      // Each message the broker sent the app (it drops some of a flood when
      // a client reads slower than the publisher writes) arrives or is
      // counted as dropped.
      const sendings = brokerLog().split("\n").filter((l) => l.includes(`Sending PUBLISH to ${clientId} (d0, q0, r0, m0, '${topic}/`));
      const sent = sendings.length;
      assert.ok(sent > FLOOD / 2, `the broker sent ${sent} messages of ${3 + FLOOD}`);
      const got = await waitUntil(async () => {
        const r = await seen();
        return r.messages + r.dropped === sent && r;
      }, "every message arrived or counted as dropped", 30000, 100, () => seen().then(JSON.stringify));
      assert.ok(got.dropped > 0, JSON.stringify(got));
      // What waited for the page stayed within the queue's 64 MiB.
      assert.ok(got.messages - 1 <= Math.ceil((64 * 1024 * 1024) / eventBytes) + 2, JSON.stringify(got));
      assert.ok(got.topics.includes(`${topic}/busy`), "the first message that came while the page was busy is kept");

      // The stream goes on.
      assert.ok((await publish("after")).ok);
      await waitUntil(async () => (await seen()).topics.includes(`${topic}/after`), "a message after the flood", 20000, 50);
    } finally {
      await inPage(s, "for (const off of window.__e2eFloodOff ?? []) off(); delete window.__e2eFlood; return null;");
      await call(s, "mqtt_disconnect", { connectionId: mq.value });
    }
    await alive();
  });

  // Last: WebDriver ends its session when the page's process ends, so the
  // window's own report on its standard error is what shows the reload.
  // What the old page opened (an open transaction holding a row lock, an MQTT
  // connection) is closed once the new page loads: checked at the servers.
  test("reloads the page when its process ends", async () => {
    const e = process.env;
    const reloaded = "dovra: the page was loaded again after its process ended";
    assert.ok(!app.driver.stderr.includes(reloaded));
    const marker = `e2e_bridge_reload_${process.pid}_${Date.now()}`;
    const tx = await call(s, "begin_transaction", { connectionId: pg, database: e.DOVRA_TEST_PG_DATABASE });
    assert.ok(tx.ok, JSON.stringify(tx));
    const held = await call(s, "execute_in_transaction", { transactionId: tx.value, query: `SELECT '${marker}'` });
    assert.ok(held.ok, JSON.stringify(held));
    const openBackends = () => Number(psql(`SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%${marker}%' AND pid <> pg_backend_pid()`));
    assert.equal(openBackends(), 1);
    const clientId = `e2e-bridge-reload-${process.pid}-${Date.now()}`;
    const brokerLog = logFromNow(e.DOVRA_TEST_MQTT_LOG);
    const mq = await call(s, "mqtt_connect", { config: {
      id: clientId, name: clientId, db_type: "mqtt", host: e.DOVRA_TEST_MQTT_HOST, port: Number(e.DOVRA_TEST_MQTT_PORT),
      username: "", password: "", database: clientId, filename: null, ssh_tunnel: null } });
    assert.ok(mq.ok, JSON.stringify(mq));
    const until = (what, cond) => waitUntil(cond, what, 20000, 100, () => app.driver.stderr);
    await until("the broker never saw the page's client", () => brokerLog().includes(`as ${clientId} `));

    await inPage(s, "ipc.invoke('plugin:automation|end_page_process'); return null;");
    await until("the page did not come back", () => app.driver.stderr.includes(reloaded));
    assert.match(app.driver.stderr, /dovra: the page's process ended \(reason \d\)/);
    assert.doesNotThrow(() => execFileSync("pgrep", ["-f", "--", `--data-dir=${dataDir}`]), "the window is still running");
    crashed = true;
    await until("the old page's transaction is still open", () => openBackends() === 0);
    await until("the old page's MQTT client is still connected",
      () => brokerLog().includes(`Client ${clientId} disconnected`));
  });
});
