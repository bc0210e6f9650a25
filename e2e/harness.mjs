// Starts the real executable through WebKitWebDriver (needs an X display;
// scripts/test-window runs the suite under Xvfb), and holds what the e2e
// files share: waits on conditions, pointer and key input, and the test
// servers' own clients to read effects where they land.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { closeSync, existsSync, fstatSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, readSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Driver, Session } from "./webdriver.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const binary = process.env.DOVRA_BINARY ?? join(root, "build", "dovra");

const live = new Set();
// Whatever happens to the test run, no driver or app outlives it.
process.on("exit", () => {
  for (const d of live) d.kill();
});
for (const sig of ["SIGINT", "SIGTERM"]) {
  process.on(sig, () => {
    for (const d of live) d.kill();
    process.exit(130);
  });
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// One running app: its driver, its WebDriver session and its data directory.
// `program` replaces the executable (a wrapper that starts it).
export async function startApp(dataDir, { program = binary } = {}) {
  if (!process.env.DISPLAY) throw new Error("no DISPLAY: run the suite under Xvfb");
  const driver = await Driver.start();
  live.add(driver);
  try {
    const session = await Session.create(driver, program, ["--automation", `--data-dir=${dataDir}`]);
    // The session exists as soon as the window does; the page may still be
    // loading.
    await waitUntil(() => session.execute("return document.readyState === 'complete' && !!window.__dovraIpc"), "the page to load", 15000, 50);
    return {
      driver,
      session,
      async stop() {
        try {
          await session.delete();
        } finally {
          driver.kill();
          live.delete(driver);
        }
      },
    };
  } catch (e) {
    driver.kill();
    live.delete(driver);
    throw e;
  }
}

// The X properties of the app's top-level window, read the way the desktop
// reads them.
export function windowProperties() {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8", timeout: 5000 });
  // GTK's hidden 10x10 leader window has the same class; the largest is ours.
  const area = (l) => {
    const m = /\s(\d+)x(\d+)[+-]/.exec(l);
    return m ? Number(m[1]) * Number(m[2]) : 0;
  };
  const line = tree
    .split("\n")
    .filter((l) => l.includes('("dev.dovra.app" "Dovra")'))
    .sort((a, b) => area(b) - area(a))[0];
  if (!line) throw new Error(`no Dovra window on the display:\n${tree}`);
  const id = line.trim().split(/\s+/)[0];
  const props = execFileSync("xprop", ["-id", id, "_NET_WM_NAME", "WM_NORMAL_HINTS", "WM_WINDOW_ROLE"], {
    encoding: "utf8",
    timeout: 5000,
  });
  const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8", timeout: 5000 });
  const num = (re, text) => Number(re.exec(text)?.[1]);
  return {
    title: /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(props)?.[1],
    role: /WM_WINDOW_ROLE\(STRING\) = "(.*)"/.exec(props)?.[1],
    minWidth: num(/minimum size: (\d+) by/, props),
    minHeight: num(/minimum size: \d+ by (\d+)/, props),
    width: num(/Width: (\d+)/, info),
    height: num(/Height: (\d+)/, info),
  };
}

// Whether bubblewrap starts here with the namespaces WebKit's sandbox of the
// page's process asks for (and `extra` arguments of bubblewrap's own).
export function bwrapStarts(extra = []) {
  const args = ["--die-with-parent", "--unshare-pid", "--unshare-uts", "--unshare-net", "--ro-bind", "/", "/",
    "--dev", "/dev", "--proc", "/proc", ...extra, "--", "true"];
  return spawnSync("/usr/bin/bwrap", args, { stdio: "ignore", timeout: 10000 }).status === 0;
}

// The page processes (WebKitWebProcess) started under `pid`, with what /proc
// says of their confinement: their pid namespace and seccomp mode.
export function pageProcesses(pid) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      // The name sits in parentheses and may hold blanks; the parent follows.
      const close = stat.lastIndexOf(")");
      const parent = Number(stat.slice(close + 2).split(" ")[1]);
      names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      if (names.get(c)?.startsWith("WebKitWebProces")) {
        try {
          found.push({
            pid: c,
            pidNamespace: readlinkSync(`/proc/${c}/ns/pid`),
            seccomp: Number(/^Seccomp:\s*(\d+)/m.exec(readFileSync(`/proc/${c}/status`, "utf8"))?.[1]),
          });
        } catch {
          // gone meanwhile
        }
      }
      walk(c);
    }
  };
  walk(pid);
  return found;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs `body` in the page with `ipc` bound to the page's own client.
