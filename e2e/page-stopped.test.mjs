// End-to-end test of a page that stops for good: its web process ends a
// fourth time within 30 s, so the window does not load it again. What the
// page had opened (an open PostgreSQL transaction, an MQTT client, large
// answers on their way, one of rows larger than the answer's queue) is
// closed as its process ends, checked at the servers; the window says that
// the page stopped and offers to load it again (the bar itself is tested in
// tests/shell). The web process is killed by its pid, as a crash would end it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { callInPage, inPage, logFromNow, pageProcesses, psql, removeDir, startApp, tempDir, waitUntil } from "./harness.mjs";

const call = callInPage;

// Threads of a process, or -1 once it is gone. WebKit's window aborts when
// a page process it launches dies before reporting back, which it does
// before starting any thread of its own.
function threads(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).length;
  } catch {
    return -1;
  }
}

describe("a page whose process keeps ending", () => {
  let app;
  let s;
  let dataDir;

  before(async () => {
    dataDir = tempDir("dovra-e2e-stopped-");
    app = await startApp(dataDir);
    s = app.session;
  });

  after(async () => {
    // WebDriver's session ended with the page's first process; only the
    // driver and the app remain to be ended.
    app?.driver.kill();
    removeDir(dataDir);
  });

  test("closes what the page opened as its process ends, and says the page stopped", async () => {
    const e = process.env;
    assert.ok(e.DOVRA_TEST_PG_HOST, "the test servers' settings are exported (DOVRA_TEST_*)");
    const marker = `e2e_stopped_${process.pid}_${Date.now()}`;
    const pg = await call(s, "connect", { config: {
      id: marker, name: marker, db_type: "postgresql", host: e.DOVRA_TEST_PG_HOST, port: Number(e.DOVRA_TEST_PG_PORT),
      username: e.DOVRA_TEST_PG_USER, password: e.DOVRA_TEST_PG_PASSWORD, database: e.DOVRA_TEST_PG_DATABASE,
      filename: null, ssh_tunnel: null } });
    assert.ok(pg.ok, JSON.stringify(pg));
    const tx = await call(s, "begin_transaction", { connectionId: pg.value, database: e.DOVRA_TEST_PG_DATABASE });
    assert.ok(tx.ok, JSON.stringify(tx));
    const held = await call(s, "execute_in_transaction", { transactionId: tx.value, query: `SELECT '${marker}'` });
    assert.ok(held.ok, JSON.stringify(held));
    const idleInTransaction = () =>
      Number(psql(`SELECT count(*) FROM pg_stat_activity WHERE state = 'idle in transaction' AND query LIKE '%${marker}%' AND pid <> pg_backend_pid()`));
    assert.equal(idleInTransaction(), 1);

    const clientId = `e2e-stopped-${process.pid}-${Date.now()}`;
    const brokerLog = logFromNow(e.DOVRA_TEST_MQTT_LOG);
    const mq = await call(s, "mqtt_connect", { config: {
      id: clientId, name: clientId, db_type: "mqtt", host: e.DOVRA_TEST_MQTT_HOST, port: Number(e.DOVRA_TEST_MQTT_PORT),
      username: "", password: "", database: clientId, filename: null, ssh_tunnel: null } });
    assert.ok(mq.ok, JSON.stringify(mq));
    const until = (what, cond, ms = 20000) => waitUntil(cond, what, ms, 10, () => app.driver.stderr);
    await until("the broker never saw the page's client", () => brokerLog().includes(`as ${clientId} `));

    // Large answers on their way to the page when it goes: rows for minutes,
    // unless the page's end stops the query; in the second every row is
    // larger than the answer's queue, a row a second.
    const streamed = `SELECT g, repeat('${marker}', 20) FROM generate_series(1, 50000000) g`;
    const huge = `SELECT g, repeat('h${marker}', 100000) || pg_sleep(1)::text FROM generate_series(1, 100000) g`;
    await inPage(
      s,
      `for (const [query, queryId] of args[2]) {
         ipc.invoke("execute_query", { connectionId: args[0], database: args[1], query, queryId }).catch(() => {});
       }`,
      pg.value,
      e.DOVRA_TEST_PG_DATABASE,
      [[streamed, "e2e-stopped-stream"], [huge, "e2e-stopped-huge"]],
    );
    const active = (text) => () =>
      Number(psql(`SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%repeat(''${text}''%' AND pid <> pg_backend_pid()`));
    const streaming = active(marker);
    const hugeRows = active(`h${marker}`);
    await until("the large answer never started", () => streaming() === 1);
    await until("the answer of huge rows never started", () => hugeRows() === 1);

    const appPid = Number(execFileSync("pgrep", ["-f", "--", `--data-dir=${dataDir}`], { encoding: "utf8" })
      .trim().split("\n")[0]);
    // Each new page process is ended as soon as it has started up, before
    // its page loads: no page follows the first one, so only the process
    // ending can close what it opened.
    const ended = () => app.driver.stderr.match(/the page's process ended/g)?.length ?? 0;
    const killed = new Set();
    for (let n = 1; n <= 4; n++) {
      await until(`no page process to end (round ${n})`, () => pageProcesses(appPid).map((p) => p.pid).some((p) => !killed.has(p)));
      for (const p of pageProcesses(appPid).map((p) => p.pid)) {
        if (killed.has(p)) continue;
        killed.add(p);
        await until(`page process ${p} did not start up`, () => threads(p) === -1 || threads(p) > 2);
        try {
          process.kill(p, "SIGKILL");
        } catch {
          // already gone
        }
      }
      await until(`the window did not see the page's process end (round ${n})`, () => ended() >= n);
    }
    await until("the window did not give up on the page", () =>
      app.driver.stderr.includes("not reloading the page: it ended 4 times in 30 s; the window offers to load it again"));
    assert.doesNotThrow(() => process.kill(appPid, 0), "the window is still running");

    await until("the page's transaction is still open at the server", () => idleInTransaction() === 0);
    await until("the query of the answer on its way still runs at the server", () => streaming() === 0);
    await until("the query of huge rows still runs at the server", () => hugeRows() === 0);
    await until("the page's MQTT client is still connected", () => brokerLog().includes(`Client ${clientId} disconnected`));
    assert.ok(app.driver.stderr.includes("dovra: closing what the page had opened"));
  });
});
