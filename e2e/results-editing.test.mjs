// End-to-end tests of the results grid's exports and of editing query results in the real window against the
// real servers: cell edits saved on PostgreSQL, MySQL and SQLite, tables
// without a key, Set Default, a save that matches nothing, deleting rows,
// MongoDB fields typed in the grid and in a card, a save inside a
// transaction that is rolled back, a MySQL result whose key column is
// another column under the key's name (read-only), and a SQLite text ending
// in an open comment under a row limit of 2. Each effect is read back with
// the server's own client.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  clickElement as click,
  ELEMENT,
  mongo as mongoIn,
  mysql,
  pointer,
  press,
  psql,
  removeDir,
  sqlite,
  startApp,
  tempDir,
  waitForFile,
  waitUntil,
} from "./harness.mjs";

const env = process.env;
for (const k of ["DOVRA_TEST_PG_HOST", "DOVRA_TEST_MYSQL_HOST", "DOVRA_TEST_MONGO_HOST"])
  if (!env[k]) throw new Error(`${k} is not set: eval "$(scripts/test-services env)" first`);

const PG_TABLE = "grid_e2e_items";
const PG_NOKEY = "grid_e2e_nokey";
const MY_TABLE = "grid_e2e_items";
const MONGO_DB = "grid_e2e";

const mongo = (script) => mongoIn(MONGO_DB, script);

// The page script prefix that finds the visible query tab.
const TAB = `const T = [...document.querySelectorAll('[data-testid="query-tab"]')].find((e) => e.offsetParent !== null);`;

const waitFor = (s, script, what, ms = 20000) =>
  waitUntil(() => s.execute(TAB + script), what, ms, 80, () => s.execute(TAB + "return T ? T.textContent.slice(0, 400) : 'no tab';"));

const element = async (s, script, what) => (await waitFor(s, `const el = ${script}; return el ? el : null;`, what))[ELEMENT];

const cellScript = (row, col) =>
  `T && T.querySelector('[data-testid="grid-row"][data-row-index="${row}"] [data-testid="grid-cell"][data-col="${col}"]')`;
const cellText = (s, row, col) => waitFor(s, `const c = ${cellScript(row, col)}; return c ? c.textContent : null;`, `cell ${row},${col}`);

// Opens the cell editor with a double-click and types over the whole text.
async function editCell(s, row, col, text) {
  await pointer(s, await element(s, cellScript(row, col), `cell ${row},${col}`), [...press(0), ...press(0)]);
  const input = await element(s, `T.querySelector('[data-testid="cell-editor"]')`, "the cell editor");
  await s.cmd("POST", `/element/${input}/value`, { text: text + "\uE007" });
  await waitFor(s, `return !T.querySelector('[data-testid="cell-editor"]');`, "the editor to close");
}

// Set Default from the cell editor's menu, then Enter.
async function setDefault(s, row, col) {
  await pointer(s, await element(s, cellScript(row, col), `cell ${row},${col}`), [...press(0), ...press(0)]);
  const input = await element(s, `T.querySelector('[data-testid="cell-editor"]')`, "the cell editor");
  await pointer(s, input, press(2));
  await click(s, await element(s, `[...document.querySelectorAll('[data-testid="cell-editor-menu"] button')].find((b) => b.textContent === "Set Default")`, "Set Default"));
  await s.cmd("POST", `/element/${input}/value`, { text: "\uE007" });
  await waitFor(s, `return !T.querySelector('[data-testid="cell-editor"]');`, "the editor to close");
}