export const inPage = (s, body, ...args) => s.run(`const ipc = window.__dovraIpc; ${body}`, args);

// A call as the page's invoke makes it: {ok, value} or {ok: false, error}.
export const callInPage = (s, cmd, args) =>
  inPage(
    s,
    `try { return { ok: true, value: await ipc.invoke(args[0], args[1]) }; }
     catch (e) { return { ok: false, error: e }; }`,
    cmd,
    args,
  );

// What a log file (a server's) gained from now on: a function that reads it.
export function logFromNow(path) {
  const start = statSync(path).size;
  return () => {
    const fd = openSync(path, "r");
    try {
      const buf = Buffer.alloc(Math.max(0, fstatSync(fd).size - start));
      readSync(fd, buf, 0, buf.length, start);
      return buf.toString("utf8");
    } finally {
      closeSync(fd);
    }
  };
}

// Polls `check` (sync or async) until it answers something truthy and
// returns that. `what` names the awaited condition in the failure; `explain`,
// when given, adds what the app shows at that moment. Thrown errors count as
// "not yet" and the last one is reported.
export async function waitUntil(check, what, ms = 15000, every = 60, explain = null) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
    } catch (e) {
      last = e;
    }
    if (last && !(last instanceof Error)) return last;
    if (Date.now() > deadline) {
      const seen = explain ? await Promise.resolve().then(explain).catch((e) => `(${e.message})`) : "";
      const why = last instanceof Error ? ` (${last.message})` : "";
      throw new Error(`timed out after ${ms} ms waiting for ${what}${why}${seen ? `; the page shows:\n${seen}` : ""}`);
    }
    await sleep(every);
  }
}

// A file another process writes is complete once it exists, is not empty
// and its size holds still between two looks.
export async function waitForFile(path, what = path, ms = 15000) {
  let size = -1;
  await waitUntil(() => {
    if (!existsSync(path)) return false;
    const now = statSync(path).size;
    const still = now > 0 && now === size;
    size = now;
    return still;
  }, what, ms, 50);
}

// WebKit writes the page's local storage to an SQLite file under the data
// directory a while after the change; this waits until `key` holds `value`
// there, so a restart reads it back.
export async function waitForStoredLocal(dataDir, key, value, ms = 15000) {
  const files = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
      const p = join(dir, e.name);
      if (e.isDirectory()) return files(p);
      return /(^localstorage\.sqlite3|\.localstorage)$/.test(e.name) ? [p] : [];
    });
  // Values are kept as UTF-16 text.
  const want = Buffer.from(value, "utf16le").toString("hex").toUpperCase();
  const quoted = `'${key.replaceAll("'", "''")}'`;
  await waitUntil(
    () => files(dataDir).some((f) => sqlite(f, `SELECT hex(value) FROM ItemTable WHERE key = ${quoted}`) === want),
    `local storage "${key}" written to disk`,
    ms,
    100,
  );
}

// ---- WebDriver pointer and keys ----

export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
export const press = (button = 0) => [{ type: "pointerDown", button }, { type: "pointerUp", button }];
export const KEY = { enter: "\uE007", escape: "\uE00C", shift: "\uE008", control: "\uE009", tab: "\uE004", release: "\uE000" };

// Real pointer input starting at the middle of `el` (a WebDriver element id);
// `actions` follow the move there.
export async function pointer(s, el, actions, { x = 0, y = 0 } = {}) {
  await s.cmd("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin: { [ELEMENT]: el }, x, y, duration: 0 }, ...actions],
      },
    ],
  });
  await s.cmd("DELETE", "/actions");
}

// The first element that a CSS selector finds, as a WebDriver element id.
export async function find(s, css) {
  const v = await s.cmd("POST", "/element", { using: "css selector", value: css });
  return v[ELEMENT];
}

export const clickElement = (s, el) => s.cmd("POST", `/element/${el}/click`, {});
export const click = async (s, css) => clickElement(s, await find(s, css));
export const typeInto = (s, el, text) => s.cmd("POST", `/element/${el}/value`, { text });

// ---- the test servers' own clients, so effects are read where they land ----

const env = process.env;
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: "utf8", timeout: 20000, ...opts }).trim();

export function psql(sql, database = env.DOVRA_TEST_PG_DATABASE) {
  return run(
    "psql",
    ["-X", "-h", env.DOVRA_TEST_PG_HOST, "-p", env.DOVRA_TEST_PG_PORT, "-U", env.DOVRA_TEST_PG_USER, "-d", database, "-v", "ON_ERROR_STOP=1", "-qAtc", sql],
    { env: { ...env, PGPASSWORD: env.DOVRA_TEST_PG_PASSWORD } },
  );
}

