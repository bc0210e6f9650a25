// The IPC answer path through the real window: a PostgreSQL query's rows
// until they are read in the page, against psql -At reading the same rows;
// the longest wait of a small call made every few ms while a large answer
// travels and is read; the native process's peak memory against the
// answer's size.
// Prints figures; never fails on them.
//   xvfb-run -a node bench/bridge_answer.mjs [rows ...]   (default 100000 1000000)
// Needs build/dovra and the test servers' settings (eval "$(scripts/test-services env)").
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { removeDir, startApp, tempDir } from "../e2e/harness.mjs";

const e = process.env;
if (!e.DOVRA_TEST_PG_HOST) {
  console.error('bridge_answer: export the test servers\' settings first: eval "$(scripts/test-services env)"');
  process.exit(1);
}
const sizes = process.argv.slice(2).map(Number);
if (sizes.length === 0) sizes.push(100_000, 1_000_000);

const query = (n) =>
  `SELECT g, 'name ' || g, g * 1.5, g % 7, now(), md5(g::text), g % 2 = 0, 'x', 'y', 'z' FROM generate_series(1, ${n}) g`;

const mb = (bytes) => (bytes / 1e6).toFixed(1);

function psqlMs(n) {
  const env = { ...process.env, PGPASSWORD: e.DOVRA_TEST_PG_PASSWORD };
  const args = ["-h", e.DOVRA_TEST_PG_HOST, "-p", e.DOVRA_TEST_PG_PORT, "-U", e.DOVRA_TEST_PG_USER,
    "-d", e.DOVRA_TEST_PG_DATABASE, "-At", "-c", query(n)];
  const best = [];
  for (let i = 0; i < 3; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync("psql", args, { env, maxBuffer: 1 << 30, encoding: "buffer" });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
    best.push(ms);
  }
  return Math.min(...best);
}

// The native process's peak resident memory since the last reset.
const statusOf = (pid) => readFileSync(`/proc/${pid}/status`, "utf8");
const kb = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(statusOf(pid))[1]) * 1024;
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, "5");

const dataDir = tempDir("dovra-bench-bridge-");
const app = await startApp(dataDir);
const s = app.session;
const pid = Number(execFileSync("pgrep", ["-f", "--", `--data-dir=${dataDir}`], { encoding: "utf8" }).trim().split("\n")[0]);
// A 1M-row answer can take longer than the session's usual 20 s on a loaded machine.
await s.cmd("POST", "/timeouts", { script: 170000 });
// In the page: `answerText(body)` POSTs a call and gathers its answer's
// pieces as they travel, without reading them.
const inPage = (body, ...args) =>
  s.run(
    `const ipc = window.__dovraIpc;
     const answerText = async (body) => {
       let r = await fetch("/ipc", { method: "POST", body });
       const pieces = [await r.text()];
       for (let more = r.headers.get("X-Dovra-More"); more !== null; more = r.headers.get("X-Dovra-More")) {
         r = await fetch("/ipc?more=" + encodeURIComponent(more), { method: "POST" });
         pieces.push(await r.text());
       }
       return pieces;
     };
     ${body}`,
    args,
    180000,
  );