const byText = (tag, label) => `[...T.querySelectorAll('${tag}')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
const statusText = (s) => waitFor(s, `const e = T.querySelector('[data-testid="results-status"]'); return e ? e.textContent : null;`, "a status message");

async function setEditor(s, text) {
  await waitFor(s, `const v = T && T.querySelector('.cm-content')?.cmTile?.root?.view; if (!v) return null;
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: ${JSON.stringify(text)} } }); return true;`, "the editor");
}

// What the grid shows, in short: a run is over when this has changed.
const SIGNATURE = `const g = T.querySelector('[data-testid=results-grid]');
  const sig = g ? [...g.querySelectorAll('[data-testid=grid-header-cell]')].map((h) => h.textContent).join() + "|" +
    g.querySelectorAll('[data-testid=grid-row]').length + "|" + (g.querySelector('[data-testid=grid-cell]')?.textContent ?? "") : "";`;

// Runs a text in the visible tab and waits for its rows.
async function run(s, text, rows, editable = true) {
  const before = await s.execute(TAB + SIGNATURE + "return sig;");
  await setEditor(s, text);
  await click(s, await element(s, `T.querySelector('[data-testid="run-query"]')`, "Run"));
  const r = await waitFor(
    s,
    SIGNATURE +
      `const err = T.querySelector('[data-testid=results-error]');
       if (err) return "error: " + err.textContent;
       return sig !== ${JSON.stringify(before)} && g.querySelectorAll('[data-testid=grid-row]').length === ${rows} ? "ok" : null;`,
    `${rows} rows of ${text}`,
  );
  assert.equal(r, "ok");
  if (!editable) return;
  // Editable once the table's keys have arrived.
  await waitFor(s, `return !!T.querySelector('[data-testid=results-grid][data-editable]');`, "the grid to be editable");
}

async function save(s) {
  await click(s, await element(s, byText("button", "Save"), "Save"));
  return statusText(s);
}

// Each tab is brought up by restoring a session that holds it alone, so a
// reload opens one connection, not all of them again.
const tabs = new Map();
async function openTab(s, id) {
  const tab = tabs.get(id);
  await s.execute(`localStorage.setItem("dovra-session", JSON.stringify(arguments[0]));`, [
    { tabs: [tab], activeTabId: id, activeConnectionIds: [tab.connectionId] },
  ]);
  await s.cmd("POST", "/refresh", {});
  await waitFor(s, `return !!document.querySelector('[data-tab-id="${id}"]') && !!T && !!T.querySelector('[data-testid=run-query]');`, `tab ${id}`);
}

describe("editing query results", () => {
  let dataDir;
  let app;
  let s;
  let liteFile;

  before(async () => {
    psql(`DROP TABLE IF EXISTS ${PG_TABLE}, ${PG_NOKEY};
      CREATE TABLE ${PG_TABLE} (id serial PRIMARY KEY, name text, qty int, status text DEFAULT 'draft');
      INSERT INTO ${PG_TABLE} (name, qty, status) SELECT 'n' || g, g, 'live' FROM generate_series(1, 8) g;
      CREATE TABLE ${PG_NOKEY} (a int, b text);
      INSERT INTO ${PG_NOKEY} VALUES (1, 'same'), (1, 'same');`);
    mysql(`DROP TABLE IF EXISTS ${MY_TABLE}, grid_e2e_nokey, grid_e2e_big;
      CREATE TABLE grid_e2e_big (id bigint PRIMARY KEY, name varchar(10));
      INSERT INTO grid_e2e_big VALUES (9007199254740992, 'lower'), (9007199254740993, 'upper');
      CREATE TABLE ${MY_TABLE} (id int AUTO_INCREMENT PRIMARY KEY, name varchar(40), qty int);
      INSERT INTO ${MY_TABLE} (name, qty) VALUES ('a', 1), ('b', 2);
      CREATE TABLE grid_e2e_nokey (a int, b varchar(10));
      INSERT INTO grid_e2e_nokey VALUES (1, 'same'), (1, 'same');
      DROP TABLE IF EXISTS grid_e2e_profiles;
      CREATE TABLE grid_e2e_profiles (id int PRIMARY KEY, user_id int, name varchar(20));
      INSERT INTO grid_e2e_profiles VALUES (1, 7, 'ann'), (7, 1, 'bob');`);
    mongo(`db.drop_collection("people")
