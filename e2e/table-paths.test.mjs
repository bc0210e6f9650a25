// End-to-end tests of the table view's selection, new-row and commit paths in
// the real window against the real servers: rows selected and deleted and a
// new row saved on PostgreSQL, MySQL and SQLite; a discarded new row and a
// failed page change leave nothing behind; a commit that fails part way keeps
// what was stored on screen; typed text outlives scrolling; a resize drag does
// not sort; a copied INSERT of a Set Default cell stores the default; MongoDB
// and Redis changes that reach fewer rows than were chosen warn; page 1 takes
// no edit while page 2 waits on a lock; an edit typed while a Commit waits on
// a row lock stays pending after it; without a key, an edit of a row added
// while its INSERT waits never lands on an older row of the same values; a
// MongoDB field refused stays pending beside one stored. Every effect is read
// back with the server's own client.
//
// Elements are found the way a user finds them: by their visible text, their
// tooltip or their role, and cells by where they sit under their column's
// header and beside their row number.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  ELEMENT,
  KEY,
  clickElement,
  mongo,
  mysql,
  pointer,
  press,
  psql,
  psqlHolding,
  redisCli,
  removeDir,
  requireServers,
  serverRecord,
  sqlite,
  startApp,
  tempDir,
  typeInto,
  waitUntil,
} from "./harness.mjs";

requireServers("PG", "MYSQL", "MONGO", "REDIS");
const env = process.env;
const PG = env.DOVRA_TEST_PG_DATABASE;
const MY = env.DOVRA_TEST_MYSQL_DATABASE;
const MONGO_DB = "e2e_tp_db";

// Helpers that run in the page. The tab's root is the nearest block around
// the visible "Refresh" (table view) or "Run" (query tab) button that fills
// most of the window's height.
const LIB = `
const shown = (e) => !!e && e.getClientRects().length > 0 && e.offsetParent !== null;
const textOf = (e) => (e?.textContent ?? "").replace(/\\s+/g, " ").trim();
const buttons = (root) => [...root.querySelectorAll("button")].filter(shown);
const root = () => {
  const start = [...document.querySelectorAll("button")].find((b) => shown(b) && (b.title === "Refresh" || textOf(b) === "Run"));
  let e = start;
  while (e && e.getBoundingClientRect().height < window.innerHeight * 0.6) e = e.parentElement;
  return e ?? document.body;
};
const button = (label) => buttons(root()).find((b) => textOf(b) === label || b.title === label);
const buttonStarting = (prefix) => buttons(root()).find((b) => textOf(b).startsWith(prefix));
const menuItem = (label) => [...document.querySelectorAll('[role=menu] [role=menuitem]')].filter(shown).find((b) => textOf(b) === label);
const rect = (e) => e.getBoundingClientRect();
const header = (col) =>
  [...root().querySelectorAll("[title]")].filter((e) => shown(e) && e.title === col && textOf(e) === col).sort((a, b) => rect(a).top - rect(b).top)[0];
const numberColumn = () => [...root().querySelectorAll("[title]")].find((e) => shown(e) && (e.title === "Select all" || e.title === "Deselect all"));
// The row-number cell showing n: a leaf under the "#" header.
const rowNumber = (n) => {
  const h = numberColumn();
  if (!h) return null;
  const hr = rect(h);
  return [...root().querySelectorAll("*")].find((e) => {
    if (e.children.length > 0 || textOf(e) !== String(n) || !shown(e)) return false;
    const r = rect(e);
    const x = r.left + r.width / 2;
    return x >= hr.left && x <= hr.right && r.top >= hr.bottom - 1;
  }) ?? null;
};
const newRowMark = () => [...root().querySelectorAll('[title="Discard this new row"]')].find(shown) ?? null;
const at = (col, rowEl) => {
  const h = header(col);
  if (!h || !rowEl) return null;
  const hr = rect(h);
  const rr = rect(rowEl);
  const e = document.elementFromPoint(hr.left + Math.min(hr.width / 2, 30), rr.top + rr.height / 2);
  return e && e.tagName === "SPAN" && e.parentElement && e.children.length === 0 && textOf(e) === "" ? e.parentElement : e;
};
// The cell of column col on the row numbered n ("new": the new row).
const cell = (n, col) => at(col, n === "new" ? newRowMark() : rowNumber(n));
const cellText = (n, col) => {
  const c = cell(n, col);
  if (!c) return null;
  const input = c.tagName === "INPUT" ? c : c.querySelector("input");
  return input ? { editing: input.value } : textOf(c);
};
const scroller = () => {
  let e = header("id") ?? numberColumn();
  while (e && !(e.scrollHeight > e.clientHeight + 2 && /auto|scroll/.test(getComputedStyle(e).overflowY))) e = e.parentElement;
  return e;
};
// Cells whose whole text is t (a row's cells run together in innerText).
const leavesWith = (t) => [...root().querySelectorAll("*")].filter((e) => e.children.length === 0 && shown(e) && textOf(e) === t);
const lines = () => (root().innerText ?? "").split("\\n").map((l) => l.trim()).filter(Boolean);
const rowNumbers = () => {
  const h = numberColumn();
  if (!h) return [];
  const hr = rect(h);
  return [...root().querySelectorAll("*")]
    .filter((e) => e.children.length === 0 && shown(e) && /^\\d+$/.test(textOf(e)))
    .filter((e) => { const r = rect(e); const x = r.left + r.width / 2; return x >= hr.left && x <= hr.right && r.top >= hr.bottom - 1; })
    .map((e) => Number(textOf(e)));
};
// The number of the row whose cell of column col shows text.
const rowOf = (col, text) => rowNumbers().find((n) => cellText(n, col) === text) ?? null;
`;

