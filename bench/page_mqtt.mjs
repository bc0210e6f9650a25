// The page under an MQTT flood: 2,000 messages a second for 10 seconds over
// 500 topics, with one topic view open and the topics listed in the tree.
// Prints messages counted in the tree against messages sent (and against
// mosquitto_sub, the reference subscriber, in the same run), frame times
// while they arrive against the bare WebKitGTK reference grid run in the same
// invocation (goal: p95 at most 2x the reference's p95, as for frames while
// rows load), and the page process's memory at the end. Never fails on the
// figures.
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/page_mqtt.mjs
// BENCH_NO_TREE=1 leaves the topics collapsed in the tree (the view alone is
// drawn; the tree's counts are then not read).
// (build/dovra built; DOVRA_TEST_MQTT_HOST/PORT from scripts/test-services env)
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import net from "node:net";
import { pageProcesses, removeDir, sleep, startApp, tempDir } from "../e2e/harness.mjs";
import { againstReference, appPid, frameReference, referenceLine } from "./page-bench.mjs";

const host = process.env.DOVRA_TEST_MQTT_HOST ?? "127.0.0.1";
const port = Number(process.env.DOVRA_TEST_MQTT_PORT ?? 51883);
const RATE = 2000;
const SECONDS = 10;
const TOPICS = 500;
const prefix = `dovra-bench-page/${process.pid}`;
const topicOf = (i) => `${prefix}/t${String(i).padStart(3, "0")}`;

// A minimal MQTT 3.1.1 publisher (QoS 0), so the sending side costs little.
function varint(n) {
  const out = [];
  do {
    let b = n % 128;
    n = Math.floor(n / 128);
    if (n > 0) b |= 128;
    out.push(b);
  } while (n > 0);
  return Buffer.from(out);
}
const str = (s) => {
  const b = Buffer.from(s, "utf8");
  return Buffer.concat([Buffer.from([b.length >> 8, b.length & 255]), b]);
};
const packet = (type, body) => Buffer.concat([Buffer.from([type]), varint(body.length), body]);

async function publisher() {
  const sock = net.connect(port, host);
  await new Promise((resolve, reject) => {
    sock.once("connect", resolve);
    sock.once("error", reject);
  });
  const connack = new Promise((resolve) => sock.once("data", resolve));
  const body = Buffer.concat([str("MQTT"), Buffer.from([4, 2, 0, 60]), str(`dovra-bench-pub-${process.pid}`)]);
  sock.write(packet(0x10, body));
  await connack;
  return {
    publish: (topic, payload) => sock.write(packet(0x30, Buffer.concat([str(topic), Buffer.from(payload)]))),
    async close() {
      sock.write(Buffer.from([0xe0, 0]));
      await new Promise((r) => sock.end(r));
    },
  };
}

// The web view's content process of the app started with this data directory,
// and the app's own process.
function appProcesses(dataDir) {
  const app = appPid(dataDir);
  if (!app) return null;
  // Under the sandbox the page's process is a grandchild of the app's.
  const web = pageProcesses(Number(app))[0]?.pid;
  return { page: web === undefined ? null : String(web), app };
}
function read(pid, f) {
  try {
    return readFileSync(`/proc/${pid}/${f}`, "utf8");
  } catch {
    return "";
  }
}
function pageMemoryKb(procs) {
  const rss = (p) => Number(/^VmRSS:\s+(\d+)/m.exec(read(p, "status"))?.[1] ?? 0);
  return procs && { page: procs.page ? rss(procs.page) : null, app: rss(procs.app) };
}
// CPU seconds a process has used (user and system); on a loaded machine a
// steadier measure of the page's work than its frame times.
function cpuSeconds(pid) {
  const fields = read(pid, "stat").split(") ")[1]?.split(" ") ?? [];
  return (Number(fields[11] ?? 0) + Number(fields[12] ?? 0)) / 100;
}


