// What the benchmarks that drive the real window share: the test
// PostgreSQL connection, figures over samples, the web process's resident
// size, and long page scripts.
import { execFile, execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { binary, pageProcesses, waitUntil } from "../e2e/harness.mjs";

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

// The pid of the app started with this data directory, as a string, or
// undefined.
export function appPid(dataDir) {
  return readdirSync("/proc").find((pid) => {
    try {
      return /^\d+$/.test(pid) && readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(`--data-dir=${dataDir}`);
    } catch {
      return false;
    }
  });
}

// Resident size in KiB of the web processes started for this data directory
// (under the sandbox they are grandchildren of the app's process).
export function webProcessRssKiB(dataDir) {
  const app = appPid(dataDir);
  if (app === undefined) return 0;
  let kib = 0;
  for (const { pid } of pageProcesses(Number(app))) {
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

export const until = (check, what, ms = 60000) => waitUntil(check, what, ms, 50);

// The physical reference for frame figures: a bare WebKitGTK window scrolling
// a plain-DOM virtualised grid, run on the same display in the same minute
// as the page's own frames, since the machine's load moves both. Frames are
// paced at 16.7 ms, so the reference itself never beats 16 ms; the page's
// figures are read as multiples of it. It is the build's
// dovra_frame_reference beside the window's executable, built here when
// missing, or the program named by DOVRA_FRAME_REF. Answers null when the
// tool is missing or fails (the benchmark then prints the page's figures
// alone).
export const FRAME_REF = process.env.DOVRA_FRAME_REF ?? join(dirname(binary), "dovra_frame_reference");

function buildFrameReference() {
  if (existsSync(FRAME_REF) || process.env.DOVRA_FRAME_REF) return;
  const dir = dirname(FRAME_REF);
  try {
    execFileSync("cmake", ["--build", dir, "--target", "dovra_frame_reference"], { stdio: "ignore" });
  } catch {
    console.error(`frame reference: could not build it (cmake --build ${dir} --target dovra_frame_reference)`);
  }
}

export function frameReference(rows = 100000, step = 100) {
  buildFrameReference();
  if (!existsSync(FRAME_REF)) return Promise.resolve(null);
  return new Promise((resolve) => {
    execFile(FRAME_REF, [String(rows), String(step)], { timeout: 300000, encoding: "utf8" }, (err, stdout) => {
      const m = /frames (\d+) p50 ([\d.]+) ms p95 ([\d.]+) ms/.exec(stdout ?? "");
      if (!m) {
        console.error(`frame reference failed: ${err?.message ?? stdout}`);
        return resolve(null);
      }
      resolve({ frames: Number(m[1]), p50: Number(m[2]), p95: Number(m[3]), rows, step });
    });
  });
}

// One line comparing the page's frames with the reference: its p95 as a
// multiple of the reference's p95 against the goal.
export function againstReference(label, frames, ref, goal) {
  const p95 = pct(frames, 95);
  const own = `${frames.length} frames, median ${median(frames).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms`;
  if (!ref) return `  ${label}: ${own}; no reference (${FRAME_REF} missing or failed)`;
  return `  ${label}: ${own}; p95 ${(p95 / ref.p95).toFixed(2)}x the reference (goal at most ${goal}x)`;
}

export const referenceLine = (ref) =>
  ref
    ? `  frame reference (bare WebKitGTK, ${ref.rows.toLocaleString("en-US")} rows, ${ref.step} a frame): ${ref.frames} frames, median ${ref.p50.toFixed(1)} ms, p95 ${ref.p95.toFixed(1)} ms`
    : `  frame reference: not available (${FRAME_REF})`;