try {
  const pg = await inPage("return await ipc.invoke('connect', { config: args[0] })", {
    id: "bench-bridge", name: "bench", db_type: "postgresql", host: e.DOVRA_TEST_PG_HOST,
    port: Number(e.DOVRA_TEST_PG_PORT), username: e.DOVRA_TEST_PG_USER, password: e.DOVRA_TEST_PG_PASSWORD,
    database: e.DOVRA_TEST_PG_DATABASE, filename: null, ssh_tunnel: null,
  });
  const args = (n, id) => ({ connectionId: pg, database: e.DOVRA_TEST_PG_DATABASE, query: query(n), queryId: id });
  // Warm the connection and the page's code paths.
  await inPage("await ipc.invoke('execute_query', args[0])", args(1000, "warm"));

  for (const n of sizes) {
    const psql = psqlMs(n);
    // Whole path: the page's invoke, as every view calls it.
    resetPeak(pid);
    const rssBefore = kb(pid, "VmRSS");
    const whole = await inPage(
      `const t0 = performance.now();
       const q = await ipc.invoke("execute_query", args[0]);
       return { ms: performance.now() - t0, rows: q.rows.length, core: q.execution_time_ms };`,
      args(n, `bench-${n}`),
    );
    const peak = kb(pid, "VmHWM");
    // The same call again, with a second call made every 5 ms meanwhile: a
    // second call still open when the answer is in counts too, its wait as
    // long as the answer made it.
    const parts = await inPage(
      `let travelling = true;
       const waits = [];
       const small = (async () => {
         while (travelling) {
           const t = performance.now();
           await ipc.invoke("load_connections");
           waits.push(performance.now() - t);
           await new Promise((r) => setTimeout(r, 5));
         }
       })();
       const q = await ipc.invoke("execute_query", args[0]);
       travelling = false;
       await small;
       // Its pieces, as they travel, unread: the window's and the core's share.
       const t0 = performance.now();
       const pieces = await answerText(JSON.stringify({ cmd: "execute_query", args: args[0] }));
       const travel = performance.now() - t0;
       // And the page's JSON reader alone, on the same text.
       const text = pieces.join("");
       const t1 = performance.now();
       ipc.parseJson(text);
       return { rows: q.rows.length, pieces: pieces.length, bytes: pieces.reduce((sum, p) => sum + p.length, 0),
                waits: waits.length, longest: Math.max(0, ...waits), travel, reader: performance.now() - t1 };`,
      args(n, `bench-parts-${n}`),
    );
    console.log(`${n} rows x 10 columns, answer ${mb(parts.bytes)} MB:`);
    console.log(`  in the page (invoke, read): ${whole.ms.toFixed(0)} ms; psql -At: ${psql.toFixed(0)} ms; ratio ${(whole.ms / psql).toFixed(2)} (goal <= 1.5)`);
    console.log(`    of which: query and JSON in the core ${whole.core} ms (it waits while the page is behind)`);
    console.log(`    apart: the pieces fetched unread ${parts.travel.toFixed(0)} ms (${(parts.travel / psql).toFixed(2)}x psql); the page's JSON reader on their text ${parts.reader.toFixed(0)} ms`);
    const size = n >= 1e6 ? `${n / 1e6}M` : `${n / 1e3}k`;
    console.log(`  second calls while the answer travelled and was read (in ${parts.pieces} pieces): ${parts.waits}; second call's longest wait at ${size} rows: ${parts.longest.toFixed(0)} ms (goal <= 100)`);
    console.log(`  native peak RSS ${mb(peak)} MB (before ${mb(rssBefore)} MB; growth ${mb(peak - rssBefore)} MB) = ${(peak / parts.bytes).toFixed(2)}x the answer, growth ${((peak - rssBefore) / parts.bytes).toFixed(2)}x (goal <= 3)`);
  }
  // The page's exact reading of integers beyond 2^53 - 1, on the first size:
  // the same rows with one such column more.
  {
    const n = sizes[0];
    const exact = await inPage(
      `const text = (await answerText(JSON.stringify({ cmd: "execute_query", args: args[0] }))).join("");
       const time = (f) => { const t0 = performance.now(); const v = f(); return [performance.now() - t0, v]; };
       const [plain] = time(() => JSON.parse(text));
       const [reader, v] = time(() => ipc.parseJson(text));
       return { plain, reader, bytes: text.length, big: typeof v.rows[0][10] };`,
      { ...args(n, "bench-exact"), query: query(n).replace(" FROM generate", ", g + 9007199254740993 FROM generate") },
    );
    console.log(`${n} rows x 11 columns with integers beyond 2^53, answer ${mb(exact.bytes)} MB: the page's reader ${exact.reader.toFixed(0)} ms (cells: ${exact.big}), JSON.parse ${exact.plain.toFixed(0)} ms (digits lost)`);
  }
  console.log(`load average: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  await app.stop();
  removeDir(dataDir);
}
