// End-to-end tests of the page shell in the real window: layout, settings
// that survive a restart, the sidebar's drag limits, the log panel, the
// input context menu's paste, and tabs: restored from the session (those of
// a record that did not open kept for a later start), dragged into a new
// order and shown in the split pane with their result.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { click, find, pointer, press, removeDir, startApp, tempDir, waitForStoredLocal, waitUntil } from "./harness.mjs";

const waitFor = (s, script, what, ms = 10000) => waitUntil(() => s.execute(script), what, ms, 50);

// A right-click on the tab, then "Open in Split View" from its menu.
async function openInSplitView(s, tabId) {
  await pointer(s, await find(s, `[data-tab-id="${tabId}"]`), press(2));
  await waitFor(s, "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Open in Split View')", "the tab menu");
  await s.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === 'Open in Split View').click()");
  await waitFor(s, "return !!document.querySelector('[data-testid=split-pane]')", "the split pane");
}

// Presses the element away from its vertical centre (where the sidebar's hide
// button sits over the handle) and drags it horizontally.
async function dragBy(s, css, dx) {
  await pointer(
    s,
    await find(s, css),
    [
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", origin: "pointer", x: Math.round(dx / 2), y: 0, duration: 50 },
      { type: "pointerMove", origin: "pointer", x: dx - Math.round(dx / 2), y: 0, duration: 50 },
      { type: "pointerUp", button: 0 },
    ],
    { y: -150 },
  );
}

const looks = (s) =>
  s.execute(`const root = document.documentElement;
    const rail = document.querySelector('[data-testid="rail-settings"]');
    return {
      theme: root.getAttribute("data-theme"),
      rootFont: getComputedStyle(root).fontSize,
      bodyBg: getComputedStyle(document.body).backgroundColor,
      railButton: rail.getBoundingClientRect().width,
      stored: localStorage.getItem("dovra-settings"),
    };`);

describe("the page shell", () => {
  let dataDir;
  let app;
  let s;

  before(async () => {
    dataDir = tempDir("dovra-e2e-shell-");
    app = await startApp(dataDir);
    s = app.session;
    await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
  });

  after(async () => {
    await app?.stop();
    removeDir(dataDir);
  });

  test("lays out rail, sidebar and placeholder in the default theme", async () => {
    const l = await s.execute(`const q = (id) => document.querySelector('[data-testid="' + id + '"]');
      return {
        rail: !!q("activity-rail"),
        railTitles: [...q("activity-rail").querySelectorAll("button")].map((b) => b.title),
        sidebar: q("sidebar").getBoundingClientRect().width,
        placeholder: q("placeholder").textContent,
        logs: !!q("logs-button"),
      };`);
    assert.deepEqual(l.railTitles, ["Manage connections", "Settings"]);
    assert.equal(l.sidebar, 260);
    assert.match(l.placeholder, /No tab open/);
    assert.match(l.placeholder, /Connect to a database and open a table or start a new query/);
    assert.equal(l.logs, true);
    assert.deepEqual(await looks(s), {
      theme: "charcoal",
      rootFont: "14px",
      bodyBg: "rgb(18, 18, 18)",
      // 2.5 rem at 14 px.
      railButton: 35,
      stored: "{}",
    });
  });

  test("the sidebar drags between 180 and 480 px and keeps its width when hidden", async () => {
    const width = () => s.execute("return document.querySelector('[data-testid=sidebar]').getBoundingClientRect().width");
    await dragBy(s, "[data-testid=sidebar-handle]", -300);
    assert.equal(await width(), 180);
    await dragBy(s, "[data-testid=sidebar-handle]", 100);
    assert.equal(await width(), 280);
    await dragBy(s, "[data-testid=sidebar-handle]", 600);
    assert.equal(await width(), 480);
    await click(s, "[data-testid=sidebar-toggle]");
    assert.equal(await width(), 0);
    await click(s, "[data-testid=sidebar-toggle]");
    assert.equal(await width(), 480);
  });

  test("the log panel opens and closes", async () => {
    const panel = () => s.execute("const p = document.querySelector('[data-testid=log-panel]'); return p && p.textContent");
    assert.equal(await panel(), null);
    await click(s, "[data-testid=logs-button]");
    const text = await panel();
    assert.match(text, /SQL Query Logs/);
    assert.match(text, /No queries yet/);
    await click(s, "[data-testid=log-close]");
    assert.equal(await panel(), null);
    await click(s, "[data-testid=logs-button]");
    assert.notEqual(await panel(), null);
    await click(s, "[data-testid=logs-button]");
    assert.equal(await panel(), null);
  });

  test("a right-click on an input opens the input menu and Paste inserts the clipboard's text", async () => {
    // Put text on the clipboard the way a user does.
    await s.execute(`const i = document.createElement("input");
      i.id = "e2e-src"; i.value = "pasted \u2713"; document.body.appendChild(i); i.focus(); i.select();`);
    const ctrl = "\uE009";
    await s.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [
        { type: "keyDown", value: ctrl }, { type: "keyDown", value: "c" },
        { type: "keyUp", value: "c" }, { type: "keyUp", value: ctrl },
      ] }],
    });
    await s.cmd("DELETE", "/actions");
    await s.execute(`document.getElementById("e2e-src").remove();
      const t = document.createElement("input");
      t.id = "e2e-target"; t.value = "before after";
      t.style.cssText = "position:fixed;left:400px;top:300px;width:200px;z-index:100";
      t.addEventListener("input", () => (window.__e2eInput = t.value));
      document.body.appendChild(t); t.focus(); t.setSelectionRange(7, 7);`);
    const target = await find(s, "#e2e-target");
    await pointer(s, target, press(2));
    const items = await waitFor(
      s,
      `const m = document.querySelector('[data-testid="input-menu"]');
       return m && [...m.querySelectorAll('[role=menuitem]')].map((b) => [b.textContent, !!b.getAttribute("aria-disabled")]);`,
      "the input menu",
    );
    assert.deepEqual(items, [
      ["Cut", true],
      ["Copy", true],
      ["Paste", false],
      ["Select All", false],
    ]);
    // The right-click put the caret where it was pressed; select "after" so
    // that Paste replaces it.
    await s.execute(`document.getElementById("e2e-target").setSelectionRange(7, 12);
      [...document.querySelectorAll('[data-testid="input-menu"] [role=menuitem]')]
        .find((b) => b.textContent === "Paste").click();`);
    const value = await waitFor(s, "return window.__e2eInput", "the pasted text");
    assert.equal(value, "before pasted \u2713");
    assert.deepEqual(
      await s.execute("const t = document.getElementById('e2e-target'); return [t.selectionStart, t.selectionEnd]"),
      [15, 15],
    );
    assert.equal(await s.execute("return document.querySelector('[data-testid=\"input-menu\"]')"), null);
    await s.execute("document.getElementById('e2e-target').remove()");
  });
});

