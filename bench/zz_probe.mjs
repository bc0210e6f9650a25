import { execFileSync, spawn } from "node:child_process";
import { removeDir, startApp, tempDir } from "../e2e/harness.mjs";
const e = process.env;
const dataDir = tempDir("dovra-probe-");
const app = await startApp(dataDir);
const s = app.session;
await s.cmd("POST", "/timeouts", { script: 170000 });
const pid = Number(execFileSync("pgrep", ["-f", "--", `--data-dir=${dataDir}`], { encoding: "utf8" }).trim().split("\n")[0]);
const web = execFileSync("pgrep", ["-P", String(pid), "-x", "WebKitWebProces"], { encoding: "utf8" }).trim().split("\n").map(Number);
console.log("ui", pid, "web", web);
const inPage = (body, ...args) => s.run(`const ipc = window.__dovraIpc; ${body}`, args, 180000);
const pg = await inPage("return await ipc.invoke('connect', { config: args[0] })", {
  id: "p", name: "p", db_type: "postgresql", host: e.DOVRA_TEST_PG_HOST, port: Number(e.DOVRA_TEST_PG_PORT),
  username: e.DOVRA_TEST_PG_USER, password: e.DOVRA_TEST_PG_PASSWORD, database: e.DOVRA_TEST_PG_DATABASE, filename: null, ssh_tunnel: null });
const q = `SELECT g, 'name ' || g, g * 1.5, g % 7, now(), md5(g::text), g % 2 = 0, 'x', 'y', 'z' FROM generate_series(1, 1000000) g`;
const mode = process.argv[2] ?? "perf";
const run = inPage(`
  const body = JSON.stringify({ cmd: "execute_query", args: args[0] });
  let travelling = true; const waits = []; const gaps = []; const t0 = performance.now();
  let last = performance.now();
  const iv = setInterval(() => { const n = performance.now(); if (n - last > 50) gaps.push([Math.round(last - t0), Math.round(n - last)]); last = n; }, 10);
  const small = (async () => { while (travelling) { const t = performance.now(); await ipc.invoke("load_connections"); waits.push([Math.round(t - t0), Math.round(performance.now() - t), travelling]); await new Promise((r) => setTimeout(r, 5)); } })();
  const r = await fetch("/ipc", { method: "POST", body });
  const text = await r.text();
  const travel = performance.now() - t0;
  travelling = false; await small; clearInterval(iv);
  return JSON.stringify({ travel, bytes: text.length, waits, gaps });`,
  { connectionId: pg, database: e.DOVRA_TEST_PG_DATABASE, query: q, queryId: "probe" });
if (mode === "strace") {
  await new Promise((r) => setTimeout(r, 3000));
  const p1 = spawn("/tmp/pl-probe/strace.sh", [String(pid)], { stdio: "ignore" });
  await new Promise((r) => p1.on("exit", r));
}
if (mode === "perf") {
  await new Promise((r) => setTimeout(r, 3000));
  const p1 = spawn("perf", ["record", "-F", "299", "-g", "-o", "/tmp/pl-probe/ui.data", "-p", String(pid), "--", "sleep", "6"], { stdio: "ignore" });
  const p2 = spawn("perf", ["record", "-F", "299", "-g", "-o", "/tmp/pl-probe/web.data", "-p", web.join(","), "--", "sleep", "6"], { stdio: "ignore" });
  await Promise.all([new Promise((r) => p1.on("exit", r)), new Promise((r) => p2.on("exit", r))]);
}
console.log(await run);
await app.stop();
removeDir(dataDir);
