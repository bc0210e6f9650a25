// End-to-end tests of query tabs in the real window against the real
// servers: typing and running SQL on every SQL engine, paging with the total,
// cancel, an explicit transaction rolled back (checked with psql), the MySQL
// USE switch, the MongoDB template, a Redis batch with a failing line, a
// big integer with every digit, markup from the database shown as text, a
// SELECT INTO of a loaded table, closing tabs while a query runs or a
// transaction is open (both checked on the server), literals that hold SQL
// comment and statement marks, reads inside a PostgreSQL transaction that
// must not abort it, a MySQL read of another database's table of the
// same name, which must not be saved into the tab's own, a PostgreSQL cast
// to text and an EXTRACT beside loaded names written with capitals, a
// transaction left open outside Txn or ended by a typed COMMIT, a Commit the
// server refuses, a MySQL DDL that commits the transaction and then fails,
// and numerics with every digit.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { ELEMENT, find, mongo, mysql, pointer, press, psql, redisCli, removeDir, startApp, tempDir, waitUntil } from "./harness.mjs";

const CTRL = "\uE009";
const ENTER = "\uE007";
const RELEASE = "\uE000";
const env = process.env;
const TABLE = "e2e_query_rows";
const MYSQL_ALT = "e2e_query_alt";
const MONGO_DB = "e2e_query";
// Named per run: another run of this file on the shared servers must not
// drop or change them under this one.
const LEX = `e2e_query_lex_${process.pid}`;
const MYSQL_OTHER = `e2e_query_lex_other_${process.pid}`;
// A database of its own: the column named Text it holds must not reach the
// case map of other tabs on the shared database.
const PG_CASE_DB = `e2e_query_case_${process.pid}`;
// A table of the same name in the PostgreSQL record's own database and in
// PG_CASE_DB, to see where each tab's statements land.
const LANDED = `e2e_query_landed_${process.pid}`;
// A unique key checked only at COMMIT.
const DEFERRED = `e2e_query_deferred_${process.pid}`;
// A MySQL table that a CREATE TABLE in a transaction finds already there.
const IMPLICIT = `e2e_query_implicit_${process.pid}`;

// The MongoDB test server keeps its data in memory: the collection is put
// there with the Debian interpreter's driver.
function seedMongo() {
  mongo(MONGO_DB, `db.people.delete_many({})
db.people.insert_many([{"name": "ada", "age": 36}, {"name": "alan", "age": 41}])`);
}

const record = (id, name, db_type, extra = {}) => ({
  id, name, db_type, host: "", port: 0, username: "", password: "", database: "", filename: null, ssh_tunnel: null, ...extra,
});

const until = (check, what, ms = 15000) => waitUntil(check, what, ms, 75);

const waitFor = (s, script, what, ms = 15000, args = []) => until(() => s.execute(script, args), what, ms);

// Scripts run against the query tab on screen (the others are hidden).
const TAB = "const tab = [...document.querySelectorAll('[data-testid=query-tab]')].find((e) => e.offsetParent !== null);";
const tabText = (s) => s.execute(`${TAB} return tab ? tab.textContent : "";`);
const waitText = (s, text, what, ms) =>
  waitFor(s, `${TAB} return !!tab && tab.textContent.includes(arguments[0]);`, what ?? `"${text}" in the tab`, ms, [text]).catch(
    async (e) => {
      throw new Error(`${e.message}: the tab shows ${JSON.stringify((await tabText(s)).slice(0, 400))}`);
    },
  );

async function elementIn(s, css) {
  const el = await waitFor(s, `${TAB} return tab && tab.querySelector(arguments[0]);`, css, 15000, [css]);
  return el[ELEMENT];
}

// Clicks a button of the tab once it is enabled: the tab's buttons are
// disabled while it runs, and a run's answer shows a moment before it ends.
async function clickIn(s, testId) {
  const id = await elementIn(s, `[data-testid="${testId}"]:not(:disabled)`);
  await s.cmd("POST", `/element/${id}/click`, {});
}

// Replaces the editor text by typing it, then runs it with Ctrl+Enter.
async function typeAndRun(s, text) {
  // Typing focuses the editor; a click could land on a completion popup.
  const id = await elementIn(s, ".cm-content");
  await s.cmd("POST", `/element/${id}/value`, { text: `${CTRL}a${RELEASE}\uE017` });
  await s.cmd("POST", `/element/${id}/value`, { text });
  const typed = `${TAB} return tab.querySelector('.cm-content').textContent;`;
  await until(async () => (await s.execute(typed)) === text, "the typed text", 10000).catch(async (e) => {
    throw new Error(`${e.message}: the editor holds ${JSON.stringify(await s.execute(typed))}`);
  });
  await s.cmd("POST", `/element/${id}/value`, { text: `${CTRL}${ENTER}${RELEASE}` });
}