test("the settings dialog changes theme and font size at once, and both survive a restart", async () => {
  const dataDir = tempDir("dovra-e2e-settings-");
  try {
    let app = await startApp(dataDir);
    try {
      const s = app.session;
      await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
      await click(s, "[data-testid=rail-settings]");
      await waitFor(s, "return !!document.querySelector('[data-testid=settings-dialog]')", "the dialog");
      await click(s, '[data-theme-value="light"]');
      await click(s, '[data-font-size="lg"]');
      const now = await looks(s);
      assert.deepEqual(now, {
        theme: "light",
        rootFont: "16px",
        bodyBg: "rgb(240, 244, 248)",
        railButton: 40,
        stored: '{"theme":"light","fontSize":"lg"}',
      });
      // A click inside the dialog keeps it open; the overlay closes it.
      await click(s, "[data-testid=settings-dialog]");
      assert.equal(await s.execute("return !!document.querySelector('[data-testid=settings-dialog]')"), true);
      await s.execute("document.querySelector('[data-testid=settings-overlay]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))");
      await waitFor(s, "return !document.querySelector('[data-testid=settings-dialog]')", "the dialog to close");
      // WebKit writes local storage to disk a while after the change.
      await waitForStoredLocal(dataDir, "dovra-settings", now.stored);
    } finally {
      await app.stop();
    }
    app = await startApp(dataDir);
    try {
      const s = app.session;
      await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
      const again = await looks(s);
      assert.equal(again.theme, "light");
      assert.equal(again.rootFont, "16px");
      assert.equal(again.bodyBg, "rgb(240, 244, 248)");
    } finally {
      await app.stop();
    }
  } finally {
    removeDir(dataDir);
  }
});

const tabOrder = (s) => s.execute("return [...document.querySelectorAll('[data-testid=tab]')].map((t) => t.dataset.tabId)");

// Presses at the centre of the element, moves by dx, dy in a few steps and
// lets go.
async function dragFromCentre(s, el, dx, dy = 0) {
  const steps = 4;
  const moves = [];
  for (let i = 0; i < steps; i++) {
    const x = Math.round((dx * (i + 1)) / steps) - Math.round((dx * i) / steps);
    const y = Math.round((dy * (i + 1)) / steps) - Math.round((dy * i) / steps);
    moves.push({ type: "pointerMove", origin: "pointer", x, y, duration: 30 });
  }
  await pointer(s, el, [{ type: "pointerDown", button: 0 }, ...moves, { type: "pointerUp", button: 0 }]);
}