const rec = (id, type, extra) => serverRecord(id, type, extra);
const tableTab = (connectionId, database, table) => ({ id: `${connectionId}:${database}:${table}`, title: table, type: "table", connectionId, database, table });

describe("table view paths", () => {
  let dataDir;
  let liteFile;
  let app;
  let s;
  const inPage = (body, ...args) => s.run(LIB + body, args);
  const element = async (body, what, ...args) =>
    waitUntil(async () => {
      const el = await s.execute("const args = arguments;" + LIB + body, args);
      return el && typeof el === "object" ? Object.values(el)[0] : null;
    }, what, 15000, 60, shows);
  const shows = () => inPage("return lines().slice(0, 40).join('\\n')");
  const until = (body, what, ms = 20000, ...args) => waitUntil(() => inPage(body, ...args), what, ms, 80, shows);

  const records = () => [
    rec("tp-pg", "postgresql"),
    rec("tp-my", "mysql"),
    rec("tp-lite", "sqlite", { filename: liteFile }),
    rec("tp-mongo", "mongodb"),
    rec("tp-redis", "redis"),
  ];
  const tabs = {
    pgRows: tableTab("tp-pg", PG, "e2e_tp_rows"),
    myRows: tableTab("tp-my", MY, "e2e_tp_rows"),
    liteRows: tableTab("tp-lite", "main", "e2e_tp_rows"),
    pgSel: tableTab("tp-pg", PG, "e2e_tp_sel"),
    pgPart: tableTab("tp-pg", PG, "e2e_tp_part"),
    pgDef: tableTab("tp-pg", PG, "e2e_tp_def"),
    pgLock: tableTab("tp-pg", PG, "e2e_tp_lock"),
    pgWait: tableTab("tp-pg", PG, "e2e_tp_wait"),
    pgNoKey: tableTab("tp-pg", PG, "e2e_tp_nokey"),
    mongoRefusal: tableTab("tp-mongo", MONGO_DB, "refusal"),
    mongo: tableTab("tp-mongo", MONGO_DB, "people"),
    redis: tableTab("tp-redis", "0", "e2e_tp"),
    pgQuery: { id: "tp-pg-query", title: "tp-pg-query", type: "query", connectionId: "tp-pg", database: PG, query: "" },
    mongoQuery: { id: "tp-mongo-query", title: "tp-mongo-query", type: "query", connectionId: "tp-mongo", database: MONGO_DB, query: "" },
  };

  // The rail button picks the data source, a press on the tab in the strip
  // the tab; a table view is ready when its name shows and Refresh is enabled.
  async function openTab(t) {
    await inPage(`[...document.querySelectorAll("button")].find((b) => shown(b) && b.title === args[0]).click();`, t.connectionId);
    await until(
      `const el = document.querySelector('[data-tab-id="' + args[0] + '"]');
       if (el) { el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true })); }
       return !!el;`,
      "the tab in the strip",
      10000,
      t.id,
    );
    if (t.type === "table")
      await until(
        `return (root().innerText ?? "").includes(args[0]) && button("Refresh") && !button("Refresh").disabled && !!numberColumn()`,
        `the view of ${t.table}`,
        20000,
        `${t.database}.${t.table}`,
      );
  }

  // The view of t reloaded with nothing pending, at its top.
  async function fresh(t) {
    await openTab(t);
    await inPage(`const b = button("Revert"); if (b) b.click();`);
    await clickButton("Refresh");
    await until(
      `return button("Refresh") && !button("Refresh").disabled && rowNumbers().includes(1) && !newRowMark() && !lines().some((l) => /does not exist/.test(l))`,
      `a fresh view of ${t.table}`,
    );
    await inPage("const el = scroller(); if (el) el.scrollTop = 0;");
  }

  const rowsShown = (n) => until(`const r = rowNumbers(); return r.length === args[0] && r.at(-1) === args[0]`, `${n} rows`, 20000, n);
  const cellEl = (n, col) => element(`return cell(args[0], args[1])`, `the ${col} cell of row ${n}`, n, col);
  // The editor laid over the cell of column col on row n, once it has the focus.
  const editorOn = (n, col) =>
    s.execute(
      `const args = arguments;${LIB}
       const e = document.activeElement;
       if (!e || e.tagName !== "INPUT" || !shown(e)) return null;
       const h = header(args[1]);
       const r = rect(e);
       return h && r.left < rect(h).right && r.right > rect(h).left ? e : null;`,
      [n, col],
    );
  // A double-click on a loaded machine can arrive as two single clicks, so it
  // is given again until the editor is open on that cell.
  async function openEditor(n, col) {
    return waitUntil(
      async () => {
        const open = await editorOn(n, col);
        // Focused with its whole text selected, so typing replaces it.
        if (open) return s.execute("arguments[0].focus(); arguments[0].select(); return arguments[0];", [open]).then((e) => Object.values(e)[0]);
        await pointer(s, await cellEl(n, col), [...press(0), ...press(0)]);
        await waitUntil(() => editorOn(n, col), "the editor", 1500, 60).catch(() => null);
        return null;
      },
      `the editor on the ${col} cell of row ${n}`,
      20000,
      0,
      shows,
    );
  }
  // Puts text into the open editor as a paste does (typed keys lose
  // characters under the driver on a loaded machine).
  const paste = (el, text) =>
    s.execute(
      `const el = arguments[0];
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[1]);
       el.dispatchEvent(new Event("input", { bubbles: true }));`,
      [{ [ELEMENT]: el }, text],
    );
  // Opens the editor on a cell, puts text over its text and ends with Enter.
  async function edit(n, col, text) {
    await paste(await openEditor(n, col), text);
    await typeInto(s, await openEditor(n, col), KEY.enter);
    await until(`const e = document.activeElement; return !(e && e.tagName === "INPUT" && root().contains(e))`, "the editor to close");
    await until("return cellText(args[0], args[1]) === args[2]", `the ${col} cell of row ${n} to show the edit`, 10000, n, col, text);
  }
  const clickButton = async (label) => clickElement(s, await element(`const b = button(args[0]); return b && !b.disabled ? b : null`, `the button ${label}`, label));
  const pressRowNumber = async (n, keys = []) => {
    const el = await element(`return rowNumber(args[0])`, `row number ${n}`, n);
    if (keys.length === 0) return pointer(s, el, press(0));
    await s.cmd("POST", "/actions", {
      actions: [
        { type: "key", id: "kb", actions: [...keys.map((k) => ({ type: "keyDown", value: k })), { type: "pause", duration: 0 }, { type: "pause", duration: 0 }] },
        { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": el }, x: 0, y: 0, duration: 0 }, ...press(0)] },
      ],
    });
    await s.cmd("DELETE", "/actions");
  };
  // Holds a lock on a table from another session, once the server granted it.
  async function lockTable(table, mode) {
    const lock = psqlHolding(`LOCK TABLE ${table} IN ${mode} MODE;`);
    const held = mode.toLowerCase().replace(/(^| )(\w)/g, (_m, _s, c) => c.toUpperCase()) + "Lock";
    try {
      await waitUntil(
        () => psql(`SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = '${table}' AND l.granted AND l.mode = '${held}'`) === "1",
        "the lock",
      );
    } catch (e) {
      await lock.release();
      throw e;
    }
    return lock;
  }
  // Until a statement whose text is like `like` waits on a lock.
  const waitingOnLock = (like, what) =>
    waitUntil(() => psql(`SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query ILIKE '${like}'`) !== "0", what, 20000);
  const selectedText = () => inPage(`return lines().find((l) => /^\\d+ selected$/.test(l)) ?? null`);
  const confirmDelete = async (n) => {
    await clickElement(s, await element(`return buttonStarting(args[0])`, `Delete ${n}`, `Delete ${n}`));
    await clickElement(
      s,
      await element(
        `const d = [...document.querySelectorAll("*")].find((e) => shown(e) && e.children.length > 0 && textOf(e).startsWith("Delete " + args[0] + " row") && textOf(e).includes("This will permanently delete"));
         return d ? [...d.querySelectorAll("button")].find((b) => textOf(b) === "Delete") : null`,
        "the confirmation",
        n,
      ),
    );
  };
  // A line of the view that tells of fewer rows reached than chosen: it names
  // both numbers.
  const countWarning = (reached, chosen) =>
    until(
      `return lines().find((l) => /match|delet|found|changed|missing|gone|exist/i.test(l) && new RegExp("\\\\b" + args[0] + "\\\\b").test(l) && new RegExp("\\\\b" + args[1] + "\\\\b").test(l)) ?? null`,
      `a warning naming ${reached} of ${chosen}`,
      20000,
      reached,
      chosen,
    );

  before(async () => {
    dataDir = tempDir("dovra-e2e-table-paths-");
    liteFile = join(dataDir, "lite.db");
    psql(`DROP TABLE IF EXISTS e2e_tp_rows, e2e_tp_sel, e2e_tp_sel_away, e2e_tp_part, e2e_tp_grid, e2e_tp_def, e2e_tp_lock, e2e_tp_wait, e2e_tp_nokey;
      CREATE TABLE e2e_tp_nokey (title text, body text);
      INSERT INTO e2e_tp_nokey VALUES ('x', 'old');
      CREATE TABLE e2e_tp_wait (id int PRIMARY KEY, name text);
      INSERT INTO e2e_tp_wait VALUES (1, 'w1'), (2, 'w2'), (3, 'w3');
      CREATE TABLE e2e_tp_lock (id int PRIMARY KEY, name text);
      INSERT INTO e2e_tp_lock SELECT i, 'r' || i FROM generate_series(1, 150) i;
      CREATE TABLE e2e_tp_rows (id int PRIMARY KEY, name text);
      INSERT INTO e2e_tp_rows SELECT i, 'r' || i FROM generate_series(1, 5) i;
      CREATE TABLE e2e_tp_sel (id int PRIMARY KEY, name text);
      INSERT INTO e2e_tp_sel SELECT i, 'r' || (151 - i) FROM generate_series(1, 150) i;
      CREATE TABLE e2e_tp_part (id serial PRIMARY KEY, name text, qty int CHECK (qty >= 0));
      INSERT INTO e2e_tp_part (name, qty) VALUES ('a', 1), ('b', 2), ('c', 3);
      CREATE TABLE e2e_tp_grid (id int PRIMARY KEY, qty int CHECK (qty >= 0));
      INSERT INTO e2e_tp_grid VALUES (1, 1), (2, 2);
      CREATE TABLE e2e_tp_def (id int PRIMARY KEY, name text, status text DEFAULT 'draft');
      INSERT INTO e2e_tp_def VALUES (1, 'a', 'live'), (2, 'b', 'live');`);
    mysql(`DROP TABLE IF EXISTS e2e_tp_rows; CREATE TABLE e2e_tp_rows (id int PRIMARY KEY, name varchar(20));
      INSERT INTO e2e_tp_rows VALUES (1, 'r1'), (2, 'r2'), (3, 'r3'), (4, 'r4'), (5, 'r5');`);
    sqlite(liteFile, "CREATE TABLE e2e_tp_rows (id integer PRIMARY KEY, name text); INSERT INTO e2e_tp_rows VALUES (1, 'r1'), (2, 'r2'), (3, 'r3'), (4, 'r4'), (5, 'r5');");
    mongo(MONGO_DB, `db.people.drop()
db.docs.drop()
db.people.insert_many([{"_id": i, "name": "p%d" % i} for i in range(1, 6)])
db.docs.insert_many([{"_id": 1, "name": "one"}, {"_id": 2, "name": "two"}])
db.refusal.drop()
db.refusal.insert_one({"_id": 1, "name": "one", "tag": "t"})`);
    redisCli("DEL", "e2e_tp:a", "e2e_tp:b", "e2e_tp:c", "e2e_tp:d");
    for (const k of ["a", "b", "c", "d"]) redisCli("SET", `e2e_tp:${k}`, `v${k}`);

    app = await startApp(dataDir);
    s = app.session;
    const all = Object.values(tabs);
    await s.run(
      `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
       localStorage.setItem("dovra-session", JSON.stringify(args[1]));`,
      [records(), { tabs: all, activeTabId: all[0].id, activeConnectionIds: records().map((r) => r.id) }],
    );
    await s.cmd("POST", "/refresh", {});
    await waitUntil(
      () => s.execute("return [...document.querySelectorAll('button')].some((b) => b.title === 'tp-redis') && !!document.querySelector('[data-tab-id]')"),
      "the restored session",
      30000,
    );
  });

  after(async () => {
    await app?.stop();
    removeDir(dataDir);
    try {
      psql("DROP TABLE IF EXISTS e2e_tp_rows, e2e_tp_sel, e2e_tp_sel_away, e2e_tp_part, e2e_tp_grid, e2e_tp_def, e2e_tp_lock, e2e_tp_wait, e2e_tp_nokey");
      mysql("DROP TABLE IF EXISTS e2e_tp_rows");
      mongo(MONGO_DB, "c.drop_database(db.name)");
      redisCli("DEL", "e2e_tp:a", "e2e_tp:b", "e2e_tp:c", "e2e_tp:d");
    } catch {
      // the servers are shared; a failed clean-up must not hide the result
    }
  });

  const engines = [
    ["PostgreSQL", tabs.pgRows, () => psql("SELECT string_agg(id::text, ',' ORDER BY id) FROM e2e_tp_rows"), (id) => psql(`SELECT name FROM e2e_tp_rows WHERE id = ${id}`)],
    ["MySQL", tabs.myRows, () => mysql("SELECT group_concat(id ORDER BY id) FROM e2e_tp_rows"), (id) => mysql(`SELECT name FROM e2e_tp_rows WHERE id = ${id}`)],
    ["SQLite", tabs.liteRows, () => sqlite(liteFile, "SELECT group_concat(id) FROM (SELECT id FROM e2e_tp_rows ORDER BY id)"), (id) => sqlite(liteFile, `SELECT name FROM e2e_tp_rows WHERE id = ${id}`)],
  ];
  for (const [engine, tab, ids, nameOf] of engines) {
    test(`${engine}: rows 2 to 4 selected and deleted; a new row saved`, async () => {
      await openTab(tab);
      await rowsShown(5);
      await pressRowNumber(2);
      await pressRowNumber(4, [KEY.shift]);
      assert.equal(await until("return lines().find((l) => /^\\d+ selected$/.test(l))", "the selection count"), "3 selected");
      await confirmDelete(3);
      await rowsShown(2);
      assert.equal(ids(), "1,5");

      await clickButton("Add a new row");
      // The editor opens on the new row's first column.
      await paste(await openEditor("new", "id"), "100");
      await typeInto(s, await openEditor("new", "id"), KEY.enter);
      await until("return cellText('new', 'id') === '100'", "the new row's id");
      await edit("new", "name", "fresh");
      assert.equal(await until("return lines().find((l) => l.startsWith('1 new row'))", "the change count"), "1 new row");
      await clickButton("Commit");
      await rowsShown(3);
      assert.equal(await inPage("return !!newRowMark()"), false);
      assert.equal(nameOf(100), "fresh");
    });
  }

  test("a discarded new row is not counted among the selected rows", async () => {
    await fresh(tabs.pgSel);
    await clickButton("Add a new row");
    await typeInto(s, await openEditor("new", "id"), KEY.escape);
    await clickElement(s, await element("return numberColumn()", "the # header"));
    await until("return lines().some((l) => /^\\d+ selected$/.test(l))", "the selection");
    await clickElement(s, await element("return newRowMark()", "Discard this new row"));
    await until("return !newRowMark()", "the new row to go");
    assert.equal(await selectedText(), "100 selected");
    assert.equal(await inPage("return buttonStarting('Delete ')?.title ?? null"), "Delete 100 selected rows");
    await clickElement(s, await element("return numberColumn()", "the # header"));
    await until("return !lines().some((l) => /^\\d+ selected$/.test(l))", "the selection to empty");
  });

  test("a page change that fails while a new row is pending leaves no row of NULLs", async () => {
    await fresh(tabs.pgSel);
    await clickButton("Add a new row");
    await typeInto(s, await openEditor("new", "id"), KEY.escape);
    psql("ALTER TABLE e2e_tp_sel RENAME TO e2e_tp_sel_away");
    try {
      await clickButton("Next →");
      await until("return lines().some((l) => l.includes('e2e_tp_sel') && l.includes('does not exist'))", "the failure of the page change");
      // The last row of the page is in view at the bottom of the grid.
      await inPage("const el = scroller(); el.scrollTop = el.scrollHeight;");
      const bottom = await until("const r = rowNumbers(); return r.length > 0 && r.includes(90) && r", "the end of the page");
      assert.equal(Math.max(...bottom), 100);
      assert.equal(await inPage("return !!newRowMark()"), false);
      assert.equal(await inPage("return leavesWith('NULL').length"), 0, "no cell of the page shows NULL");
      assert.equal(await inPage("return lines().some((l) => /new row/.test(l))"), false);
    } finally {
      psql("ALTER TABLE IF EXISTS e2e_tp_sel_away RENAME TO e2e_tp_sel");
    }
  });

  test("text typed into a cell is kept while its row scrolls out of view and back", async () => {
    await fresh(tabs.pgSel);
    await paste(await openEditor(1, "name"), "typed, not entered");
    await inPage("const el = scroller(); el.scrollTop = el.scrollHeight;");
    await until("return !rowNumbers().includes(1) && rowNumbers().includes(100)", "row 1 out of view");
    await inPage("const el = scroller(); el.scrollTop = 0;");
    await until("return rowNumbers().includes(1)", "row 1 back in view");
    const shown = await until("return cellText(1, 'name')", "the cell of row 1");
    assert.deepEqual(typeof shown === "string" ? shown : shown.editing, "typed, not entered");
    if (typeof shown !== "string") await typeInto(s, await cellEl(1, "name"), KEY.enter);
    assert.equal(await until("return lines().find((l) => l === '1 change') ?? null", "the pending edit"), "1 change");
    await clickButton("Commit");
    await until("return !lines().includes('1 change') && rowNumbers().includes(1)", "the reload");
    assert.equal(psql("SELECT name FROM e2e_tp_sel WHERE id = 1"), "typed, not entered");
  });

  test("a resize drag that ends inside its own header cell does not sort", async () => {
    await fresh(tabs.pgSel);
    const before = await until("return cellText(1, 'name')", "row 1");
    const width = () => inPage("return Math.round(rect(header('name').parentElement).width)");
    // The drag goes past the narrowest width, so the release lands inside the
    // header cell, left of its handle.
    assert.ok((await width()) <= 100);
    const handle = await element(
      `const h = header("name"); let e = h; while (e && !e.querySelector('[title^="Drag to resize"]')) e = e.parentElement; return e?.querySelector('[title^="Drag to resize"]')`,
      "the resize handle",
    );
    await pointer(s, handle, [
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", origin: "pointer", x: -30, y: 0, duration: 50 },
      { type: "pointerMove", origin: "pointer", x: -30, y: 0, duration: 50 },
      { type: "pointerUp", button: 0 },
    ]);
    assert.equal(await until("const h = header('name'); return h && Math.round(rect(h.parentElement).width) === args[0] && args[0]", "the narrowest column", 10000, 50), 50);
    // A sort would reload in order; after a refresh the order tells.
    await clickButton("Refresh");
    await until("return button('Refresh') && !button('Refresh').disabled && rowNumbers().includes(1)", "the refresh");
    assert.equal(await until("return cellText(1, 'name')", "row 1"), before);
  });

  test("a commit that fails part way: what was stored shows and stays stored, the rest stays pending", async () => {
    await openTab(tabs.pgPart);
    await rowsShown(3);
    await clickButton("Add a new row");
    await typeInto(s, await openEditor("new", "id"), KEY.escape);
    await edit("new", "name", "added");
    await edit(1, "qty", "10");
    await edit(2, "qty", "-5");
    assert.equal(await until("return lines().find((l) => l.startsWith('1 new row'))", "the change count"), "1 new row, 2 changes");
    await clickButton("Commit");
    await until("return lines().find((l) => /violates check constraint/.test(l))", "the failure");
    // Outside a transaction the INSERT and the first UPDATE are stored.
    assert.equal(psql("SELECT string_agg(name || ':' || qty, ',' ORDER BY id) FROM e2e_tp_part"), "a:10,b:2,c:3");
    assert.equal(psql("SELECT count(*) FROM e2e_tp_part WHERE name = 'added'"), "1");
    // The stored row shows its stored value, the inserted row stays in the
    // grid as a stored row with the id the database gave it, and only the
    // failed edit is pending, on its own row. The rows are read back, in the
    // order the server now gives them.
    const rowA = await until("return button('Refresh') && !button('Refresh').disabled && rowOf('name', 'a')", "row a");
    const rowB = await inPage("return rowOf('name', 'b')");
    assert.equal(await inPage("return cellText(args[0], 'qty')", rowA), "10");
    assert.equal(await inPage("return cellText(args[0], 'qty')", rowB), "-5");
    assert.equal(await inPage("return !!newRowMark()"), false, "the inserted row is no longer a new row");
    assert.equal(await inPage("return leavesWith('added').length"), 1, "the inserted row is in the grid");
    const addedId = psql("SELECT id FROM e2e_tp_part WHERE name = 'added'");
    assert.equal(await inPage("return cellText(rowOf('name', 'added'), 'id')"), addedId, "the inserted row shows its serial id");
    assert.equal(await inPage("return lines().find((l) => /^\\d+ changes?$|new row/.test(l)) ?? null"), "1 change");
    // Corrected and committed again: nothing is inserted twice.
    await edit(rowB, "qty", "5");
    await clickButton("Commit");
    await until("return !lines().some((l) => /^\\d+ changes?$|violates/.test(l)) && rowNumbers().length === 4", "the reload");
    assert.equal(psql("SELECT count(*) FROM e2e_tp_part WHERE name = 'added'"), "1");
    assert.equal(psql("SELECT qty FROM e2e_tp_part WHERE name = 'b'"), "5");
  });

  test("a cell of page 1 edited and committed while the next page waits on a lock never reaches page 2", async () => {
    await fresh(tabs.pgLock);
    const lock = await lockTable("e2e_tp_lock", "ACCESS EXCLUSIVE");
    try {
      await clickButton("Next →");
      await waitingOnLock("%e2e_tp_lock%", "the next page waiting on the lock");
      // Page 1 is still on screen: a double-click on row 2 opens no editor.
      await pointer(s, await cellEl(2, "name"), [...press(0), ...press(0)]);
      const opened = await inPage(
        `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         const e = document.activeElement;
         return !!e && e.tagName === "INPUT" && root().contains(e);`,
      );
      if (opened) {
        // What today's page would let through: the edit, and its commit once
        // page 2 is there.
        await paste(await openEditor(2, "name"), "edited-on-row-2");
        await typeInto(s, await openEditor(2, "name"), KEY.enter);
      }
      assert.equal(opened, false, "the rows of page 1 take no edit while page 2 is on its way");
    } finally {
      await lock.release();
      await until("return cellText(1, 'name') === 'r101'", "page 2");
      if (await inPage("return !!button('Commit')")) {
        await clickButton("Commit");
        await until("return !button('Commit')", "the commit");
      }
      assert.equal(psql("SELECT name FROM e2e_tp_lock WHERE id = 102"), "r102");
      assert.equal(psql("SELECT name FROM e2e_tp_lock WHERE id = 2"), "r2");
    }
  });

  test("an edit typed while a Commit waits on a row lock is still pending after the Commit", async () => {
    await fresh(tabs.pgWait);
    const changeCount = () => inPage("return lines().find((l) => /^\\d+ changes?$/.test(l)) ?? null");
    const lock = psqlHolding("SELECT id FROM e2e_tp_wait WHERE id = 1 FOR UPDATE;");
    try {
      await waitUntil(
        () => psql("SELECT count(*) FROM pg_stat_activity WHERE state = 'idle in transaction' AND query ILIKE '%e2e_tp_wait%FOR UPDATE%'") === "1",
        "the row lock",
      );
      await edit(1, "name", "committed");
      await clickButton("Commit");
      await waitingOnLock("UPDATE%e2e_tp_wait%", "the Commit waiting on the lock");
      await edit(2, "name", "typed meanwhile");
    } finally {
      await lock.release();
    }
    await waitUntil(() => psql("SELECT name FROM e2e_tp_wait WHERE id = 1") === "committed", "the Commit's UPDATE", 20000);
    // The rows come back in the order the server gives them now: each is
    // found by its id.
    const nameOf = (id) => `cellText(rowOf('id', '${id}'), 'name')`;
    await until(`return button('Refresh') && !button('Refresh').disabled && ${nameOf(1)} === 'committed'`, "the Commit to end");
    assert.equal(await changeCount(), "1 change", "the edit typed meanwhile is pending");
    assert.equal(await inPage(`return ${nameOf(2)}`), "typed meanwhile");
    assert.equal(psql("SELECT string_agg(name, ',' ORDER BY id) FROM e2e_tp_wait"), "committed,w2,w3");
    await clickButton("Commit");
    await until(`return !lines().some((l) => /^\\d+ changes?$/.test(l)) && ${nameOf(2)} === 'typed meanwhile'`, "the second Commit");
    assert.equal(psql("SELECT string_agg(name, ',' ORDER BY id) FROM e2e_tp_wait"), "committed,typed meanwhile,w3");
  });

  test("without a key, a row added and edited while its INSERT waits on a lock leaves the older row of the same values unchanged", async () => {
    await fresh(tabs.pgNoKey);
    const stored = () => psql("SELECT string_agg(title || ':' || coalesce(body, 'NULL'), ',' ORDER BY body NULLS LAST) FROM e2e_tp_nokey");
    await clickButton("Add a new row");
    await paste(await openEditor("new", "title"), "x");
    await typeInto(s, await openEditor("new", "title"), KEY.enter);
    await until("return cellText('new', 'title') === 'x'", "the new row's title");
    // Reads go on; the INSERT waits.
    const lock = await lockTable("e2e_tp_nokey", "SHARE");
    try {
      await clickButton("Commit");
      await waitingOnLock("INSERT%e2e_tp_nokey%", "the Commit's INSERT waiting on the lock");
      await edit("new", "body", "new");
    } finally {
      await lock.release();
    }
    await waitUntil(() => psql("SELECT count(*) FROM e2e_tp_nokey") === "2", "the INSERT", 20000);
    await until("return button('Refresh') && !button('Refresh').disabled && !newRowMark()", "the Commit to end");
    // The body was not sent, so the row read back cannot be told from the
    // older one by what it holds: the edit is dropped, and said.
    const warned = await inPage("return lines().some((l) => /not found again/.test(l))");
    const pending = await inPage("return lines().find((l) => /^\\d+ changes?$|new row/.test(l)) ?? null");
    // An edit left pending is committed as the user would, so the table
    // shows which row it would have changed.
    if (await inPage("return !!button('Commit')")) {
      await clickButton("Commit");
      await until("return !button('Commit')", "the second Commit");
    }
    assert.equal(stored(), "x:old,x:NULL");
    assert.equal(pending, null, "no edit is left pending");
    assert.equal(warned, true, "the dropped edit is said");
  });

  test("MongoDB: of two fields of a document, the one refused stays pending and the one stored does not", async () => {
    await openTab(tabs.mongoRefusal);
    await rowsShown(1);
    await edit(1, "name", "uno");
    await edit(1, "tag", '{"$oid": "zz"}');
    assert.equal(await until("return lines().find((l) => /^\\d+ changes?$/.test(l))", "the change count"), "2 changes");
    await clickButton("Commit");
    await until("return lines().find((l) => l.startsWith('Invalid BSON value'))", "the refusal");
    assert.equal(mongo(MONGO_DB, "d = db.refusal.find_one({'_id': 1}); print(d['name'] + ':' + d['tag'])"), "uno:t");
    assert.equal(await until("return lines().find((l) => /^\\d+ changes?$/.test(l))", "the change left"), "1 change");
    assert.equal(await inPage("return cellText(1, 'tag')"), '{"$oid": "zz"}');
    assert.equal(await inPage("return cellText(1, 'name')"), "uno");
    await clickButton("Revert");
    await until("return cellText(1, 'tag') === 't' && cellText(1, 'name') === 'uno'", "the stored values after Revert");
  });

  test("Copy as Insert SQL of a row with a Set Default cell stores the column's default", async () => {
    await openTab(tabs.pgDef);
    await rowsShown(2);
    // The column defaults come from the structure tree.
    await inPage(
      `const node = [...document.querySelectorAll("[title]")].find((e) => shown(e) && e.title === "Expand columns" && e.closest("[data-table]")?.dataset.table === args[0]);
       if (node) node.click();
       else [...document.querySelectorAll("*")].find((e) => shown(e) && e.children.length === 0 && textOf(e) === args[1])?.click();`,
      "e2e_tp_def",
      PG,
    );
    await waitUntil(
      () =>
        inPage(
          `const node = [...document.querySelectorAll("[title]")].find((e) => shown(e) && /columns$/.test(e.title) && e.closest("[data-table]")?.dataset.table === args[0]);
           if (node && node.title === "Expand columns") node.click();
           return node?.title === "Collapse columns" && [...document.querySelectorAll("*")].some((e) => shown(e) && e.children.length === 0 && textOf(e) === "status" && !root().contains(e));`,
          "e2e_tp_def",
        ),
      "the columns in the structure tree",
      20000,
      200,
      shows,
    );
    const input = await openEditor(2, "status");
    await pointer(s, input, press(2));
    await clickElement(s, await element("return menuItem('Set Default')", "Set Default"));
    await typeInto(s, await openEditor(2, "status"), KEY.enter);
    await until("return lines().includes('1 change')", "the pending default");
    await pressRowNumber(2);
    await pointer(s, await cellEl(2, "name"), press(2));
    await clickElement(
      s,
      await element(
        `const m = document.querySelector('[role=menu]');
         return m && textOf(m).includes("1 row selected") ? [...m.querySelectorAll('[role=menuitem]')].filter((b) => textOf(b) === "Copy as Insert SQL").at(-1) : null`,
        "Copy as Insert SQL of the selected row",
      ),
    );
    const copied = await waitUntil(
      () => s.run("const t = await window.__dovraIpc.readText(); return t && t.startsWith('INSERT INTO') ? t : null"),
      "the copied INSERT",
    );
    assert.doesNotMatch(copied, /''draft''/, `the default travels as the default, not as text: ${copied}`);
    psql(`BEGIN; DELETE FROM e2e_tp_def WHERE id = 2; ${copied}; COMMIT;`);
    assert.equal(psql("SELECT name || ':' || status FROM e2e_tp_def WHERE id = 2"), "b:draft");
    await clickButton("Revert");
  });

  // Puts text in the visible query editor and runs it; answers once the
  // grid shows `rows` rows of the new result, editable.
  async function runQuery(text, rows) {
    const before = await inPage("return lines().join('|')");
    await waitUntil(
      () =>
        s.execute(
          `const v = [...document.querySelectorAll('.cm-content')].find((e) => e.offsetParent !== null)?.cmTile?.root?.view;
           if (!v) return false;
           v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: arguments[0] } });
           return true;`,
          [text],
        ),
      "the query editor",
    );
    await clickButton("Run");
    await until(
      "return lines().join('|') !== args[0] && lines().includes('Double-click a cell to edit') && rowNumbers().length === args[1]",
      `${rows} editable rows of ${text}`,
      20000,
      before,
      rows,
    );
  }

  // Row 2 of two selected rows is gone from the server before the deletion
  // or the commit; the view says how many of them it reached.
  const keyOf = (n) => inPage("return cellText(args[0], 'key')", n);
  const docMode = [
    {
      name: "MongoDB",
      tab: tabs.mongo,
      rows: 5,
      removeSecond: () => mongo(MONGO_DB, 'db.people.delete_one({"_id": 2})'),
      left: () => mongo(MONGO_DB, "print(sorted(d['_id'] for d in db.people.find()))"),
      leftAfterDelete: "[3, 4, 5]",
      edit: { col: "name", values: ["P3", "P4"], removeSecond: () => mongo(MONGO_DB, 'db.people.delete_one({"_id": 4})') },
      stored: () => mongo(MONGO_DB, "print(json.dumps([d for d in db.people.find(sort=[('_id', 1)])]))"),
      storedAfterEdit: '[{"_id": 3, "name": "P3"}, {"_id": 5, "name": "p5"}]',
    },
    {
      name: "Redis",
      tab: tabs.redis,
      rows: 4,
      removeSecond: async () => redisCli("DEL", await keyOf(2)),
      left: () => redisCli("--scan", "--pattern", "e2e_tp:*").split("\n").sort().join(","),
      leftAfterDelete: "e2e_tp:c,e2e_tp:d",
      edit: { col: "ttl", values: ["300", "300"], removeSecond: async () => redisCli("DEL", await keyOf(2)) },
      stored: () => `${redisCli("EXISTS", "e2e_tp:d")} ${Number(redisCli("TTL", "e2e_tp:c")) > 290}`,
      // The expiry never brings the deleted key back.
      storedAfterEdit: "0 true",
    },
  ];
  for (const c of docMode) {
    test(`${c.name}: deleting two selected rows of which one is gone warns with the count`, async () => {
      await openTab(c.tab);
      await rowsShown(c.rows);
      await pressRowNumber(1);
      await pressRowNumber(2, [KEY.shift]);
      await c.removeSecond();
      await confirmDelete(2);
      await countWarning(1, 2);
      await rowsShown(c.rows - 2);
      assert.equal(c.left(), c.leftAfterDelete);
    });
  }
  for (const c of docMode) {
    test(`${c.name}: committing edits of two rows of which one is gone warns with the count`, async () => {
      await fresh(c.tab);
      await edit(1, c.edit.col, c.edit.values[0]);
      await edit(2, c.edit.col, c.edit.values[1]);
      await c.edit.removeSecond();
      await clickButton("Commit");
      // The one that reached nothing is counted.
      await until(
        "return lines().find((l) => /match|found|exist|gone|no longer/i.test(l) && /\\b1\\b/.test(l)) ?? null",
        "a warning counting the edit that reached nothing",
      );
      assert.equal(c.stored(), c.storedAfterEdit, "the gone row is not brought back");
    });
  }

  // Row 1's edit is stored, row 2's breaks a check: outside a transaction row
  // 1 shows what is stored and only row 2 stays pending; inside one nothing
  // is stored, so every edit stays pending.
  for (const inTxn of [false, true]) {
    test(`PostgreSQL results grid: a save that fails part way ${inTxn ? "inside" : "outside"} a transaction`, async () => {
      await openTab(tabs.pgQuery);
      await until("return !!button('Run')", "the query tab");
      if (inTxn) {
        await clickButton("Begin transaction");
        await until("return !!button('Rollback transaction')", "the transaction");
      }
      const stored = () => psql("SELECT string_agg(id || ':' || qty, ',' ORDER BY id) FROM e2e_tp_grid");
      const before = stored();
      try {
        await runQuery("SELECT id, qty FROM e2e_tp_grid ORDER BY id", 2);
        const [good, bad] = inTxn ? ["20", "-6"] : ["10", "-5"];
        await edit(1, "qty", good);
        await edit(2, "qty", bad);
        await clickButton("Save");
        await until("return lines().find((l) => /violates check constraint/.test(l))", "the failure");
        const pending = await until("return lines().find((l) => /^\\d+ edited$/.test(l))", "the pending count");
        if (inTxn) {
          assert.equal(pending, "2 edited", "every edit stays pending: the transaction keeps none of them");
          assert.equal(stored(), before);
        } else {
          assert.equal(stored(), "1:10,2:2");
          assert.equal(pending, "1 edited", "the stored row left the pending edits");
          assert.equal(await inPage("return cellText(1, 'qty')"), "10");
          assert.equal(await inPage("return cellText(2, 'qty')"), "-5");
          // The stored row moved on the server (a new ctid): a second save
          // before a re-run still reaches it.
          await edit(1, "qty", "11");
          await edit(2, "qty", "5");
          await clickButton("Save");
          await until("return lines().some((l) => /^Updated 2 rows/.test(l))", "the second save");
          assert.equal(stored(), "1:11,2:5");
          // An editor opened and left clears the message for the next run.
          await typeInto(s, await openEditor(1, "qty"), KEY.escape);
        }
        if (inTxn) await clickButton("Discard");
      } finally {
        // A transaction left open would hold the rows for the next run.
        if (inTxn && (await inPage("return !!button('Rollback transaction')"))) {
          await clickButton("Rollback transaction");
          await until("return !!button('Begin transaction')", "the end of the transaction");
        }
      }
      if (inTxn) assert.equal(stored(), before, "nothing stored after the rollback");
    });
  }

  test("MongoDB results grid: a field edit of a document deleted meanwhile warns", async () => {
    await openTab(tabs.mongoQuery);
    await until("return !!button('Run')", "the query tab");
    await runQuery(JSON.stringify({ collection: "docs" }), 2);
    await edit(1, "name", "ONE");
    mongo(MONGO_DB, 'db.docs.delete_one({"_id": 1})');
    await clickButton("Save");
    const status = await until(
      "const l = lines().find((l) => /^Updated|match|found|gone|exist|delet/i.test(l)); return l && !l.startsWith('Double-click') ? l : null",
      "the save's message",
    );
    assert.notEqual(status, "Updated 1 field");
    assert.match(status, /\b0\b|no document|not found|matched no/i);
    assert.equal(mongo(MONGO_DB, 'print(db.docs.count_documents({"_id": 1}))'), "0", "the edit did not bring the document back");
  });
});
