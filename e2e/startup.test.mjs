// Start-up and restart behaviour of the real executable.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { binary, bwrapStarts, callInPage, pageProcesses, removeDir, startApp, tempDir, waitForStoredLocal } from "./harness.mjs";

test("without a display it fails with status 101 and says why", () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(binary, [], { env, encoding: "utf8", timeout: 20000 });
  assert.equal(r.status, 101);
  assert.match(r.stderr, /^running the application failed: cannot open display/);
});

test("local storage survives a restart with the same data directory", async () => {
  const dataDir = tempDir("dovra-e2e-restart-");
  try {
    let app = await startApp(dataDir);
    try {
      await app.session.execute("localStorage.setItem('dovra-e2e', 'kept ✓')");
      // WebKit writes local storage to disk a while after the change.
      await waitForStoredLocal(dataDir, "dovra-e2e", "kept ✓");
    } finally {
      await app.stop();
    }
    app = await startApp(dataDir);
    try {
      assert.equal(await app.session.execute("return localStorage.getItem('dovra-e2e')"), "kept ✓");
    } finally {
      await app.stop();
    }
  } finally {
    removeDir(dataDir);
  }
});

// Where user namespaces can be nested, the app runs as a plain user in one
// that may create no more, as in a container without them; on a system that
// has none at all it runs as it is.
const NO_USERNS = ["--unshare-user", "--uid", "1000", "--gid", "1000", "--disable-userns", "--dev-bind", "/", "/"];

test("starts where the page's sandbox cannot, and says so once", async (t) => {
  const nests = spawnSync("/usr/bin/bwrap", [...NO_USERNS, "--", "true"], { stdio: "ignore", timeout: 10000 }).status === 0;
  if (!nests && bwrapStarts()) {
    t.skip("the sandbox starts here and no user namespace can be made to refuse it");
    return;
  }
  const dataDir = tempDir("dovra-e2e-nosandbox-");
  let program = binary;
  if (nests) {
    program = join(dataDir, "without-user-namespaces");
    writeFileSync(program, `#!/bin/sh\nexec /usr/bin/bwrap ${NO_USERNS.join(" ")} -- ${JSON.stringify(binary)} "$@"\n`, { mode: 0o755 });
  }
  const app = await startApp(join(dataDir, "data"), { program });
  try {
    const saved = await callInPage(app.session, "load_connections", {});
    assert.deepEqual(saved, { ok: true, value: [] });
    const said = app.driver.stderr.match(/dovra: the page's process runs without a sandbox: .+/g) ?? [];
    assert.equal(said.length, 1, app.driver.stderr);
    const pages = pageProcesses(app.driver.proc.pid);
    assert.ok(pages.length > 0);
    for (const p of pages) assert.equal(p.seccomp, 0);
  } finally {
    await app.stop();
    removeDir(dataDir);
  }
});

// A bubblewrap that never finishes stands in for the real one, bound over it
// in a mount namespace of the app's own: the window gives the probe its few
// seconds, then opens the page without the sandbox and says why, once.
test("starts without the page's sandbox when bubblewrap never answers, and says so once", async (t) => {
  const dataDir = tempDir("dovra-e2e-hungprobe-");
  try {
    const hangs = join(dataDir, "bwrap-that-hangs");
    writeFileSync(hangs, "#!/bin/sh\nexec sleep 600\n", { mode: 0o755 });
    const over = ["--dev-bind", "/", "/", "--bind", hangs, "/usr/bin/bwrap"];
    if (spawnSync("/usr/bin/bwrap", [...over, "--", "true"], { stdio: "ignore", timeout: 10000 }).status !== 0) {
      t.skip("bubblewrap cannot make a mount namespace here");
      return;
    }
    const program = join(dataDir, "with-hanging-bwrap");
    writeFileSync(program, `#!/bin/sh\nexec /usr/bin/bwrap ${over.join(" ")} -- ${JSON.stringify(binary)} "$@"\n`, { mode: 0o755 });
    const app = await startApp(join(dataDir, "data"), { program });
    try {
      assert.deepEqual(await callInPage(app.session, "load_connections", {}), { ok: true, value: [] });
      const said = app.driver.stderr.match(/dovra: the page's process runs without a sandbox: .+/g) ?? [];
      assert.deepEqual(said, ["dovra: the page's process runs without a sandbox: /usr/bin/bwrap did not finish within 5000 ms"]);
      for (const p of pageProcesses(app.driver.proc.pid)) assert.equal(p.seccomp, 0);
    } finally {
      await app.stop();
    }
  } finally {
    removeDir(dataDir);
  }
});