// An empty file is an empty SQLite database: a data source without a server.
function emptyDatabase(dir, name) {
  const file = join(dir, name);
  writeFileSync(file, "");
  return file;
}
const liteRecord = (id, name, filename) => ({
  id, name, db_type: "sqlite", host: "", port: 0, username: "", password: "", database: "", filename, ssh_tunnel: null,
});
const queryTab = (id, title, connectionId, query) => ({ id, title, type: "query", connectionId, database: "main", query });

// Saves the records and the session that the next load of the page restores.
async function storeForRestore(s, records, session) {
  await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
  await s.run(
    `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
     localStorage.setItem("dovra-session", JSON.stringify(args[1]));`,
    [records, session],
  );
}

test("restored tabs drag into a new order, and the split pane opens at half the area and drags within its bounds", async () => {
  const dataDir = tempDir("dovra-e2e-tabs-");
  try {
    const record = liteRecord("e2e-lite", "Lite", emptyDatabase(dataDir, "lite.db"));
    const tab = (n) => queryTab(`t${n}`, `Query ${n}`, record.id, "");
    const session = { tabs: [tab(1), tab(2), tab(3)], activeTabId: "t1", activeConnectionIds: [record.id] };
    const app = await startApp(dataDir);
    try {
      const s = app.session;
      await storeForRestore(s, [record], session);
      // A reload starts the page again, and with it the session restore.
      await s.cmd("POST", "/refresh", {});
      await waitFor(s, "return document.querySelectorAll('[data-testid=tab]').length === 3", "the restored tabs");
      assert.deepEqual(await tabOrder(s), ["t1", "t2", "t3"]);

      // The first tab, dropped just past the middle of the third, goes last.
      const r = await s.execute(`const box = (id) => document.querySelector('[data-tab-id="' + id + '"]').getBoundingClientRect();
        return { first: box("t1"), third: box("t3") };`);
      const firstMiddle = r.first.left + r.first.width / 2;
      const thirdMiddle = r.third.left + r.third.width / 2;
      await dragFromCentre(s, await find(s, '[data-tab-id="t1"]'), Math.round(thirdMiddle - firstMiddle + 8));
      await waitFor(s, "return [...document.querySelectorAll('[data-testid=tab]')].map((t) => t.dataset.tabId).join() === 't2,t3,t1'", "the new order");
      // A drag is not a click: the active tab stays the first one.
      const stored = JSON.parse(await s.execute("return localStorage.getItem('dovra-session')"));
      assert.deepEqual(stored.tabs.map((t) => t.id), ["t2", "t3", "t1"]);
      assert.equal(stored.activeTabId, "t1");

      // Open the second tab in the split pane from its menu.
      const area = await s.execute("return document.querySelector('[data-testid=tab-area]').getBoundingClientRect().width");
      await openInSplitView(s, "t2");
      const paneWidth = () => s.execute("return document.querySelector('[data-testid=split-pane]').getBoundingClientRect().width");
      assert.equal(await paneWidth(), Math.round(area / 2));

      // Dragging towards the tab area widens the pane up to the window's width
      // less 420 (at least 300); the other way it stops at 200.
      // The pointer stays inside the window, 10 px from its edges.
      const inner = await s.execute("return window.innerWidth");
      const handleX = () => s.execute("const r = document.querySelector('[data-testid=split-handle]').getBoundingClientRect(); return Math.round(r.left + r.width / 2)");
      await dragFromCentre(s, await find(s, "[data-testid=split-handle]"), 10 - (await handleX()));
      assert.equal(await paneWidth(), Math.max(300, inner - 420));
      await dragFromCentre(s, await find(s, "[data-testid=split-handle]"), inner - 10 - (await handleX()));
      assert.equal(await paneWidth(), 200);

      // Activating the tab shown in the split pane closes the pane.
      await click(s, '[data-tab-id="t2"]');
      await waitFor(s, "return !document.querySelector('[data-testid=split-pane]')", "the split pane to close");
    } finally {
      await app.stop();
    }
  } finally {
    removeDir(dataDir);
  }
});

// Starts the page again (the start-up restore runs anew) and waits for it.
async function restart(s) {
  await s.cmd("POST", "/refresh", {});
  await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
}

const storedSession = async (s) => JSON.parse(await s.execute("return localStorage.getItem('dovra-session')"));

