// End-to-end tests of the connection views in the real window against the
// project's test servers: the connection dialog, the connection manager with
// its files, and the sidebar's structure tree with pinned tables.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { bwrapStarts, click, ELEMENT, find, mongo, pageProcesses, pointer, press, psql, removeDir, startApp, tempDir, waitForFile, waitUntil } from "./harness.mjs";

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run with the test services' environment`);
  return v;
};

const PG = {
  host: env("DOVRA_TEST_PG_HOST"),
  port: env("DOVRA_TEST_PG_PORT"),
  user: env("DOVRA_TEST_PG_USER"),
  password: env("DOVRA_TEST_PG_PASSWORD"),
  database: env("DOVRA_TEST_PG_DATABASE"),
};
const suffix = `${process.pid}_${Date.now().toString(36)}`;
const TABLE = `e2e_conn_${suffix}`;
const TOPIC = `e2e-conn-${suffix}`;

// ---- WebDriver helpers ----

// Sets the field's text through the element's own value setter and an
// "input" event, as a paste does: typed keys lose characters such as "_"
// under the driver.
async function typeInto(s, css, text) {
  const ok = await s.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return false;
     el.focus();
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[1]);
     el.dispatchEvent(new Event("input", { bubbles: true }));
     return true;`,
    [css, text],
  );
  if (!ok) throw new Error(`no field ${css}`);
}

// With E2E_SHOTS set, a wait that times out leaves a screenshot in /tmp.
async function shot(s) {
  if (!process.env.E2E_SHOTS) return "";
  const png = await s.cmd("GET", "/screenshot");
  const file = `/tmp/conn-fail-${Date.now()}.png`;
  writeFileSync(file, Buffer.from(png, "base64"));
  return `(screenshot ${file})`;
}

const waitFor = (s, script, what, args = [], ms = 15000) => waitUntil(() => s.execute(script, args), what, ms, 80, () => shot(s));

const exists = (s, css) => s.execute("return !!document.querySelector(arguments[0])", [css]);
const textOf = (s, css) => s.execute("const e = document.querySelector(arguments[0]); return e && e.textContent", [css]);
const texts = (s, css) => s.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", [css]);

const pointerOn = (s, el, button, extra = []) => pointer(s, el, [...(button === null ? [] : press(button)), ...extra]);

const rightClick = async (s, css) => pointerOn(s, await find(s, css), 2);
const hover = async (s, css) => pointerOn(s, await find(s, css), null);

async function menuItems(s) {
  return waitFor(s, "const m = document.querySelector('[data-testid=tree-menu]'); return m && [...m.querySelectorAll('[role=menuitem]')].map((b) => b.textContent)", "the menu");
}

async function chooseMenuItem(s, label) {
  await menuItems(s);
  const el = await s.execute(
    "return [...document.querySelectorAll('[data-testid=tree-menu] [role=menuitem]')].find((b) => b.textContent === arguments[0])",
    [label],
  );
  await s.cmd("POST", `/element/${el[ELEMENT]}/click`, {});
}

const inPage = (s, body, ...args) => s.run(`const ipc = window.__dovraIpc; ${body}`, args);
const answerDialog = (s, path) => inPage(s, "await ipc.invoke('plugin:automation|answer_dialog', { path: args[0] })", path);
const lastDialog = (s) => inPage(s, "return await ipc.invoke('plugin:automation|last_dialog')");

const rowCss = (name) => `[data-testid=connection-row][data-name="${name}"]`;

// ---- the views ----

async function openManager(s) {
  if (!(await exists(s, "[data-testid=connection-manager]"))) await click(s, '[title="Manage connections"]');
  await waitFor(s, "return !!document.querySelector('[data-testid=connection-manager]')", "the manager");
}

async function closeManager(s) {
  await click(s, "[data-testid=manager-close]");
  await waitFor(s, "return !document.querySelector('[data-testid=connection-manager]')", "the manager to close");
}

async function outcome(s) {
  return waitFor(
    s,
    "const o = document.querySelector('[data-testid=test-outcome]'); const b = document.querySelector('[data-testid=test-connection]'); return o && !b.disabled && { ok: o.dataset.ok === 'true', text: o.textContent }",
    "the test outcome",
    [],
    30000,
  );
}

// Fills a new record of a server type in the dialog.
async function fillServer(s, { name, type, host, port, username = "", password = "", database }) {
  await click(s, "[data-testid=manager-new]");
  await waitFor(s, "return !!document.querySelector('[data-testid=connection-dialog]')", "the dialog");
  await click(s, `[data-type=${type}]`);
  await typeInto(s, "[data-testid=field-name]", name);
  await typeInto(s, "[data-testid=field-host]", host);
  await typeInto(s, "[data-testid=field-port]", String(port));
  await typeInto(s, "[data-testid=field-username]", username);
  await typeInto(s, "[data-testid=field-password]", password);
  if (database !== undefined) await typeInto(s, "[data-testid=field-database]", database);
}

async function saveDialog(s, name) {
  await click(s, "[data-testid=dialog-save]");
  await waitFor(s, "return !document.querySelector('[data-testid=connection-dialog]')", "the dialog to close");
  await waitFor(s, "return !!document.querySelector(arguments[0])", `the row of ${name}`, [rowCss(name)]);
}

async function connectRow(s, name) {
  await click(s, `${rowCss(name)} [data-testid=row-connect]`);
  await waitFor(s, "return !!document.querySelector(arguments[0] + ' [data-testid=row-connected]')", `${name} to connect`, [rowCss(name)], 30000);
}

function findFile(dir, name) {
  for (const entry of readdirSync(dir)) {
    const p = join(dir, entry);
    if (entry === name) return p;
    if (statSync(p).isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    }
  }
  return null;
}

function keyringPassword(id, field = "password") {
  try {
    return execFileSync("secret-tool", ["lookup", "id", id, "field", field], { encoding: "utf8", timeout: 10000 });
  } catch {
    return null;
  }
}

describe("connections", () => {
  let dataDir;
  let home;
  let files;
  let app;
  let s;
  let savedFile;
  let pgId;
  const oldHome = process.env.HOME;

  before(async () => {
    psql(`CREATE TABLE ${TABLE} (id int PRIMARY KEY, label text)`);
    dataDir = tempDir("dovra-e2e-conn-");
    files = tempDir("dovra-e2e-conn-files-");
    // The app finds the test sshd's host key in $HOME/.ssh/known_hosts.
    home = tempDir("dovra-e2e-conn-home-");
    mkdirSync(join(home, ".ssh"), { mode: 0o700 });
    copyFileSync(join(env("DOVRA_TEST_SSH_HOME"), ".ssh", "known_hosts"), join(home, ".ssh", "known_hosts"));
    env("DBUS_SESSION_BUS_ADDRESS");
    process.env.HOME = home;
    try {
      app = await startApp(dataDir);
    } finally {
      process.env.HOME = oldHome;
    }
    s = app.session;
    await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
  });

  after(async () => {
    await app?.stop();
    for (const d of [dataDir, files, home]) if (d) removeDir(d);
    try {
      psql(`DROP TABLE IF EXISTS ${TABLE}, ${TABLE}_2`);
    } catch {
      // the server may be gone
    }
  });

  test("a PostgreSQL record made in the dialog tests, and saves its password in the keyring only", async () => {
    assert.match(await textOf(s, "[data-testid=no-data-source]"), /No data source selected\./);
    await openManager(s);
    assert.match(await textOf(s, "[data-testid=connection-manager]"), /No connections yet\. Click "New" to add one\./);
    await fillServer(s, { name: "E2E PG", type: "postgresql", host: PG.host, port: PG.port, username: PG.user, password: "wrong-password", database: PG.database });

    await click(s, "[data-testid=test-connection]");
    const bad = await outcome(s);
    assert.equal(bad.ok, false);
    assert.match(bad.text, /^PostgreSQL connection failed: .*password authentication failed/s);

    // An edit clears the outcome.
    await typeInto(s, "[data-testid=field-password]", PG.password);
    assert.equal(await exists(s, "[data-testid=test-outcome]"), false);
    await click(s, "[data-testid=test-connection]");
    assert.deepEqual(await outcome(s), { ok: true, text: "Connection successful!" });

    await saveDialog(s, "E2E PG");
    savedFile = findFile(dataDir, "connections.json");
    assert.ok(savedFile && existsSync(savedFile), "connections.json was written");
    const saved = JSON.parse(readFileSync(savedFile, "utf8"));
    assert.equal(saved.length, 1);
    pgId = saved[0].id;
    assert.match(pgId, /^[0-9a-f-]{36}$/);
    assert.deepEqual(
      { ...saved[0], id: "" },
      { id: "", name: "E2E PG", db_type: "postgresql", host: PG.host, port: Number(PG.port), username: PG.user, password: "", database: PG.database, filename: "", ssh_tunnel: null },
    );
    assert.ok(!readFileSync(savedFile, "utf8").includes(PG.password));
    assert.equal(keyringPassword(pgId), PG.password);
  });

  test("connecting from the manager shows the server's databases and a table created with psql", async () => {
    await connectRow(s, "E2E PG");
    await closeManager(s);
    const dbs = await texts(s, "[data-testid=database-row]");
    assert.ok(dbs.includes(PG.database) && dbs.includes("postgres"), dbs.join());
    assert.equal(await textOf(s, "[data-testid=structure-count]"), String(dbs.length));
    await click(s, `[data-database="${PG.database}"] [data-testid=database-row]`);
    await waitFor(s, "return !!document.querySelector(arguments[0])", "the table", [`[data-table="${TABLE}"]`]);
    await click(s, `[data-testid=table-node][data-table="${TABLE}"] [data-testid=table-expand]`);
    await waitFor(s, "return document.querySelectorAll('[data-testid=column-node]').length === 2", "the columns");
    assert.deepEqual(await texts(s, "[data-testid=column-node]"), ["idinteger", "labeltext"]);

    // A table created later shows after "Refresh Tables".
    psql(`CREATE TABLE ${TABLE}_2 (x int)`);
    await rightClick(s, `[data-database="${PG.database}"] [data-testid=database-row]`);
    assert.deepEqual(await menuItems(s), ["New Query", "Refresh Tables", "Create Table", "Drop Database"]);
    await chooseMenuItem(s, "Refresh Tables");
    await waitFor(s, "return !!document.querySelector(arguments[0])", "the new table", [`[data-table="${TABLE}_2"]`]);
  });

  test("pin, unpin and locate a table", async () => {
    const row = `[data-testid=table-node][data-table="${TABLE}"]`;
    await hover(s, row);
    await click(s, `${row} [data-testid=table-pin]`);
    await waitFor(s, "return document.querySelectorAll('[data-testid=pinned-entry]').length === 1", "the pinned entry");
    const stored = () => s.execute("return JSON.parse(localStorage.getItem('dovra-pinned-tables'))");
    const [pin] = await stored();
    assert.deepEqual({ ...pin, id: "" }, { id: "", configId: pgId, connectionName: "E2E PG", dbName: PG.database, tableName: TABLE, dbType: "postgresql" });

    // Pinned already: the menu offers unpinning, and the templates quote for PostgreSQL.
    await rightClick(s, row);
    assert.deepEqual(await menuItems(s), [
      "View Data", "Select 100 rows", "Copy Name", "Unpin Table", "Edit Table", "Create Table", "Truncate Table", "Drop Table",
    ]);
    await chooseMenuItem(s, "Select 100 rows");
    await waitFor(
      s,
      "const t = JSON.parse(localStorage.getItem('dovra-session') || '{}').tabs || []; return t.some((x) => x.type === 'query' && x.query === arguments[0])",
      "the query tab",
      [`SELECT * FROM "public"."${TABLE}" LIMIT 100;`],
    );

    // The pinned entry opens the table's tab; the tab's locate button pulses the row.
    await click(s, "[data-testid=pinned-entry]");
    const tab = `[data-testid=tab][data-tab-id="${pgId}:${PG.database}:${TABLE}"]`;
    await waitFor(s, "return !!document.querySelector(arguments[0])", "the table tab", [tab]);
    await hover(s, tab);
    await click(s, `${tab} [title="Show in structure"]`);
    await waitFor(s, "return document.querySelector(arguments[0]).classList.contains('animate-locate-pulse')", "the pulse", [row]);
    await waitFor(s, "return !document.querySelector(arguments[0]).classList.contains('animate-locate-pulse')", "the pulse to end", [row], 8000);

    await hover(s, "[data-testid=pinned-entry]");
    await click(s, "[data-testid=pinned-unpin]");
    await waitFor(s, "return !document.querySelector('[data-testid=pinned-section]')", "the pinned section to go");
    assert.deepEqual(await stored(), []);
  });

  test("exports with and without passwords, and imports the exported file", async () => {
    await openManager(s);
    const blank = join(files, "blank.json");
    await answerDialog(s, blank);
    await click(s, "[data-testid=manager-export]");
    assert.match(await textOf(s, "[data-testid=export-confirm]"), /Save all 1 connection to a JSON file\./);
    await click(s, "[data-testid=confirm-ok]");
    await waitFor(s, "const e = document.querySelector('[data-testid=manager-status]'); return e && e.textContent === 'Exported 1 connection.'", "the export status");
    const day = new Date().toISOString().slice(0, 10);
    assert.deepEqual(await lastDialog(s), {
      kind: "save",
      args: { defaultPath: `dovra-connections_${day}.json`, filters: [{ name: "JSON", extensions: ["json"] }] },
    });
    const text = readFileSync(blank, "utf8");
    assert.ok(text.startsWith('{\n  "app": "dovra",\n  "version": 1,\n  "exportedAt": "') && text.endsWith("}"));
    const doc = JSON.parse(text);
    assert.match(doc.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(doc.connections[0].password, "");
    assert.equal(doc.connections[0].id, pgId);

    const full = join(files, "full.json");
    await answerDialog(s, full);
    await click(s, "[data-testid=manager-export]");
    await click(s, "[data-testid=include-passwords]");
    await click(s, "[data-testid=confirm-ok]");
    // The status line still shows the first export's words: wait for the file.
    await waitForFile(full, "the export with passwords");
    const fullDoc = JSON.parse(readFileSync(full, "utf8"));
    assert.equal(fullDoc.connections[0].password, PG.password);
    // Passwords go to a file of the user's alone; one without them is made
    // as any other file, and a file written again keeps its mode.
    const mode = (p) => statSync(p).mode & 0o777;
    assert.equal(mode(full), 0o600);
    assert.equal(mode(blank), 0o666 & ~process.umask());
    chmodSync(blank, 0o640);
    await answerDialog(s, blank);
    await click(s, "[data-testid=manager-export]");
    await click(s, "[data-testid=confirm-ok]");
    await waitUntil(() => JSON.parse(readFileSync(blank, "utf8")).exportedAt !== doc.exportedAt, "the second export");
    assert.equal(mode(blank), 0o640);
    // Passwords written over a file others could read leave it its owner's.
    chmodSync(blank, 0o644);
    await answerDialog(s, blank);
    await click(s, "[data-testid=manager-export]");
    await click(s, "[data-testid=include-passwords]");
    await click(s, "[data-testid=confirm-ok]");
    await waitUntil(() => JSON.parse(readFileSync(blank, "utf8")).connections[0].password === PG.password, "the export with passwords over it");
    assert.equal(mode(blank), 0o600);

    await answerDialog(s, full);
    await click(s, "[data-testid=manager-import]");
    await waitFor(s, "const e = document.querySelector('[data-testid=manager-status]'); return e && e.textContent === 'Imported 1 connection.'", "the import status");
    assert.deepEqual(await lastDialog(s), { kind: "open", args: { title: "Import connections", filters: [{ name: "JSON", extensions: ["json"] }] } });
    await waitFor(s, "return !!document.querySelector(arguments[0])", "the imported row", [rowCss("E2E PG (2)")]);
    const saved = JSON.parse(readFileSync(savedFile, "utf8"));
    assert.deepEqual(saved.map((r) => r.name), ["E2E PG", "E2E PG (2)"]);
    assert.notEqual(saved[1].id, pgId);
    assert.equal(saved[1].password, "");
    assert.equal(keyringPassword(saved[1].id), PG.password);

    // A file that is not JSON is reported; a cancelled dialog changes nothing.
    await answerDialog(s, savedFile.replace(/connections\.json$/, "nope.json"));
    await click(s, "[data-testid=manager-import]");
    await waitFor(s, "const e = document.querySelector('[data-testid=manager-status]'); return e && e.textContent.startsWith('Import failed: ')", "the failure status");
  });

  test("an export refuses a link another account planted in a folder shared by all, and writes through the user's own", async () => {
    await openManager(s);
    const status = "const e = document.querySelector('[data-testid=manager-status]'); return e && e.textContent.startsWith(arguments[0]) && e.textContent";
    const exportTo = async (path) => {
      await answerDialog(s, path);
      await click(s, "[data-testid=manager-export]");
      await click(s, "[data-testid=confirm-ok]");
    };
    // A folder as /tmp is: sticky and writable by all.
    const shared = tempDir("dovra-e2e-shared-");
    try {
      chmodSync(shared, 0o1777);
      const keys = join(files, "authorized_keys");
      writeFileSync(keys, "ssh-ed25519 AAAA kept\n");
      const planted = join(shared, "export.json");
      execFileSync("setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "ln", "-s", keys, planted], { timeout: 10000 });
      assert.notEqual(lstatSync(planted).uid, process.getuid());
      await exportTo(planted);
      assert.equal(
        await waitFor(s, status, "the refusal", ["Export failed: "]),
        `Export failed: Refusing to write through the symbolic link ${planted}: it belongs to another user and sits in a folder that everyone can write to`,
      );
      assert.equal(readFileSync(keys, "utf8"), "ssh-ed25519 AAAA kept\n");
      assert.deepEqual(readdirSync(shared), ["export.json"]);
      assert.deepEqual(readdirSync(files).filter((n) => n.includes("authorized_keys")), ["authorized_keys"]);

      const mine = join(shared, "mine.json");
      const target = join(files, "mine-target.json");
      symlinkSync(target, mine);
      await exportTo(mine);
      await waitFor(s, status, "the export through the user's link", ["Exported "]);
      assert.ok(lstatSync(mine).isSymbolicLink());
      assert.equal(JSON.parse(readFileSync(target, "utf8")).app, "dovra");
      assert.deepEqual(readdirSync(shared).sort(), ["export.json", "mine.json"]);
    } finally {
      removeDir(shared);
    }
  });

  test("the page's process runs in WebKit's sandbox where the system offers one", () => {
    const pages = pageProcesses(app.driver.proc.pid);
    assert.ok(pages.length > 0, "no page process found");
    if (!bwrapStarts()) {
      assert.match(app.driver.stderr, /dovra: the page's process runs without a sandbox: /);
      return;
    }
    const own = readlinkSync("/proc/self/ns/pid");
    for (const p of pages) {
      assert.notEqual(p.pidNamespace, own, `page process ${p.pid} shares our pid namespace`);
      assert.equal(p.seccomp, 2, `page process ${p.pid} has no seccomp filter`);
    }
    assert.doesNotMatch(app.driver.stderr, /runs without a sandbox/);
  });

  test("a Redis data source lists its numbered databases", async () => {
    await openManager(s);
    await fillServer(s, {
      name: "E2E Redis", type: "redis", host: env("DOVRA_TEST_REDIS_HOST"), port: env("DOVRA_TEST_REDIS_PORT"),
      username: env("DOVRA_TEST_REDIS_USER"), password: env("DOVRA_TEST_REDIS_PASSWORD"), database: "0",
    });
    await saveDialog(s, "E2E Redis");
    await connectRow(s, "E2E Redis");
    await closeManager(s);
    const dbs = await waitFor(s, "const d = [...document.querySelectorAll('[data-testid=database-row]')].map((e) => e.textContent); return d.length > 1 && d", "the databases");
    assert.deepEqual(dbs.slice(0, 3), ["0", "1", "2"]);
    await rightClick(s, '[data-database="0"] [data-testid=database-row]');
    assert.deepEqual(await menuItems(s), ["New Query", "Refresh Tables"]);
    await s.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
  });

  test("an MQTT data source waits for messages, then shows their topics", async () => {
    await openManager(s);
    await fillServer(s, { name: "E2E MQTT", type: "mqtt", host: env("DOVRA_TEST_MQTT_HOST"), port: env("DOVRA_TEST_MQTT_PORT") });
    await click(s, "[data-testid=test-connection]");
    assert.deepEqual(await outcome(s), { ok: true, text: "Connection successful!" });
    await saveDialog(s, "E2E MQTT");
    await connectRow(s, "E2E MQTT");
    await closeManager(s);
    assert.equal(await textOf(s, "[data-testid=topics-waiting]"), "Waiting for messages…");
    execFileSync("mosquitto_pub", ["-h", env("DOVRA_TEST_MQTT_HOST"), "-p", env("DOVRA_TEST_MQTT_PORT"), "-t", `${TOPIC}/a/b`, "-m", "hello"], { timeout: 10000 });
    const top = `[data-testid=topic-row][data-topic="${TOPIC}"]`;
    await waitFor(s, "return !!document.querySelector(arguments[0])", "the topic", [top]);
    // A click opens the parent's tab without expanding it; the chevron expands.
    await click(s, top);
    await waitFor(s, "return [...document.querySelectorAll('[data-testid=tab]')].some((t) => t.textContent.includes(arguments[0]))", "the topic tab", [TOPIC]);
    assert.equal(await exists(s, `[data-topic="${TOPIC}/a"]`), false);
    await click(s, `${top} [data-testid=topic-expand]`);
    await click(s, `[data-topic="${TOPIC}/a"] [data-testid=topic-expand]`);
    await waitFor(s, "return !!document.querySelector(arguments[0])", "the leaf", [`[data-topic="${TOPIC}/a/b"] [data-testid=topic-count]`]);
    assert.equal(await textOf(s, `[data-topic="${TOPIC}/a/b"] [data-testid=topic-count]`), "1");

    // The header menu closes it, so other tests' messages on the shared broker stop reaching the page.
    await rightClick(s, "[data-testid=sidebar-header]");
    assert.deepEqual(await menuItems(s), ["Disconnect", "Delete Connection"]);
    await chooseMenuItem(s, "Disconnect");
    await waitFor(s, "const h = document.querySelector('[data-testid=sidebar-header]'); return !h || h.textContent !== 'E2E MQTT'", "the MQTT source to close");
    assert.equal(await exists(s, '[title="E2E MQTT"]'), false);
  });

  test("MySQL, MongoDB, SQLite and CSV records connect; the file pickers fill the path and the name", async () => {
    await openManager(s);
    await fillServer(s, {
      name: "E2E MySQL", type: "mysql", host: env("DOVRA_TEST_MYSQL_HOST"), port: env("DOVRA_TEST_MYSQL_PORT"),
      username: env("DOVRA_TEST_MYSQL_USER"), password: env("DOVRA_TEST_MYSQL_PASSWORD"), database: env("DOVRA_TEST_MYSQL_DATABASE"),
    });
    await saveDialog(s, "E2E MySQL");
    await fillServer(s, { name: "E2E Mongo", type: "mongodb", host: env("DOVRA_TEST_MONGO_HOST"), port: env("DOVRA_TEST_MONGO_PORT") });
    await saveDialog(s, "E2E Mongo");

    const lite = join(files, "shop.2024.db");
    writeFileSync(lite, "");
    await click(s, "[data-testid=manager-new]");
    await click(s, "[data-type=sqlite]");
    await answerDialog(s, lite);
    await click(s, "[data-testid=file-browse]");
    await waitFor(s, "return document.querySelector('[data-testid=field-name]').value === 'shop.2024'", "the name from the file");
    assert.deepEqual(await lastDialog(s), {
      kind: "open",
      args: { title: "Select SQLite database file", filters: [{ name: "SQLite Database", extensions: ["db", "sqlite", "sqlite3", "db3"] }, { name: "All Files", extensions: ["*"] }] },
    });
    await saveDialog(s, "shop.2024");

    const csv = join(files, "sales.csv");
    writeFileSync(csv, "region,total\nnorth,10\n");
    await click(s, "[data-testid=manager-new]");
    await click(s, "[data-type=csv]");
    // No file yet: no test button, and Save stays disabled even with a name.
    await typeInto(s, "[data-testid=field-name]", "E2E CSV");
    assert.equal(await exists(s, "[data-testid=test-connection]"), false);
    assert.equal(await s.execute("return document.querySelector('[data-testid=dialog-save]').disabled"), true);
    await answerDialog(s, csv);
    await click(s, "[data-testid=file-browse]");
    await waitFor(s, "return document.querySelector('[data-testid=field-filename]').value === arguments[0]", "the CSV path", [csv]);
    assert.equal(await s.execute("return document.querySelector('[data-testid=field-name]').value"), "E2E CSV");
    assert.equal((await lastDialog(s)).args.title, "Select CSV file");
    await saveDialog(s, "E2E CSV");

    // A fresh MongoDB server lists no database at all: give it one to show.
    mongo("e2e_conn_mongo", 'db["things"].insert_one({"n": 1})');
    for (const [name, database] of [["E2E MySQL", env("DOVRA_TEST_MYSQL_DATABASE")], ["E2E Mongo", "e2e_conn_mongo"], ["shop.2024", "main"], ["E2E CSV", "csv"]]) {
      await connectRow(s, name);
      await click(s, `${rowCss(name)} [data-testid=row-name]`);
      await waitFor(s, "return !document.querySelector('[data-testid=connection-manager]')", "the manager to close");
      assert.equal(await textOf(s, "[data-testid=sidebar-header]"), name);
      const dbs = await waitFor(s, "const d = [...document.querySelectorAll('[data-testid=database-row]')].map((e) => e.textContent); return d.length > 0 && d", `${name}'s databases`);
      if (database !== null) assert.ok(dbs.includes(database), `${name}: ${dbs.join()}`);
      await openManager(s);
    }
    await click(s, `${rowCss("E2E CSV")} [data-testid=row-name]`);
    await click(s, '[data-database="csv"] [data-testid=database-row]');
    await waitFor(s, "return document.querySelectorAll('[data-testid=table-node]').length === 1", "the CSV table");
    await rightClick(s, "[data-testid=table-node]");
    assert.deepEqual(await menuItems(s), [
      "View Data", "Select 100 rows", "Copy Name", "Pin Table", "Edit Table", "Create Table", "Truncate Table", "Drop Table",
    ]);
    await s.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))");
  });

  test("a failed connect shows in the sidebar banner; Edit mends the record and Delete asks first", async () => {
    await openManager(s);
    await fillServer(s, { name: "E2E Bad", type: "postgresql", host: PG.host, port: PG.port, username: PG.user, password: "bad", database: PG.database });
    await saveDialog(s, "E2E Bad");
    await click(s, `${rowCss("E2E Bad")} [data-testid=row-connect]`);
    const banner = await waitFor(s, "const b = document.querySelector('[data-testid=connect-error]'); return b && b.textContent", "the banner", [], 30000);
    assert.match(banner, /^PostgreSQL connection failed: .*password authentication failed/s);
    assert.equal(await exists(s, `${rowCss("E2E Bad")} [data-testid=row-spinner]`), false);
    await click(s, "[data-testid=manager-close]");
    await click(s, '[data-testid=connect-error] [title="dismiss"]');
    assert.equal(await exists(s, "[data-testid=connect-error]"), false);

    await openManager(s);
    await click(s, `${rowCss("E2E Bad")} [data-testid=row-edit]`);
    assert.match(await textOf(s, "[data-testid=connection-dialog]"), /Edit Connection/);
    await typeInto(s, "[data-testid=field-password]", PG.password);
    await saveDialog(s, "E2E Bad");
    const id = JSON.parse(readFileSync(savedFile, "utf8")).find((r) => r.name === "E2E Bad").id;
    assert.equal(keyringPassword(id), PG.password);
    await connectRow(s, "E2E Bad");

    await click(s, `${rowCss("E2E Bad")} [data-testid=row-delete]`);
    assert.match(await textOf(s, "[data-testid=delete-confirm]"), /Are you sure you want to delete E2E Bad\? This action cannot be undone\./);
    await click(s, "[data-testid=confirm-ok]");
    await waitFor(s, "return !document.querySelector(arguments[0])", "the row to go", [rowCss("E2E Bad")]);
    assert.ok(!JSON.parse(readFileSync(savedFile, "utf8")).some((r) => r.id === id));
    // Its connection stays open: its rail button is gone with the record, and the tree shows no data source.
    await closeManager(s);
    assert.match(await textOf(s, "[data-testid=no-data-source]"), /No data source selected\./);
  });

  test("a record with an SSH tunnel reaches PostgreSQL through the test sshd", async () => {
    await openManager(s);
    await fillServer(s, { name: "E2E Tunnel", type: "postgresql", host: PG.host, port: PG.port, username: PG.user, password: PG.password, database: PG.database });
    // Collapsed and off for a new record; the switch turns it on and expands it.
    assert.equal(await exists(s, "[data-testid=ssh-body]"), false);
    await click(s, "[data-testid=ssh-switch]");
    await waitFor(s, "return !!document.querySelector('[data-testid=ssh-body]')", "the tunnel fields");
    await typeInto(s, "[data-testid=ssh-host]", env("DOVRA_TEST_SSH_HOST"));
    await typeInto(s, "[data-testid=ssh-port]", env("DOVRA_TEST_SSH_PORT"));
    await typeInto(s, "[data-testid=ssh-username]", env("DOVRA_TEST_SSH_USER"));
    await typeInto(s, "[data-testid=ssh-password]", "not-the-password");
    await click(s, "[data-testid=test-connection]");
    const bad = await outcome(s);
    assert.equal(bad.ok, false);
    assert.doesNotMatch(bad.text, /^PostgreSQL/);

    await typeInto(s, "[data-testid=ssh-password]", env("DOVRA_TEST_SSH_PASSWORD"));
    await click(s, "[data-testid=test-connection]");
    assert.deepEqual(await outcome(s), { ok: true, text: "Connection successful!" });
    await saveDialog(s, "E2E Tunnel");
    const saved = JSON.parse(readFileSync(savedFile, "utf8")).find((r) => r.name === "E2E Tunnel");
    assert.equal(saved.ssh_tunnel.enabled, true);
    assert.ok(!saved.ssh_tunnel.password, "no tunnel password in the file");
    assert.equal(keyringPassword(saved.id, "ssh_tunnel.password"), env("DOVRA_TEST_SSH_PASSWORD"));
    await connectRow(s, "E2E Tunnel");
    await closeManager(s);
    await waitFor(s, "return [...document.querySelectorAll('[data-testid=database-row]')].some((e) => e.textContent === arguments[0])", "the databases", [PG.database]);
  });
  test("a connections file cut short keeps its bytes: the readable records load, the reason shows, a new record is saved beside them", async () => {
    const whole = readFileSync(savedFile, "utf8");
    const records = JSON.parse(whole);
    assert.ok(records.length >= 3, "records to cut");
    // Cut inside the second record: the first is whole, the rest lost.
    const cut = whole.slice(0, whole.indexOf(`"id": "${records[1].id}"`) + 12);
    const lost = records.slice(1).map((r) => [r.id, keyringPassword(r.id), keyringPassword(r.id, "ssh_tunnel.password")]);
    assert.ok(lost.some(([, p, t]) => p || t), "a lost record with a secret in the keyring");
    writeFileSync(savedFile, cut);
    await s.cmd("POST", "/refresh", {});
    const shown = await waitFor(s, "const e = document.querySelector('[data-testid=load-error]'); return e && e.textContent", "the load error");
    assert.match(shown, /^The saved connections could not all be read: Failed to parse connections: .+ at line \d+ column \d+\. The file is kept as it is/);
    await openManager(s);
    assert.deepEqual(await s.execute("return [...document.querySelectorAll('[data-testid=connection-row]')].map((e) => e.dataset.name)"), [records[0].name]);
    // Starting the page changed nothing on disk.
    assert.equal(readFileSync(savedFile, "utf8"), cut);

    await fillServer(s, { name: "E2E After Cut", type: "postgresql", host: PG.host, port: PG.port, username: PG.user, database: PG.database });
    await saveDialog(s, "E2E After Cut");
    const dir = dirname(savedFile);
    const aside = readdirSync(dir).filter((n) => n.startsWith("connections.json.unreadable-"));
    assert.equal(aside.length, 1, `one file set aside in ${readdirSync(dir)}`);
    assert.match(aside[0], /^connections\.json\.unreadable-\d{8}-\d{6}$/);
    assert.equal(readFileSync(join(dir, aside[0]), "utf8"), cut);
    assert.deepEqual(JSON.parse(readFileSync(savedFile, "utf8")).map((r) => r.name), [records[0].name, "E2E After Cut"]);
    // The secrets of the records that could not be read stay in the keyring.
    for (const [id, password, tunnel] of lost) {
      assert.equal(keyringPassword(id), password, id);
      assert.equal(keyringPassword(id, "ssh_tunnel.password"), tunnel, id);
    }
    await closeManager(s);
  });
});