const dataDir = tempDir("dovra-bench-page-");
const app = await startApp(dataDir);
const s = app.session;
const reference = spawn("mosquitto_sub", ["-h", host, "-p", String(port), "-t", `${prefix}/#`]);
let referenceCount = 0;
let tail = "";
reference.stdout.on("data", (d) => {
  const text = tail + d.toString("utf8");
  const lines = text.split("\n");
  tail = lines.pop();
  referenceCount += lines.length;
});
try {
  const record = { id: "bench-mqtt", name: "Bench", db_type: "mqtt", host, port, username: "", password: "", database: "", filename: null, ssh_tunnel: null };
  const session = {
    tabs: [{ id: "bench-topic", title: "t000", type: "mqtt-topic", connectionId: record.id, database: "", topic: topicOf(0) }],
    activeTabId: "bench-topic",
    activeConnectionIds: [record.id],
  };
  await s.run(
    `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
     localStorage.setItem("dovra-session", JSON.stringify(args[1]));`,
    [[record], session],
  );
  await s.cmd("POST", "/refresh", {});
  const deadline = Date.now() + 20000;
  while (!(await s.execute("return !!document.querySelector('[data-testid=topic-view]') && !!document.querySelector('[data-testid=sidebar-connected]')"))) {
    if (Date.now() > deadline) throw new Error("the topic view did not open");
    await sleep(100);
  }
  await sleep(500);

  const pub = await publisher();
  // One message a topic first, so the tree lists all 500 once expanded.
  for (let i = 0; i < TOPICS; i++) pub.publish(topicOf(i), JSON.stringify({ seq: -1, topic: i }));
  let sent = TOPICS;
  const expandDeadline = Date.now() + 20000;
  for (const path of process.env.BENCH_NO_TREE ? [] : prefix.split("/").map((_, i, a) => a.slice(0, i + 1).join("/"))) {
    for (;;) {
      const done = await s.execute(
        `const r = document.querySelector('[data-testid=topic-row][data-topic="${path}"]');
         if (!r) return false; const b = r.querySelector('[data-testid=topic-expand]'); if (b) b.click(); return true;`,
      );
      if (done) break;
      if (Date.now() > expandDeadline) throw new Error(`the tree did not show ${path}`);
      await sleep(100);
    }
  }

  await s.execute(`window.__frames = []; let last = performance.now(); window.__framing = true;
    const tick = (t) => { window.__frames.push(t - last); last = t; if (window.__framing) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);`);
  const procs = appProcesses(dataDir);
  const cpuBefore = procs?.page ? cpuSeconds(procs.page) : null;
  const started = performance.now();
  const total = RATE * SECONDS;
  let n = 0;
  while (n < total) {
    const due = Math.min(total, Math.floor(((performance.now() - started) / 1000) * RATE));
    for (; n < due; n++) {
      const value = { seq: n, temp: 20 + (n % 17) / 10, status: n % 3 === 0 ? "ok" : "warn", tags: ["a", "b"] };
      pub.publish(topicOf(n % TOPICS), JSON.stringify(value));
    }
    await sleep(5);
  }
  sent += total;
  const sendSeconds = (performance.now() - started) / 1000;
  await pub.close();

  const countScript = `return [...document.querySelectorAll('[data-testid=topic-row][data-topic^="${prefix}/"] [data-testid=topic-count]')]
    .reduce((a, e) => a + Number(e.textContent), 0);`;
  let counted = 0;
  const settle = Date.now() + 120000;
  let lastChange = Date.now();
  while (!process.env.BENCH_NO_TREE && Date.now() < settle) {
    // A page busy with the flood may not answer a script for a while.
    const c = await s.cmd("POST", "/execute/sync", { script: countScript, args: [] }, 60000);
    if (c !== counted) lastChange = Date.now();
    counted = c;
    if (counted >= sent || Date.now() - lastChange > 5000) break;
    await sleep(200);
  }
  const caughtUp = (performance.now() - started) / 1000;
  const pageCpu = cpuBefore === null ? null : cpuSeconds(procs.page) - cpuBefore;
  const frames = (await s.cmd("POST", "/execute/sync", { script: "window.__framing = false; return window.__frames", args: [] }, 60000)).slice(1).sort((a, b) => a - b);
  const mem = pageMemoryKb(procs);
  // The reference in the same minute, once the flood is over.
  const ref = await frameReference();

  console.log(`sent: ${sent} messages (${TOPICS} first, then ${total} at ${RATE}/s over ${sendSeconds.toFixed(1)} s, ${TOPICS} topics)`);
  if (process.env.BENCH_NO_TREE) console.log("counted in the tree: not read (topics collapsed)");
  else console.log(`counted in the tree: ${counted} (${sent - counted} missing; goal: none), all in by ${caughtUp.toFixed(1)} s`);
  console.log(`reference mosquitto_sub: ${referenceCount}`);
  console.log(againstReference("frame times while arriving", frames, ref, 2).trim() + `, max ${frames[frames.length - 1].toFixed(1)} ms`);
  console.log(referenceLine(ref).trim());
  if (pageCpu !== null) console.log(`page process CPU from the flood's start until its messages were counted: ${pageCpu.toFixed(1)} s over ${caughtUp.toFixed(1)} s`);
  console.log(`memory at the end: page process ${mem?.page ? (mem.page / 1024).toFixed(0) : "?"} MiB RSS, app ${mem ? (mem.app / 1024).toFixed(0) : "?"} MiB RSS`);
  console.log(`load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  reference.kill();
  await app.stop();
  removeDir(dataDir);
}