test("a record whose file is missing at start keeps its tab, and the tab is back with its text at the next start that opens it", async () => {
  const dataDir = tempDir("dovra-e2e-restore-");
  try {
    // The second database's file is not there at first (a disk not mounted).
    const flaky = join(dataDir, "flaky.db");
    const records = [liteRecord("e2e-lite", "Lite", emptyDatabase(dataDir, "lite.db")), liteRecord("e2e-flaky", "Flaky", flaky)];
    const tab = (id, connectionId, query) => queryTab(id, id, connectionId, query);
    const session = {
      tabs: [tab("t1", "e2e-lite", "select 1"), tab("t2", "e2e-flaky", "select 'my work' as kept")],
      activeTabId: "t2",
      activeConnectionIds: ["e2e-lite", "e2e-flaky"],
    };
    const app = await startApp(dataDir);
    try {
      const s = app.session;
      await storeForRestore(s, records, session);
      await restart(s);
      await waitFor(s, "return !!document.querySelector('[data-tab-id=\"t1\"]')", "the tab of the record that opened");
      assert.deepEqual(await tabOrder(s), ["t1"]);
      // A change after the restore writes the session: the tab of the record
      // that did not open is in it, with its text, and so is the record.
      await click(s, '[title="New query editor"]');
      await waitFor(s, "return document.querySelectorAll('[data-testid=tab]').length === 2", "a new query tab");
      const written = await storedSession(s);
      assert.deepEqual(written.activeConnectionIds, ["e2e-lite", "e2e-flaky"]);
      assert.deepEqual(written.tabs.find((t) => t.id === "t2"), session.tabs[1]);

      // The file is back; the next start opens the record and its tab.
      writeFileSync(flaky, "");
      await restart(s);
      await waitFor(s, "return !!document.querySelector('[data-testid=activity-rail] button[title=\"Flaky\"]')", "the reopened record");
      await s.execute("document.querySelector('[data-testid=activity-rail] button[title=\"Flaky\"]').click()");
      await waitFor(s, "return !!document.querySelector('[data-tab-id=\"t2\"]')", "the kept tab");
      await click(s, '[data-tab-id="t2"]');
      const text = await waitFor(
        s,
        "const e = [...document.querySelectorAll('[data-testid=query-tab]')].find((q) => q.offsetParent !== null); const c = e && e.querySelector('.cm-content'); return c && c.textContent;",
        "the kept tab's editor",
      );
      assert.equal(text, "select 'my work' as kept");
    } finally {
      await app.stop();
    }
  } finally {
    removeDir(dataDir);
  }
});

test("a query tab moved into the split pane and back keeps its result", async () => {
  const dataDir = tempDir("dovra-e2e-split-");
  try {
    const record = liteRecord("e2e-lite", "Lite", emptyDatabase(dataDir, "lite.db"));
    const tab = (id, query) => queryTab(id, id, record.id, query);
    const session = { tabs: [tab("t1", "select 42 as answer"), tab("t2", "")], activeTabId: "t1", activeConnectionIds: [record.id] };
    const app = await startApp(dataDir);
    try {
      const s = app.session;
      await storeForRestore(s, [record], session);
      await restart(s);
      const VISIBLE = "[...document.querySelectorAll('[data-testid=query-tab]')].find((q) => q.offsetParent !== null)";
      await waitFor(s, `const t = ${VISIBLE}; return !!t && !!t.querySelector('[data-testid=run-query]')`, "the query tab");
      await s.execute(`${VISIBLE}.querySelector('[data-testid=run-query]').click()`);
      const grid = "const g = document.querySelector('[data-testid=results-grid]'); return g && g.textContent.includes('answer') && g.textContent.includes('42');";
      await waitFor(s, grid, "the result");

      // Another tab in front, then the first one into the split pane.
      await click(s, '[data-tab-id="t2"]');
      await openInSplitView(s, "t1");
      // The result is there without running the query again.
      const paneGrid = "const g = document.querySelector('[data-testid=split-pane] [data-testid=results-grid]'); return g ? g.textContent : null";
      await waitFor(s, paneGrid.replace("return g ? g.textContent : null", "return !!g && g.textContent.includes('42')"), "the result in the split pane", 5000).catch(
        async (e) => {
          throw new Error(`${e.message}: the pane shows ${JSON.stringify(await s.execute(paneGrid))}`);
        },
      );
      assert.match(await s.execute(paneGrid), /answer/);

      // Back out of the pane: the result is still there.
      await click(s, '[title="Close split view"]');
      await waitFor(s, "return !document.querySelector('[data-testid=split-pane]')", "the split pane to close");
      await click(s, '[data-tab-id="t1"]');
      await waitFor(s, `const g = ${VISIBLE}.querySelector('[data-testid=results-grid]'); return !!g && g.textContent.includes('42')`, "the result back in its place", 5000);
    } finally {
      await app.stop();
    }
  } finally {
    removeDir(dataDir);
  }
});