async function show(s, name, tabId) {
  await s.execute(`document.querySelector('[data-testid=activity-rail] button[title="' + arguments[0] + '"]').click();`, [name]);
  await waitFor(s, "return !!document.querySelector('[data-tab-id=\"' + arguments[0] + '\"]');", `the tab ${tabId}`, 15000, [tabId]);
  // The strip makes a tab active on a real press and release, not on a
  // script's click: the rail alone would leave its record's last tab shown.
  await pointer(s, await find(s, `[data-testid=tab][data-tab-id="${tabId}"]`), press());
  await waitFor(s, "return document.querySelector('[data-tab-id=\"' + arguments[0] + '\"]').className.includes('bg-highlight/15');", `${tabId} active`, 15000, [tabId]);
  await waitFor(s, `${TAB} return !!tab && !!tab.querySelector('.cm-content');`, `the editor of ${tabId}`);
}

// The answer of the tab on screen: the error shown, or the grid's text once
// it holds arguments[0].
const ANSWER = `${TAB} const g = tab.querySelector('[data-testid=results-grid]'); const e = tab.querySelector('[data-testid=results-error]');
  return e ? "error: " + e.textContent : g && g.textContent.includes(arguments[0]) ? g.textContent : null;`;

// Runs a read of names typed in lower case until its answer holds `want`:
// they reach the tab's tables and columns only once its schema is loaded.
async function runWhenLoaded(s, read, want) {
  let loaded = null;
  for (let i = 0; i < 20 && !loaded?.includes(want); i++) {
    await typeAndRun(s, read(`e2e_loaded_${i}`));
    loaded = await waitFor(s, ANSWER, "the answer", 15000, [`e2e_loaded_${i}`]);
  }
  assert.ok(loaded.includes(want), loaded);
}

const logTexts = (s) => s.execute("return [...document.querySelectorAll('[data-testid=log-entry]')].map((e) => e.textContent)");

