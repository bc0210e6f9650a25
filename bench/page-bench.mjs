// What the benchmarks that drive the real window share: the test
// PostgreSQL connection, figures over samples, the web process's resident
// size, and long page scripts.
import { readdirSync, readFileSync } from "node:fs";
import { sleep } from "../e2e/harness.mjs";

// The saved connection to the test PostgreSQL server; leaves with a message
// when the servers' settings are not exported.
export function pgRecord(bench, env = process.env) {
  for (const k of ["DOVRA_TEST_PG_HOST", "DOVRA_TEST_PG_PORT", "DOVRA_TEST_PG_USER", "DOVRA_TEST_PG_DATABASE"]) {
    if (!env[k]) {
      console.error(`${bench}: ${k} is not set; export the test servers' settings first`);
      process.exit(1);
    }
  }
  return {
    id: "bench-pg", name: "Bench PG", db_type: "postgresql", host: env.DOVRA_TEST_PG_HOST, port: +env.DOVRA_TEST_PG_PORT,
    username: env.DOVRA_TEST_PG_USER, password: env.DOVRA_TEST_PG_PASSWORD ?? "", database: env.DOVRA_TEST_PG_DATABASE,
    filename: null, ssh_tunnel: null,
  };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// Resident size in KiB of the web processes started for this data directory.
export function webProcessRssKiB(dataDir) {
  const procs = new Map();
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1];
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      procs.set(pid, { ppid, cmd });
    } catch {
      // gone meanwhile
    }
  }
  const app = [...procs].find(([, p]) => p.cmd.includes(`--data-dir=${dataDir}`))?.[0];
  let kib = 0;
  for (const [pid, p] of procs) {
    if (p.ppid !== app || !p.cmd.includes("WebKitWebProcess")) continue;
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (m) kib += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kib;
}

// Like the session's run, with room for the longer scripts of a benchmark.
export async function runLong(s, script, args = []) {
  const wrapper = `const done = arguments[arguments.length - 1];
    (async (...args) => { ${script} })(...Array.prototype.slice.call(arguments, 0, -1))
      .then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e) }));`;
  const r = await s.cmd("POST", "/execute/async", { script: wrapper, args }, 600000);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

export async function until(check, what, ms = 60000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}