// A psql session that keeps its transaction open: `sql` runs inside BEGIN,
// and what it took (a lock) is held until release() commits and ends it.
export function psqlHolding(sql) {
  const child = spawn(
    "psql",
    ["-X", "-h", env.DOVRA_TEST_PG_HOST, "-p", env.DOVRA_TEST_PG_PORT, "-U", env.DOVRA_TEST_PG_USER, "-d", env.DOVRA_TEST_PG_DATABASE, "-v", "ON_ERROR_STOP=1", "-qAt"],
    { env: { ...env, PGPASSWORD: env.DOVRA_TEST_PG_PASSWORD }, stdio: ["pipe", "ignore", "inherit"] },
  );
  const ended = new Promise((r) => child.on("exit", r));
  child.stdin.write(`BEGIN;\n${sql}\n`);
  return {
    release: async () => {
      if (child.exitCode === null) child.stdin.end("COMMIT;\n");
      await ended;
    },
  };
}

export function mysql(sql) {
  return run("mysql", [
    "-h", env.DOVRA_TEST_MYSQL_HOST, "-P", env.DOVRA_TEST_MYSQL_PORT, "-u", env.DOVRA_TEST_MYSQL_USER,
    `-p${env.DOVRA_TEST_MYSQL_PASSWORD}`, "-N", "-B", env.DOVRA_TEST_MYSQL_DATABASE, "-e", sql,
  ]);
}

export const sqlite = (file, sql) => run("sqlite3", [file, sql]);

export function redisCli(...args) {
  return run("redis-cli", [
    "-h", env.DOVRA_TEST_REDIS_HOST, "-p", env.DOVRA_TEST_REDIS_PORT,
    ...(env.DOVRA_TEST_REDIS_USER ? ["--user", env.DOVRA_TEST_REDIS_USER] : []),
    ...(env.DOVRA_TEST_REDIS_PASSWORD ? ["--pass", env.DOVRA_TEST_REDIS_PASSWORD, "--no-auth-warning"] : []),
    ...args,
  ]);
}

// Runs a Python script with `db` bound to database `database`; pymongo lives
// with Debian's own interpreter.
export function mongo(database, script) {
  const prelude = `import json, pymongo
c = pymongo.MongoClient(${JSON.stringify(env.DOVRA_TEST_MONGO_HOST)}, ${Number(env.DOVRA_TEST_MONGO_PORT)}, serverSelectionTimeoutMS=10000)
db = c[${JSON.stringify(database)}]
`;
  return run("/usr/bin/python3", ["-c", prelude + script]);
}

// Saved-connection records for the test servers, by kind.
export function serverRecord(id, dbType, extra = {}) {
  const base = { id, name: id, db_type: dbType, host: "", port: 0, username: "", password: "", database: "", filename: null, ssh_tunnel: null };
  const servers = {
    postgresql: { host: env.DOVRA_TEST_PG_HOST, port: Number(env.DOVRA_TEST_PG_PORT), username: env.DOVRA_TEST_PG_USER, password: env.DOVRA_TEST_PG_PASSWORD, database: env.DOVRA_TEST_PG_DATABASE },
    mysql: { host: env.DOVRA_TEST_MYSQL_HOST, port: Number(env.DOVRA_TEST_MYSQL_PORT), username: env.DOVRA_TEST_MYSQL_USER, password: env.DOVRA_TEST_MYSQL_PASSWORD, database: env.DOVRA_TEST_MYSQL_DATABASE },
    mongodb: { host: env.DOVRA_TEST_MONGO_HOST, port: Number(env.DOVRA_TEST_MONGO_PORT) },
    redis: { host: env.DOVRA_TEST_REDIS_HOST, port: Number(env.DOVRA_TEST_REDIS_PORT), username: env.DOVRA_TEST_REDIS_USER ?? "", password: env.DOVRA_TEST_REDIS_PASSWORD ?? "", database: "0" },
  };
  return { ...base, ...(servers[dbType] ?? {}), ...extra };
}

export function requireServers(...prefixes) {
  for (const p of prefixes) {
    const k = `DOVRA_TEST_${p}_HOST`;
    if (!env[k]) throw new Error(`${k} is not set: eval "$(scripts/test-services env)" first`);
  }
}
