// Start-up and restart behaviour of the real executable.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";
import { binary, removeDir, startApp, tempDir, waitForStoredLocal } from "./harness.mjs";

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
