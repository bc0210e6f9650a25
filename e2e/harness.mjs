// Starts the real executable through WebKitWebDriver. Needs an X display
// (scripts/test-window runs the suite under Xvfb).
import { execFileSync } from "node:child_process";
import { closeSync, fstatSync, mkdtempSync, openSync, readSync, rmSync, statSync } from "node:fs";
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
export async function startApp(dataDir) {
  if (!process.env.DISPLAY) throw new Error("no DISPLAY: run the suite under Xvfb");
  const driver = await Driver.start();
  live.add(driver);
  try {
    const session = await Session.create(driver, binary, ["--automation", `--data-dir=${dataDir}`]);
    // The session exists as soon as the window does; the page may still be
    // loading.
    const deadline = Date.now() + 15000;
    while (!(await session.execute("return document.readyState === 'complete' && !!window.__dovraIpc"))) {
      if (Date.now() > deadline) throw new Error("the page did not load within 15 s");
      await sleep(50);
    }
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