describe("query tabs", () => {
  let dataDir;
  let app;
  let s;

  before(async () => {
    for (const k of ["DOVRA_TEST_PG_HOST", "DOVRA_TEST_MYSQL_HOST", "DOVRA_TEST_MONGO_HOST", "DOVRA_TEST_REDIS_HOST"]) {
      if (!env[k]) throw new Error(`${k} is not set: export the test servers' settings first`);
    }
    psql(`DROP TABLE IF EXISTS ${TABLE}, ${TABLE}_copy; CREATE TABLE ${TABLE} (id bigint PRIMARY KEY, name text);
      INSERT INTO ${TABLE} VALUES (9007199254740993, 'big'), (2, '<img src=x onerror="window.__e2eXss = 1">');`);
    mysql(`CREATE DATABASE IF NOT EXISTS ${MYSQL_ALT}`);
    psql(`DROP VIEW IF EXISTS ${LEX}_v; DROP TABLE IF EXISTS ${LEX}; CREATE TABLE ${LEX} (id int PRIMARY KEY, name text);
      INSERT INTO ${LEX} VALUES (7001, 'x;--y'), (7002, 'x--y'); CREATE VIEW ${LEX}_v AS SELECT * FROM ${LEX};`);
    const home = env.DOVRA_TEST_MYSQL_DATABASE;
    mysql(`CREATE DATABASE IF NOT EXISTS ${MYSQL_OTHER};
      DROP TABLE IF EXISTS \`${home}\`.${LEX}, ${MYSQL_OTHER}.${LEX};
      CREATE TABLE \`${home}\`.${LEX} (id int PRIMARY KEY, name varchar(20));
      CREATE TABLE ${MYSQL_OTHER}.${LEX} (id int PRIMARY KEY, name varchar(20));
      INSERT INTO \`${home}\`.${LEX} VALUES (7001, 'x;--y'), (7002, 'x--y');
      INSERT INTO ${MYSQL_OTHER}.${LEX} VALUES (7001, 'other'), (7002, 'other too');
      CREATE TABLE ${IMPLICIT} (id int PRIMARY KEY) ENGINE=InnoDB;`);
    psql(`DROP DATABASE IF EXISTS ${PG_CASE_DB}`);
    psql(`CREATE DATABASE ${PG_CASE_DB}`);
    psql(`CREATE TABLE notes (id int PRIMARY KEY, "Text" text); INSERT INTO notes VALUES (1, 'one'), (41, 'forty-one');`, PG_CASE_DB);
    psql(`CREATE TABLE ages (id int PRIMARY KEY, "Age" int, "Last" text); INSERT INTO ages VALUES (1, 30, NULL), (2, 41, 'b');`, PG_CASE_DB);
    psql(`CREATE TABLE ${LANDED} (v text)`, PG_CASE_DB);
    psql(`CREATE TABLE "CfOrders" (id int PRIMARY KEY, "CreatedAt" timestamp); INSERT INTO "CfOrders" VALUES (1, '2024-05-06 07:08:09');`, PG_CASE_DB);
    psql(`DROP TABLE IF EXISTS ${LANDED}; CREATE TABLE ${LANDED} (v text)`);
    psql(`CREATE TABLE ${DEFERRED} (v int, CONSTRAINT ${DEFERRED}_u UNIQUE (v) DEFERRABLE INITIALLY DEFERRED)`);
    seedMongo();
    redisCli("DEL", "e2eq:str", "e2eq:n");

    dataDir = tempDir("dovra-e2e-query-");
    const lite = join(dataDir, "lite.db");
    writeFileSync(lite, "");
    const csv = join(dataDir, "people.csv");
    writeFileSync(csv, "name,age\nada,36\nalan,41\n");
    const records = [
      record("e2e-pg", "E2E PG", "postgresql", { host: env.DOVRA_TEST_PG_HOST, port: +env.DOVRA_TEST_PG_PORT, username: env.DOVRA_TEST_PG_USER, password: env.DOVRA_TEST_PG_PASSWORD, database: env.DOVRA_TEST_PG_DATABASE }),
      record("e2e-pg-case", "E2E PG Case", "postgresql", { host: env.DOVRA_TEST_PG_HOST, port: +env.DOVRA_TEST_PG_PORT, username: env.DOVRA_TEST_PG_USER, password: env.DOVRA_TEST_PG_PASSWORD, database: PG_CASE_DB }),
      record("e2e-my", "E2E MySQL", "mysql", { host: env.DOVRA_TEST_MYSQL_HOST, port: +env.DOVRA_TEST_MYSQL_PORT, username: env.DOVRA_TEST_MYSQL_USER, password: env.DOVRA_TEST_MYSQL_PASSWORD, database: env.DOVRA_TEST_MYSQL_DATABASE }),
      record("e2e-lite", "E2E Lite", "sqlite", { filename: lite }),
      record("e2e-csv", "E2E CSV", "csv", { filename: csv }),
      record("e2e-mongo", "E2E Mongo", "mongodb", { host: env.DOVRA_TEST_MONGO_HOST, port: +env.DOVRA_TEST_MONGO_PORT }),
      record("e2e-redis", "E2E Redis", "redis", { host: env.DOVRA_TEST_REDIS_HOST, port: +env.DOVRA_TEST_REDIS_PORT, username: env.DOVRA_TEST_REDIS_USER ?? "", password: env.DOVRA_TEST_REDIS_PASSWORD ?? "" }),
    ];
    const tab = (id, connectionId, database) => ({ id, title: id, type: "query", connectionId, database, query: "" });
    const session = {
      tabs: [
        tab("q-pg", "e2e-pg", env.DOVRA_TEST_PG_DATABASE),
        tab("q-my", "e2e-my", env.DOVRA_TEST_MYSQL_DATABASE),
        tab("q-lite", "e2e-lite", "main"),
        tab("q-csv", "e2e-csv", "csv"),
        tab("q-mongo", "e2e-mongo", MONGO_DB),
        tab("q-redis", "e2e-redis", "0"),
        tab("q-pg-case", "e2e-pg-case", PG_CASE_DB),
        tab("q-pg-same", "e2e-pg", PG_CASE_DB),
      ],
      activeTabId: "q-pg",
      activeConnectionIds: records.map((r) => r.id),
    };

    app = await startApp(dataDir);
    s = app.session;
    await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
    await s.run(
      `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
       localStorage.setItem("dovra-session", JSON.stringify(args[1]));`,
      [records, session],
    );
    await s.cmd("POST", "/refresh", {});
    const open = "return [...document.querySelectorAll('[data-testid=activity-rail] button[title^=\"E2E\"]')].map((b) => b.title)";
    await until(async () => (await s.execute(open)).length === 7, "every data source open", 30000).catch(async (e) => {
      throw new Error(`${e.message}: open are ${JSON.stringify(await s.execute(open))}`);
    });
  });

  after(async () => {
    await app?.stop();
    removeDir(dataDir);
    try {
      psql(`DROP TABLE IF EXISTS ${TABLE}, ${TABLE}_copy`);
      mysql(`DROP DATABASE IF EXISTS ${MYSQL_ALT}`);
      psql(`DROP VIEW IF EXISTS ${LEX}_v; DROP TABLE IF EXISTS ${LEX}, ${LANDED}, ${DEFERRED}`);
      psql(`DROP DATABASE IF EXISTS ${PG_CASE_DB} WITH (FORCE)`);
      mysql(`DROP DATABASE IF EXISTS ${MYSQL_OTHER}; DROP TABLE IF EXISTS \`${env.DOVRA_TEST_MYSQL_DATABASE}\`.${LEX}, ${IMPLICIT}`);
      redisCli("DEL", "e2eq:str", "e2eq:n");
    } catch {
      // the servers may be gone; nothing of ours is left that matters
    }
  });

  test("a SELECT typed and run with Ctrl+Enter on each SQL engine", async () => {
    const cases = [
      ["E2E PG", "q-pg", "SELECT 'pg' || 'ok' AS answer", "pgok"],
      ["E2E MySQL", "q-my", "SELECT CONCAT('my', 'ok') AS answer", "myok"],
      ["E2E Lite", "q-lite", "SELECT 'lite' || 'ok' AS answer", "liteok"],
      ["E2E CSV", "q-csv", "SELECT name FROM people WHERE age > 40", "alan"],
    ];
    for (const [name, tabId, text, want] of cases) {
      await show(s, name, tabId);
      await typeAndRun(s, text);
      await waitText(s, want, `${want} on ${name}`);
    }
  });

  test("a right-click in the editor opens its menu, and Select All selects the text", async () => {
    await show(s, "E2E Lite", "q-lite");
    await typeAndRun(s, "SELECT 'menu' AS m");
    await waitText(s, "menu");
    // A script's right-click: WebDriver's pointer actions leave its keyboard
    // without Shift for the typing that follows.
    await s.execute(`${TAB} const c = tab.querySelector('.cm-content'); const r = c.getBoundingClientRect();
      c.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + 10 }));`);
    const items = await waitFor(s, "const m = document.querySelector('[data-testid=editor-context-menu]'); return m && [...m.querySelectorAll('[role=menuitem]')].map((b) => b.textContent);", "the editor menu");
    assert.deepEqual(items, ["Cut", "Copy", "Paste", "Select All"]);
    await s.execute("[...document.querySelectorAll('[data-testid=editor-context-menu] [role=menuitem]')].find((b) => b.textContent === 'Select All').click()");
    assert.equal(await s.execute("return String(window.getSelection())"), "SELECT 'menu' AS m");
  });

  test("a full page shows the paging bar and the total; Next and Prev send their pages", async () => {
    await show(s, "E2E PG", "q-pg");
    const text = "SELECT g FROM generate_series(1, 2500) g";
    await typeAndRun(s, text);
    // Digit grouping follows the locale: compared without separators.
    const bare = (css) => `${TAB} const e = tab.querySelector('${css}'); return e ? e.textContent.replace(/[,.\\s\u00a0\u202f]/g, "") : "";`;
    await waitFor(s, `${TAB} const bar = tab.querySelector('[data-testid=paging-bar]'); return !!bar;`, "the paging bar");
    await until(async () => (await s.execute(bare("[data-testid=paging-range]"))).startsWith("Rows1–1000"), "the first page");
    await until(async () => (await s.execute(bare("[data-testid=results-grid]"))).includes("2500total"), "the total");
    const button = (label) => `${TAB} const b = [...tab.querySelectorAll('[data-testid=paging-bar] button')].find((x) => x.textContent === arguments[0]); if (b && !b.disabled) { b.click(); return true; } return false;`;
    await waitFor(s, button("Next →"), "Next", 10000, ["Next →"]);
    await until(async () => (await s.execute(bare("[data-testid=paging-range]"))).startsWith("Rows1001–2000"), "the second page");
    await waitFor(s, button("← Prev"), "Prev", 10000, ["← Prev"]);
    await until(async () => (await s.execute(bare("[data-testid=paging-range]"))).startsWith("Rows1–1000"), "the first page again");

    await s.execute("document.querySelector('[data-testid=logs-button]').click()");
    await waitFor(s, "return document.querySelectorAll('[data-testid=log-entry]').length > 0", "the log");
    const logs = await logTexts(s);
    // Newest first: Prev's page, its count, Next's page, its count, the first run.
    const pages = logs.filter((t) => t.includes("generate_series(1, 2500)") && !t.includes("COUNT(*)"));
    assert.ok(pages[0].includes(`${text} LIMIT 1000`) && !pages[0].includes("OFFSET"), pages[0]);
    assert.ok(pages[1].includes(`${text} LIMIT 1000 OFFSET 1000`), pages[1]);
    assert.ok(logs.some((t) => t.includes(`SELECT COUNT(*) AS __dovra_total__ FROM (${text} ) AS __dovra_count_sub__`)), "the count query");
    await s.execute("document.querySelector('[data-testid=log-close]').click()");
  });

  test("Cancel ends a long run with Query cancelled", async () => {
    await show(s, "E2E PG", "q-pg");
    await typeAndRun(s, "SELECT pg_sleep(30)");
    await clickIn(s, "cancel-query");
    await waitText(s, "Query cancelled", "the cancel message", 10000);
  });

  test("an INSERT inside a transaction is gone after Rollback", async () => {
    await show(s, "E2E PG", "q-pg");
    await clickIn(s, "txn-begin");
    await elementIn(s, "[data-testid=txn-rollback]");
    await typeAndRun(s, `INSERT INTO ${TABLE} VALUES (42, 'txn')`);
    await waitText(s, "rows_affected", "the INSERT's answer");
    await clickIn(s, "txn-rollback");
    await elementIn(s, "[data-testid=txn-begin]");
    assert.equal(psql(`SELECT count(*) FROM ${TABLE} WHERE id = 42`), "0");
  });

  test("an INSERT inside a transaction is stored by Commit", async () => {
    await show(s, "E2E PG", "q-pg");
    await clickIn(s, "txn-begin");
    await elementIn(s, "[data-testid=transaction-active]");
    await typeAndRun(s, `INSERT INTO ${TABLE} VALUES (44, 'committed')`);
    await waitText(s, "rows_affected", "the INSERT's answer");
    assert.equal(psql(`SELECT count(*) FROM ${TABLE} WHERE id = 44`), "0");
    await clickIn(s, "txn-commit");
    await elementIn(s, "[data-testid=txn-begin]");
    assert.equal(await s.execute(`${TAB} return !!tab.querySelector('[data-testid=transaction-active]')`), false);
    assert.equal(psql(`SELECT name FROM ${TABLE} WHERE id = 44`), "committed");
  });

  test("a BEGIN run outside a transaction is rolled back and said, and the next INSERT lands", async () => {
    await show(s, "E2E PG", "q-pg");
    await typeAndRun(s, "BEGIN");
    await waitFor(
      s,
      `${TAB} const n = tab.querySelector('[data-testid=query-notice]'); return !!n && n.textContent.includes('rolled back');`,
      "the notice of the rolled-back transaction",
    );
    await typeAndRun(s, `INSERT INTO ${TABLE} VALUES (45, 'own session')`);
    await waitFor(s, `${TAB} return !tab.querySelector('[data-testid=query-notice]') && tab.textContent.includes('rows_affected');`, "the INSERT's answer, without a notice");
    assert.equal(psql(`SELECT name FROM ${TABLE} WHERE id = 45`), "own session");
  });

  test("a COMMIT typed in a transaction ends it: the tab leaves it and the row is stored", async () => {
    await show(s, "E2E PG", "q-pg");
    await clickIn(s, "txn-begin");
    await elementIn(s, "[data-testid=transaction-active]");
    await typeAndRun(s, `INSERT INTO ${TABLE} VALUES (46, 'typed commit')`);
    await waitText(s, "rows_affected", "the INSERT's answer");
    await typeAndRun(s, "COMMIT");
    await elementIn(s, "[data-testid=txn-begin]");
    await elementIn(s, "[data-testid=query-notice]");
    assert.equal(psql(`SELECT name FROM ${TABLE} WHERE id = 46`), "typed commit");
  });

  test("a Commit the server refuses leaves the transaction, shows the server's reason and stores nothing", async () => {
    await show(s, "E2E PG", "q-pg");
    await clickIn(s, "txn-begin");
    await elementIn(s, "[data-testid=transaction-active]");
    await typeAndRun(s, `INSERT INTO ${DEFERRED} VALUES (1), (1)`);
    await waitText(s, "rows_affected", "the INSERT's answer");
    await clickIn(s, "txn-commit");
    await elementIn(s, "[data-testid=txn-begin]");
    assert.equal(await s.execute(`${TAB} return !!tab.querySelector('[data-testid=transaction-active]')`), false);
    const said = await s.execute(`${TAB} return tab.querySelector('[data-testid=transaction-error]')?.textContent ?? ""`);
    assert.match(said, new RegExp(`rolled back: duplicate key value violates unique constraint "${DEFERRED}_u"`));
    assert.equal(psql(`SELECT count(*) FROM ${DEFERRED}`), "0");
  });

  test("a MySQL CREATE TABLE that fails in a transaction says the work was committed, and the tab leaves it", async () => {
    await show(s, "E2E MySQL", "q-my");
    await clickIn(s, "txn-begin");
    await elementIn(s, "[data-testid=transaction-active]");
    await typeAndRun(s, `INSERT INTO ${IMPLICIT} VALUES (1)`);
    await waitText(s, "rows_affected", "the INSERT's answer");
    await typeAndRun(s, `CREATE TABLE ${IMPLICIT} (id int)`);
    await elementIn(s, "[data-testid=txn-begin]");
    assert.equal(await s.execute(`${TAB} return !!tab.querySelector('[data-testid=transaction-active]')`), false);
    await waitText(s, `the server committed the work so far before this statement, which then failed: Table '${IMPLICIT}' already exists`);
    assert.equal(mysql(`SELECT id FROM ${IMPLICIT}`), "1");
  });

  test("a numeric beyond 64 bits and a sum of bigints beyond 2^53 keep every digit", async () => {
    await show(s, "E2E PG", "q-pg");
    await typeAndRun(
      s,
      "SELECT 123456789012345678901234567890::numeric AS huge, sum(v) AS total FROM (VALUES (9007199254740993::int8), (9007199254740993::int8)) AS t(v)",
    );
    await waitText(s, "123456789012345678901234567890", "the numeric with every digit");
    await waitText(s, "18014398509481986", "the sum with every digit");
  });

  test("a big integer keeps every digit and markup from the database stays text", async () => {
    await show(s, "E2E PG", "q-pg");
    await typeAndRun(s, `SELECT id, name FROM ${TABLE} ORDER BY name`);
    await waitText(s, "9007199254740993", "the big id with every digit");
    await waitText(s, '<img src=x onerror="window.__e2eXss = 1">', "the markup as text");
    assert.equal(await s.execute(`${TAB} return tab.querySelectorAll('img').length`), 0);
    assert.equal(await s.execute("return window.__e2eXss === undefined"), true);
  });

  test("a literal that holds ';--' is sent whole and returns its own row", async () => {
    for (const [name, tabId] of [["E2E PG", "q-pg"], ["E2E MySQL", "q-my"]]) {
      await show(s, name, tabId);
      await typeAndRun(s, `SELECT id, name FROM ${LEX} WHERE name = 'x;--y'`);
      const grid = `${TAB} const g = tab && tab.querySelector('[data-testid=results-grid]'); return g ? g.textContent : "";`;
      await until(async () => (await s.execute(grid)).includes("7001"), `the row on ${name}`);
      assert.ok(!(await s.execute(grid)).includes("7002"), `only its row on ${name}`);
    }
  });

  test("reads that take no row id run as typed inside a PostgreSQL transaction, and its Commit lands", async () => {
    await show(s, "E2E PG", "q-pg");
    await clickIn(s, "txn-begin");
    await elementIn(s, "[data-testid=transaction-active]");
    await typeAndRun(s, `UPDATE ${LEX} SET name = 'in txn' WHERE id = 7002`);
    await waitText(s, "rows_affected", "the UPDATE's answer");
    await typeAndRun(s, `SELECT count(*) AS e2e_rows FROM ${LEX}`);
    await waitText(s, "e2e_rows", "the count");
    await typeAndRun(s, `SELECT name AS e2e_seen FROM ${LEX}_v WHERE id = 7002`);
    await waitText(s, "in txn", "the view's row, changed inside the transaction");
    await typeAndRun(s, `SELECT name AS e2e_plain FROM ${LEX} WHERE id = 7002`);
    await waitText(s, "e2e_plain", "a plain read of the table");
    assert.equal(await s.execute(`${TAB} return !!tab.querySelector('[data-testid=results-error], [data-testid=transaction-error]')`), false);
    await clickIn(s, "txn-commit");
    await elementIn(s, "[data-testid=txn-begin]");
    assert.equal(await s.execute(`${TAB} return !!tab.querySelector('[data-testid=transaction-error]')`), false);
    assert.equal(psql(`SELECT name FROM ${LEX} WHERE id = 7002`), "in txn");

    // Outside a transaction a view gets no row id, so no failed try of a
    // text the user did not write enters the log.
    await typeAndRun(s, `SELECT id AS e2e_view_id FROM ${LEX}_v`);
    await waitText(s, "e2e_view_id", "the view's rows");
    await s.execute("document.querySelector('[data-testid=logs-button]').click()");
    await waitFor(s, "return document.querySelectorAll('[data-testid=log-entry]').length > 0", "the log");
    const logs = await logTexts(s);
    await s.execute("document.querySelector('[data-testid=log-close]').click()");
    assert.ok(logs.some((t) => t.includes("e2e_view_id")), "the run is logged");
    assert.deepEqual(logs.filter((t) => t.includes(`${LEX}_v`) && t.includes("ctid")), []);
  });

  test("a MySQL read of another database's table is read-only, never saved into the tab's own", async () => {
    await show(s, "E2E MySQL", "q-my");
    const editable = `${TAB} return !!tab.querySelector('[data-testid=results-grid][data-editable]');`;
    // The tab's own table is editable: the rule below is about the name alone.
    await typeAndRun(s, `SELECT id, name FROM ${LEX} ORDER BY id`);
    await waitText(s, "x;--y", "the tab's own rows");
    await waitFor(s, editable, "the own table editable");
    await typeAndRun(s, `SELECT id, name FROM ${MYSQL_OTHER}.${LEX} ORDER BY id`);
    await waitText(s, "other too", "the other database's rows");
    // A grid that is not editable opens no cell editor: nothing can be saved.
    assert.equal(await s.execute(editable), false);
    const home = env.DOVRA_TEST_MYSQL_DATABASE;
    assert.equal(mysql(`SELECT GROUP_CONCAT(name ORDER BY id) FROM \`${home}\`.${LEX}`), "x;--y,x--y");
    assert.equal(mysql(`SELECT GROUP_CONCAT(name ORDER BY id) FROM ${MYSQL_OTHER}.${LEX}`), "other,other too");
  });

  test("PostgreSQL: beside a loaded column named Text, a cast to text runs and the column is still reached", async () => {
    await show(s, "E2E PG Case", "q-pg-case");
    const outcome = `${TAB} const g = tab.querySelector('[data-testid=results-grid]'); const e = tab.querySelector('[data-testid=results-error]');
      return e ? "error: " + e.textContent : g && g.textContent.includes(arguments[0]) ? "ok" : null;`;
    // The lower-case text reaches the column only once the tab's schema (and
    // with it the column's name) is loaded: until then the run fails.
    let fixed = null;
    for (let i = 0; i < 20 && fixed !== "ok"; i++) {
      await typeAndRun(s, `SELECT text AS e2e_fixed_${i} FROM notes WHERE id = 41`);
      fixed = await waitFor(s, outcome, "the answer", 15000, ["forty-one"]);
    }
    assert.equal(fixed, "ok");
    await typeAndRun(s, "SELECT (id + 1)::text AS e2e_cast FROM notes ORDER BY id");
    assert.equal(await waitFor(s, outcome, "the cast's rows", 15000, ["42"]), "ok");
    // The row ids the page reads with ::text arrive: a plain read is edited by them.
    await typeAndRun(s, "SELECT * FROM notes ORDER BY id");
    await waitFor(s, `${TAB} return !!tab.querySelector('[data-testid=results-grid][data-editable]');`, "the rows editable");
  });

  test("a full page of nextval is not run again to count it: the sequence stops at the rows shown", async () => {
    const seq = `e2e_query_seq_${process.pid}`;
    psql(`DROP SEQUENCE IF EXISTS ${seq}; CREATE SEQUENCE ${seq}`);
    try {
      await show(s, "E2E PG", "q-pg");
      await typeAndRun(s, `SELECT nextval('${seq}') AS e2e_next FROM generate_series(1, 1500)`);
      // The page of 1000 rows shows at once; a count, were one run, would say
      // "counting total…" until it ends.
      const shown = await waitFor(s, `${TAB} const t = tab.textContent; return t.includes("e2e_next") && t.includes("1000 rows") && !t.includes("counting total") ? t : null;`, "the first page");
      assert.ok(!/total/.test(shown), `no total is shown: ${shown.slice(0, 300)}`);
      assert.equal(psql(`SELECT last_value FROM ${seq}`), "1000");
    } finally {
      psql(`DROP SEQUENCE IF EXISTS ${seq}`);
    }
  });

  test("a full page of a function given a column definition list is not run again to count it: its sequence holds one run's values", async () => {
    const seq = `e2e_query_drawn_${process.pid}`;
    const fn = `e2e_query_draw_${process.pid}`;
    // PL/pgSQL returns the whole set at once: one run draws all 1500 values.
    psql(`DROP SEQUENCE IF EXISTS ${seq}; CREATE SEQUENCE ${seq};
      CREATE OR REPLACE FUNCTION ${fn}() RETURNS SETOF record LANGUAGE plpgsql AS $$
      BEGIN RETURN QUERY SELECT nextval('${seq}')::int, g FROM generate_series(1, 1500) g; END $$;`);
    try {
      await show(s, "E2E PG", "q-pg");
      await typeAndRun(s, `SELECT v AS e2e_drawn, g FROM ${fn}() AS (v int, g int)`);
      const shown = await waitFor(s, `${TAB} const t = tab.textContent; return t.includes("e2e_drawn") && t.includes("1000 rows") && !t.includes("counting total") ? t : null;`, "the first page");
      assert.ok(!/total/.test(shown), `no total is shown: ${shown.slice(0, 300)}`);
      assert.equal(psql(`SELECT last_value FROM ${seq}`), "1500");
    } finally {
      psql(`DROP FUNCTION IF EXISTS ${fn}(); DROP SEQUENCE IF EXISTS ${seq}`);
    }
  });

  test("PostgreSQL: beside loaded columns named Age and Last, age(…) and NULLS LAST run as typed", async () => {
    await show(s, "E2E PG Case", "q-pg-case");
    await runWhenLoaded(s, (label) => `SELECT age AS ${label} FROM ages WHERE id = 2`, "41");
    await typeAndRun(s, "SELECT id, age(timestamp '2024-03-01', timestamp '2023-01-01') AS e2e_span, last FROM ages ORDER BY last NULLS LAST, id");
    const answer = await waitFor(s, ANSWER, "the answer", 15000, ["e2e_span"]);
    assert.ok(!answer.startsWith("error"), answer);
    // Ordered by Last with its NULL last: row 2 ('b') before row 1.
    const rows = await s.execute(`${TAB} return [...tab.querySelectorAll('[data-testid=results-grid] [data-testid=grid-row]')]
      .sort((a, b) => a.dataset.rowIndex - b.dataset.rowIndex)
      .map((r) => [...r.querySelectorAll('[data-testid=grid-cell]')].map((c) => c.textContent));`);
    assert.deepEqual(rows.map((r) => r.slice(0, 2)), [["2", "1 year 2 mons"], ["1", "1 year 2 mons"]], JSON.stringify(rows));
  });

  test("PostgreSQL: beside a loaded table CfOrders with a column CreatedAt, EXTRACT(… FROM alias.column) runs", async () => {
    await show(s, "E2E PG Case", "q-pg-case");
    await runWhenLoaded(s, (label) => `SELECT createdat AS ${label} FROM cforders`, "2024");
    await typeAndRun(s, "SELECT extract(year from o.createdat) AS e2e_year FROM cforders o");
    const answer = await waitFor(s, ANSWER, "the answer", 15000, ["e2e_year"]);
    assert.ok(!answer.startsWith("error") && answer.includes("2024"), answer);
  });

  test("a MySQL USE switches the tab's database", async () => {
    await show(s, "E2E MySQL", "q-my");
    await typeAndRun(s, `USE ${MYSQL_ALT}`);
    await waitFor(s, `${TAB} return tab.querySelector('[data-testid=database-chooser]').value === arguments[0];`, "the switched database", 10000, [MYSQL_ALT]);
    const stored = JSON.parse(await s.execute("return localStorage.getItem('dovra-session')"));
    assert.equal(stored.tabs.find((t) => t.id === "q-my").database, MYSQL_ALT);
  });

  test("a blank MongoDB editor runs the template of the first collection", async () => {
    await show(s, "E2E Mongo", "q-mongo");
    await waitFor(s, `${TAB} return [...tab.querySelectorAll('[data-testid=collection-chooser] option')].some((o) => o.value === 'people');`, "the collection list");
    await clickIn(s, "run-query");
    await waitText(s, "alan", "the documents");
    await waitText(s, "ada");
    const stored = JSON.parse(await s.execute("return localStorage.getItem('dovra-session')"));
    assert.equal(stored.tabs.find((t) => t.id === "q-mongo").query ?? "", "");
  });

  test("a Redis batch shows the failing line's error and the others' results", async () => {
    await show(s, "E2E Redis", "q-redis");
    await typeAndRun(s, "SET e2eq:str hello");
    await waitText(s, "OK");
    // One line per run keeps the editor free of typed line breaks; the batch
    // itself is set through the tab's own text.
    const id = await elementIn(s, ".cm-content");
    await s.cmd("POST", `/element/${id}/value`, { text: `${CTRL}a${RELEASE}\uE017` });
    for (const [i, line] of ["INCR e2eq:n", "HSET e2eq:str f v", "GET e2eq:str"].entries()) {
      if (i > 0) await s.cmd("POST", `/element/${id}/value`, { text: ENTER });
      await s.cmd("POST", `/element/${id}/value`, { text: line });
    }
    await s.cmd("POST", `/element/${id}/value`, { text: `${CTRL}${ENTER}${RELEASE}` });
    await waitText(s, "ERROR: ", "the failing line");
    const text = await tabText(s);
    assert.match(text, /WRONGTYPE/);
    assert.ok(text.includes("hello"), "the line after the failure ran");
    assert.equal(redisCli("GET", "e2eq:n"), "1");
  });

  test("a SELECT INTO of a loaded table makes a table of the selected columns only", async () => {
    await show(s, "E2E PG", "q-pg");
    await typeAndRun(s, `SELECT * INTO ${TABLE}_copy FROM ${TABLE}`);
    const made = `SELECT count(*) FROM information_schema.tables WHERE table_name = '${TABLE}_copy'`;
    await until(() => psql(made) === "1", "the new table", 15000);
    const columns = `SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name = '${TABLE}_copy'`;
    assert.equal(psql(columns), "id,name");
    assert.equal(psql(`SELECT count(*) FROM ${TABLE}_copy`), psql(`SELECT count(*) FROM ${TABLE}`));
  });

  test("two tabs of one PostgreSQL record on two databases run and commit each in its own", async () => {
    for (const [tabId, tag] of [["q-pg", "home"], ["q-pg-same", "other"]]) {
      await show(s, "E2E PG", tabId);
      await typeAndRun(s, `INSERT INTO ${LANDED} VALUES ('${tag} run') RETURNING v`);
      await waitText(s, `${tag} run`, `the run in ${tabId}`);
      await clickIn(s, "txn-begin");
      await elementIn(s, "[data-testid=txn-commit]");
      await typeAndRun(s, `INSERT INTO ${LANDED} VALUES ('${tag} tx') RETURNING v`);
      await waitText(s, `${tag} tx`, `the transaction's INSERT in ${tabId}`);
      await clickIn(s, "txn-commit");
      await elementIn(s, "[data-testid=txn-begin]");
    }
    const landed = `SELECT string_agg(v, ',' ORDER BY v) FROM ${LANDED}`;
    assert.equal(psql(landed), "home run,home tx");
    assert.equal(psql(landed, PG_CASE_DB), "other run,other tx");
  });

  // Closes the MySQL tab.
  test("closing a tab while its query runs stops the query on the server", async () => {
    await show(s, "E2E MySQL", "q-my");
    await typeAndRun(s, "SELECT SLEEP(300) AS e2e_closed_tab");
    const running = "SELECT count(*) FROM information_schema.processlist WHERE info LIKE 'SELECT SLEEP(300) AS e2e_closed_tab%'";
    await until(() => mysql(running) === "1", "the query running on the server", 15000);
    await elementIn(s, "[data-testid=cancel-query]");
    await s.execute("document.querySelector('[data-tab-id=\"q-my\"] button').click();");
    await until(() => mysql(running) === "0", "the query stopped", 15000);
  });

  // Last: it closes the PostgreSQL tab.
  test("closing a tab with an open transaction rolls it back", async () => {
    await show(s, "E2E PG", "q-pg");
    await clickIn(s, "txn-begin");
    await elementIn(s, "[data-testid=txn-rollback]");
    await typeAndRun(s, `INSERT INTO ${TABLE} VALUES (43, 'left open')`);
    await waitText(s, "rows_affected", "the INSERT's answer");
    const open = `SELECT count(*) FROM pg_stat_activity WHERE state LIKE 'idle in transaction%' AND query LIKE 'INSERT INTO ${TABLE} VALUES (43,%'`;
    assert.equal(psql(open), "1");
    await s.execute("document.querySelector('[data-tab-id=\"q-pg\"] button').click();");
    await until(() => psql(open) === "0", "the transaction rolled back", 15000);
    assert.equal(psql(`SELECT count(*) FROM ${TABLE} WHERE id = 43`), "0");
  });
});