db.people.insert_many([{"_id": 1, "name": "ann", "n": "x", "zip": "z"}])`);
    dataDir = tempDir("dovra-e2e-results-editing-");
    liteFile = join(dataDir, "lite.db");
    sqlite(liteFile, `CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, qty INT, status TEXT DEFAULT 'draft');
      INSERT INTO items (name, qty, status) VALUES ('a', 1, 'live'), ('b', 2, 'live');
      CREATE TABLE nokey (a INT, b TEXT); INSERT INTO nokey VALUES (1, 'same'), (1, 'same');
      CREATE TABLE todo (id INTEGER PRIMARY KEY, what TEXT); INSERT INTO todo (what) VALUES ('a'), ('b'), ('c'), ('d'), ('e');`);

    const csvFile = join(dataDir, "people.csv");
    writeFileSync(csvFile, "id,name,city\n1,ann,Oslo\n2,bob,Rome\n");

    const rec = (id, db_type, host, port, username, password, database, filename = null) => ({
      id, name: id, db_type, host, port: Number(port), username, password, database, filename, ssh_tunnel: null,
    });
    const records = [
      rec("pg", "postgresql", env.DOVRA_TEST_PG_HOST, env.DOVRA_TEST_PG_PORT, env.DOVRA_TEST_PG_USER, env.DOVRA_TEST_PG_PASSWORD, env.DOVRA_TEST_PG_DATABASE),
      rec("my", "mysql", env.DOVRA_TEST_MYSQL_HOST, env.DOVRA_TEST_MYSQL_PORT, env.DOVRA_TEST_MYSQL_USER, env.DOVRA_TEST_MYSQL_PASSWORD, env.DOVRA_TEST_MYSQL_DATABASE),
      rec("lite", "sqlite", "", 0, "", "", "", liteFile),
      rec("csv", "csv", "", 0, "", "", "", csvFile),
      rec("mongo", "mongodb", env.DOVRA_TEST_MONGO_HOST, env.DOVRA_TEST_MONGO_PORT, "", "", ""),
    ];
    const tab = (id, connectionId, database) => tabs.set(id, { id, title: id, type: "query", connectionId, database, query: "" });
    tab("q-pg", "pg", env.DOVRA_TEST_PG_DATABASE);
    tab("q-my", "my", env.DOVRA_TEST_MYSQL_DATABASE);
    tab("q-lite", "lite", "main");
    tab("q-csv", "csv", "csv");
    tab("q-mongo", "mongo", MONGO_DB);
    app = await startApp(dataDir);
    s = app.session;
    await s.run(`await window.__dovraIpc.invoke("save_connections", { connections: args[0] });`, [records]);
  });

  after(async () => {
    await app?.stop();
    removeDir(dataDir);
    try {
      psql(`DROP TABLE IF EXISTS ${PG_TABLE}, ${PG_NOKEY}`);
      mysql(`DROP TABLE IF EXISTS ${MY_TABLE}, grid_e2e_nokey, grid_e2e_big, grid_e2e_profiles`);
    } catch {
      // The servers may be gone already; nothing is left to clean then.
    }
  });

  test("PostgreSQL: two cells of one row saved as one UPDATE", async () => {
    await openTab(s, "q-pg");
    await run(s, `SELECT id, name, qty FROM ${PG_TABLE} WHERE id <= 3 ORDER BY id`, 3);
    await editCell(s, 1, 1, "renamed");
    await editCell(s, 1, 2, "42");
    assert.equal(await waitFor(s, `return T.querySelector('[data-testid=results-edit-count]')?.textContent;`, "the count"), "2 edited");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(psql(`SELECT name || ',' || qty FROM ${PG_TABLE} WHERE id = 2`), "renamed,42");
    assert.equal(await cellText(s, 1, 1), "renamed");
  });

  test("PostgreSQL: Set Default stores the column's default, not its text", async () => {
    await run(s, `SELECT id, status FROM ${PG_TABLE} WHERE id = 4`, 1);
    await setDefault(s, 0, 1);
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(psql(`SELECT status FROM ${PG_TABLE} WHERE id = 4`), "draft");
  });

  test("PostgreSQL: a row changed by someone else matches nothing and says so", async () => {
    await run(s, `SELECT id, name FROM ${PG_TABLE} WHERE id = 5`, 1);
    psql(`DELETE FROM ${PG_TABLE} WHERE id = 5`);
    await editCell(s, 0, 1, "ghost");
    assert.match(await save(s), /^0 rows matched — nothing changed\./);
  });

  test("PostgreSQL: three selected rows deleted", async () => {
    await run(s, `SELECT * FROM ${PG_TABLE} WHERE id >= 6 ORDER BY id`, 3);
    const number = (i) => element(s, `T.querySelectorAll('[data-testid="grid-row-number"]')[${i}]`, `row number ${i}`);
    await pointer(s, await number(0), press(0));
    await s.cmd("POST", "/actions", {
      actions: [
        { type: "key", id: "kb", actions: [{ type: "keyDown", value: "\uE008" }] },
        { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: { [ELEMENT]: await number(2) }, x: 0, y: 0, duration: 0 }, ...press(0)] },
      ],
    });
    await s.cmd("DELETE", "/actions");
    await click(s, await element(s, byText("button", "Delete 3"), "the Delete button"));
    await click(s, await element(s, `[...document.querySelectorAll('[data-testid="delete-confirm"] button')].find((b) => b.textContent.trim() === "Delete")`, "the confirmation"));
    assert.equal(await statusText(s), "Deleted 3 rows");
    assert.equal(psql(`SELECT count(*) FROM ${PG_TABLE} WHERE id >= 6`), "0");
  });

  test("PostgreSQL: of two equal rows without a key only one changes (row id)", async () => {
    await run(s, `SELECT * FROM ${PG_NOKEY}`, 2);
    await editCell(s, 0, 1, "one");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(psql(`SELECT string_agg(b, ',' ORDER BY b) FROM ${PG_NOKEY}`), "one,same");
  });

  test("PostgreSQL: a full page shows its total grouped by thousands", async () => {
    await setEditor(s, "SELECT g FROM generate_series(1, 12345) g");
    await click(s, await element(s, `T.querySelector('[data-testid="run-query"]')`, "Run"));
    assert.equal(
      await waitFor(s, `const r = T.querySelector('[data-testid=results-rows]')?.textContent; return r && r.endsWith(" total") ? r : null;`, "the total"),
      "1000 rows· 12,345 total",
    );
  });

  test("PostgreSQL: an edit saved inside a transaction is gone after Rollback", async () => {
    await click(s, await element(s, `T.querySelector('[data-testid="txn-begin"]')`, "Txn"));
    await waitFor(s, `return !!T.querySelector('[data-testid="transaction-active"]');`, "the transaction");
    await run(s, `SELECT id, name FROM ${PG_TABLE} WHERE id = 1`, 1);
    await editCell(s, 0, 1, "in-txn");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(psql(`SELECT name FROM ${PG_TABLE} WHERE id = 1`), "n1", "not visible outside the transaction");
    await click(s, await element(s, `T.querySelector('[data-testid="txn-rollback"]')`, "Rollback"));
    await waitFor(s, `return !T.querySelector('[data-testid="transaction-active"]');`, "the end of the transaction");
    assert.equal(psql(`SELECT name FROM ${PG_TABLE} WHERE id = 1`), "n1");
  });

  test("MySQL: two cells of one row saved; equal rows without a key change one at a time", async () => {
    await openTab(s, "q-my");
    await run(s, `SELECT * FROM ${MY_TABLE} ORDER BY id`, 2);
    await editCell(s, 0, 1, "x'y");
    await editCell(s, 0, 2, "7");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(mysql(`SELECT CONCAT(name, ',', qty) FROM ${MY_TABLE} WHERE id = 1`), "x'y,7");
    await run(s, "SELECT * FROM grid_e2e_nokey", 2);
    await editCell(s, 0, 1, "one");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(mysql("SELECT GROUP_CONCAT(b ORDER BY b) FROM grid_e2e_nokey"), "one,same");
  });

  test("MySQL: a row keyed by a big integer is saved by every digit of its key", async () => {
    await run(s, "SELECT * FROM grid_e2e_big ORDER BY id", 2);
    assert.equal(await cellText(s, 1, 0), "9007199254740993");
    await editCell(s, 1, 1, "edited");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(mysql("SELECT GROUP_CONCAT(CONCAT(id, '=', name) ORDER BY id) FROM grid_e2e_big"), "9007199254740992=lower,9007199254740993=edited");
  });

  test("MySQL: another column shown under the key's name is read-only; the table's own key saves into its own row", async () => {
    const rows = () => mysql("SELECT GROUP_CONCAT(CONCAT(id, ':', user_id, ':', name) ORDER BY id) FROM grid_e2e_profiles");
    await run(s, "SELECT user_id AS id, name FROM grid_e2e_profiles ORDER BY user_id", 2, false);
    assert.equal(await cellText(s, 1, 0), "7");
    assert.equal(await s.execute(TAB + "return !!T.querySelector('[data-testid=results-grid][data-editable]');"), false);
    // A double-click opens no editor: nothing can be saved.
    await pointer(s, await element(s, cellScript(1, 1), "cell 1,1"), [...press(0), ...press(0)]);
    await s.execute(TAB + "return T.textContent.length;");
    assert.equal(await s.execute(TAB + "return !!T.querySelector('[data-testid=cell-editor]');"), false);
    assert.equal(rows(), "1:7:ann,7:1:bob");

    await run(s, "SELECT id, name FROM grid_e2e_profiles ORDER BY id DESC", 2);
    await editCell(s, 0, 1, "bobby");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(rows(), "1:7:ann,7:1:bobby");
  });

  test("SQLite: two cells saved; Set Default writes the default; equal rows without a key warn", async () => {
    await openTab(s, "q-lite");
    await run(s, "SELECT * FROM items ORDER BY id", 2);
    await editCell(s, 1, 1, "bee");
    await editCell(s, 1, 2, "20");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(sqlite(liteFile, "SELECT name || ',' || qty FROM items WHERE id = 2"), "bee,20");
    await setDefault(s, 0, 3);
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(sqlite(liteFile, "SELECT status FROM items WHERE id = 1"), "draft");
    await run(s, "SELECT * FROM nokey", 2);
    await editCell(s, 0, 1, "both");
    assert.equal(await save(s), "Updated 2 rows, more than the 1 edited — the rows weren't uniquely identified.");
  });

  test("SQLite: results exported as CSV and JSON through the save dialog, markup shown as text", async () => {
    const today = new Date().toISOString().slice(0, 10);
    const ipc = (cmd, args) => s.run(`return await window.__dovraIpc.invoke(args[0], args[1])`, [cmd, args]);
    await run(
      s,
      `SELECT 1 AS id, 'a,b' AS t, NULL AS n UNION ALL SELECT 2, 'say "hi"', 'x' || char(13) || 'y'
       UNION ALL SELECT 3, 'l1' || char(10) || 'l2', '<img src=x onerror=alert(1)>'`,
      3,
      false,
    );
    assert.equal(await s.execute(TAB + "return T.querySelectorAll('[data-testid=results-grid] img').length;"), 0);
    assert.equal(await cellText(s, 2, 2), "<img src=x onerror=alert(1)>");

    const csv = join(dataDir, "out.csv");
    await ipc("plugin:automation|answer_dialog", { path: csv });
    await click(s, await element(s, byText("button", "CSV"), "CSV"));
    await waitForFile(csv, "the CSV file");
    assert.equal(
      readFileSync(csv, "utf8"),
      'id,t,n\n1,"a,b",\n2,"say ""hi""","x\ry"\n3,"l1\nl2",<img src=x onerror=alert(1)>',
    );
    assert.deepEqual(await ipc("plugin:automation|last_dialog", {}), {
      kind: "save",
      args: { defaultPath: `query_${today}.csv`, filters: [{ name: "CSV", extensions: ["csv"] }] },
    });

    // The row menu of row 3 exports that row alone.
    const json = join(dataDir, "out.json");
    await ipc("plugin:automation|answer_dialog", { path: json });
    await pointer(s, await element(s, `T.querySelector('[data-testid="grid-row"][data-row-index="2"]')`, "row 3"), press(2));
    await click(s, await element(s, `[...document.querySelectorAll('[data-testid="row-menu"] button')].find((b) => b.textContent === "Export selected as JSON")`, "the menu item"));
    await waitForFile(json, "the JSON file");
    assert.deepEqual(JSON.parse(readFileSync(json, "utf8")), [{ id: 3, t: "l1\nl2", n: "<img src=x onerror=alert(1)>" }]);

    // An editable result is offered under its table's name.
    await run(s, "SELECT * FROM items ORDER BY id", 2);
    await ipc("plugin:automation|answer_dialog", { path: null });
    await click(s, await element(s, byText("button", "JSON"), "JSON"));
    const last = await waitUntil(async () => {
      const d = await ipc("plugin:automation|last_dialog", {});
      return d?.args?.defaultPath?.endsWith(".json") && d.args.defaultPath.startsWith("items") && d;
    }, "the JSON export's save dialog", 10000, 50);
    assert.deepEqual(last.args, { defaultPath: `items_${today}.json`, filters: [{ name: "JSON", extensions: ["json"] }] });
  });

  test("SQLite: with a row limit of 2, a text ending in an open comment shows 2 rows under its paging bar, and Next the next 2", async () => {
    await s.execute(`localStorage.setItem("dovra-settings", JSON.stringify({ queryRowLimit: 2 }));`);
    try {
      await openTab(s, "q-lite");
      await run(s, "SELECT id, what FROM todo ORDER BY id /* todo", 2);
      const range = () => waitFor(s, `return T.querySelector('[data-testid=paging-range]')?.textContent ?? null;`, "the paging bar");
      assert.match(await range(), /^Rows 1–2 /);
      await click(s, await element(s, `[...T.querySelectorAll('[data-testid=paging-bar] button')].find((b) => b.textContent === "Next →" && !b.disabled)`, "Next"));
      await waitFor(s, `return /^Rows 3–4 /.test(T.querySelector('[data-testid=paging-range]')?.textContent ?? "");`, "the second page");
      assert.equal(await cellText(s, 0, 1), "c");
      assert.equal(await s.execute(TAB + "return T.querySelectorAll('[data-testid=grid-row]').length;"), 2);
    } finally {
      await s.execute(`localStorage.removeItem("dovra-settings");`);
    }
  });

  test("CSV: a cell of the loaded table saved and read back; a row deleted", async () => {
    await openTab(s, "q-csv");
    await run(s, "SELECT * FROM people", 2);
    await editCell(s, 1, 2, "lyon");
    assert.equal(await save(s), "Updated 1 row");
    assert.equal(await cellText(s, 1, 2), "lyon");
    await pointer(s, await element(s, `T.querySelectorAll('[data-testid="grid-row-number"]')[0]`, "row number 1"), press(0));
    await click(s, await element(s, byText("button", "Delete 1"), "the Delete button"));
    await click(s, await element(s, `[...document.querySelectorAll('[data-testid="delete-confirm"] button')].find((b) => b.textContent.trim() === "Delete")`, "the confirmation"));
    assert.equal(await statusText(s), "Deleted 1 row");
    await run(s, "SELECT name, city FROM people", 1, false);
    assert.equal(await cellText(s, 0, 1), "lyon");
  });

  test("SQLite: a dragged column width outlives the run and does not sort; a double-click auto-fits", async () => {
    await openTab(s, "q-lite");
    await run(s, "SELECT 'short' AS t, 2 AS k UNION ALL SELECT 'a', 1", 2, false);
    const width = () => s.execute(TAB + "return T.querySelectorAll('[data-testid=grid-header-cell]')[0].getBoundingClientRect().width;");
    const start = await width();
    assert.equal(start, 80);
    const handle = await element(s, `T.querySelectorAll('[data-testid=grid-header-cell]')[0].lastElementChild`, "the resize handle");
    await pointer(s, handle, [
      { type: "pointerDown", button: 0 },
      { type: "pointerMove", origin: "pointer", x: 30, y: 0, duration: 50 },
      { type: "pointerMove", origin: "pointer", x: 30, y: 0, duration: 50 },
      { type: "pointerUp", button: 0 },
    ]);
    assert.equal(await width(), start + 60);
    assert.equal(await cellText(s, 0, 0), "short", "the drag did not sort");
    await run(s, "SELECT 'x' AS t", 1, false);
    assert.equal(await width(), start + 60);
    await pointer(s, await element(s, `T.querySelectorAll('[data-testid=grid-header-cell]')[0].lastElementChild`, "the resize handle"), [...press(0), ...press(0)]);
    assert.equal(await width(), 80);
  });

  test("MongoDB: 42 typed in the grid becomes a number; \"42\" written in a card stays a string", async () => {
    await openTab(s, "q-mongo");
    await run(s, JSON.stringify({ collection: "people" }), 1);
    const col = await waitFor(s, `return String([...T.querySelectorAll('[data-testid="grid-header-cell"]')].findIndex((h) => h.textContent === "n"));`, "the n column");
    await editCell(s, 0, Number(col), "42");
    assert.equal(await save(s), "Updated 1 field");
    assert.equal(mongo(`print(json.dumps(db.people.find_one({"_id": 1})["n"]))`), "42");

    await click(s, await element(s, byText("button", "JSON"), "the JSON view"));
    await pointer(s, await element(s, `T.querySelector('[data-testid="document-card"] pre')`, "the card"), [...press(0), ...press(0)]);
    await waitFor(s, `const v = T.querySelector('[data-testid="document-card"] .cm-content')?.cmTile?.root?.view; if (!v) return null;
      const doc = JSON.parse(v.state.doc.toString()); doc.zip = "42";
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: JSON.stringify(doc, null, 2) } }); return true;`, "the card editor");
    await click(s, await element(s, `T.querySelector('[data-testid="document-card"] button[title="Apply changes"]')`, "Apply"));
    assert.equal(await save(s), "Updated 1 field");
    assert.equal(mongo(`print(json.dumps(db.people.find_one({"_id": 1})["zip"]))`), '"42"');
  });
});
