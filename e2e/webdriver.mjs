// A small WebDriver client over fetch: every request has a deadline, so a
// hung driver or browser fails the test instead of stalling the run.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path} -> ${status} ${value?.error ?? ""}: ${value?.message ?? ""}`);
    this.status = status;
    this.value = value;
  }
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Driver {
  // Starts WebKitWebDriver in a process group of its own, so that the driver
  // and the browser it launched can be ended together by that group's id.
  static async start({ timeoutMs = 10000 } = {}) {
    const port = await freePort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      detached: true,
      stdio: ["ignore", "ignore", "pipe"],
    });
    const driver = new Driver(`http://127.0.0.1:${port}`, proc);
    // The driver's and the app's own messages, for failure reports.
    proc.stderr.on("data", (d) => (driver.stderr += d));
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const status = await driver.request("GET", "/status", undefined, 1000);
        if (status?.ready !== false) return driver;
      } catch (e) {
        if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${driver.stderr}`);
        if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${e.message}`);
      }
      await sleep(50);
    }
  }

  constructor(base, proc) {
    this.base = base;
    this.proc = proc;
    this.stderr = "";
  }

  async request(method, path, body, timeoutMs = 15000) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await res.text();
    const json = text ? JSON.parse(text) : {};
    if (!res.ok) throw new WebDriverError(method, path, res.status, json.value);
    return json.value;
  }

  // Ends the driver and everything it started (the browser is its child, in
  // its process group). Safe to call twice.
  kill() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    try {
      process.kill(-this.proc.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
}

export class Session {
  static async create(driver, binary, args, timeoutMs = 30000) {
    const value = await driver.request(
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
        },
      },
      timeoutMs,
    );
    const s = new Session(driver, value.sessionId, value.capabilities);
    await s.cmd("POST", "/timeouts", { script: 20000, pageLoad: 20000, implicit: 0 });
    return s;
  }

  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  cmd(method, path, body, timeoutMs) {
    return this.driver.request(method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  url() {
    return this.cmd("GET", "/url");
  }
  title() {
    return this.cmd("GET", "/title");
  }
  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  windowRect() {
    return this.cmd("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }
  windowHandles() {
    return this.cmd("GET", "/window/handles");
  }
  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // `script` is the body of an async function; its result comes back.
  async run(script, args = [], timeoutMs = 30000) {
    const wrapper = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${script} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((v) => done({ ok: true, value: v === undefined ? null : v }),
              (e) => done({ ok: false, error: e instanceof Error ? e.message : String(e) }));`;
    const r = await this.cmd("POST", "/execute/async", { script: wrapper, args }, timeoutMs);
    if (!r.ok) throw new Error(r.error);
    return r.value;
  }
  async delete() {
    await this.cmd("DELETE", "", undefined, 10000);
  }
}
