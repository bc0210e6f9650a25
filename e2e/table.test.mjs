// End-to-end tests of table tabs in the real window against the real
// servers: paging, sort, infinite scroll, filters and the column chooser on
// PostgreSQL; new rows, edits, previews, commits and deletions on PostgreSQL,
// MySQL and SQLite; a MongoDB card edit and a Redis key group edit; and the
// four exports written through the save dialog and read back; an SQL export
// of binary and JSON columns loaded back with the mysql client and sqlite3;
// and a table opened from the structure tree.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { mongo as mongoIn, mysql, psql, redisCli as redis, removeDir, startApp, tempDir, waitForFile, waitUntil } from "./harness.mjs";

// The workbook is read back with the page's own xlsx package.
const require = createRequire(new URL("../ui/package.json", import.meta.url));
const env = process.env;
const mongo = (code) => mongoIn("e2e_tbl_db", code);

const base = { host: "", port: 0, username: "", password: "", database: "", filename: null, ssh_tunnel: null };
const records = (sqliteFile) => [
  { ...base, id: "e2e-pg", name: "E2E PG", db_type: "postgresql", host: env.DOVRA_TEST_PG_HOST, port: Number(env.DOVRA_TEST_PG_PORT), username: env.DOVRA_TEST_PG_USER, password: env.DOVRA_TEST_PG_PASSWORD, database: env.DOVRA_TEST_PG_DATABASE },
  { ...base, id: "e2e-my", name: "E2E MySQL", db_type: "mysql", host: env.DOVRA_TEST_MYSQL_HOST, port: Number(env.DOVRA_TEST_MYSQL_PORT), username: env.DOVRA_TEST_MYSQL_USER, password: env.DOVRA_TEST_MYSQL_PASSWORD, database: env.DOVRA_TEST_MYSQL_DATABASE },
  { ...base, id: "e2e-lite", name: "E2E Lite", db_type: "sqlite", filename: sqliteFile },
  { ...base, id: "e2e-mongo", name: "E2E Mongo", db_type: "mongodb", host: env.DOVRA_TEST_MONGO_HOST, port: Number(env.DOVRA_TEST_MONGO_PORT) },
  { ...base, id: "e2e-redis", name: "E2E Redis", db_type: "redis", host: env.DOVRA_TEST_REDIS_HOST, port: Number(env.DOVRA_TEST_REDIS_PORT), username: env.DOVRA_TEST_REDIS_USER, password: env.DOVRA_TEST_REDIS_PASSWORD, database: "0" },
];
const tab = (connectionId, database, table) => ({ id: `${connectionId}:${database}:${table}`, title: table, type: "table", connectionId, database, table });
const PG = env.DOVRA_TEST_PG_DATABASE;
const MY = env.DOVRA_TEST_MYSQL_DATABASE;
const tabs = [
  tab("e2e-pg", PG, "e2e_tbl_big"),
  tab("e2e-pg", PG, "e2e_tbl_inf"),
  tab("e2e-pg", PG, "e2e_tbl_edit"),
  tab("e2e-my", MY, "e2e_tbl_my"),
  tab("e2e-lite", "main", "items"),
  tab("e2e-mongo", "e2e_tbl_db", "people"),
  tab("e2e-redis", "0", "e2e_tbl"),
  tab("e2e-pg", PG, "e2e_tbl_wide"),
  tab("e2e-my", MY, "e2e_tbl_bin"),
  tab("e2e-lite", "main", "bins"),
];

// Helpers that run in the page, on the table view of the visible layer.
const PAGE = `
  const view = () => [...document.querySelectorAll('[data-testid=table-view]')].find((v) => v.offsetParent !== null);
  const q = (css) => view()?.querySelector(css);
  const qa = (css) => [...(view()?.querySelectorAll(css) ?? [])];
  const text = (css) => q(css)?.textContent ?? null;
  const fire = (el, type, init = {}) => el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init }));
  const cell = (index, col) => q('[data-row-index="' + index + '"] [data-testid=table-cell][data-col="' + col + '"]');
  // Drawn rows in the order they are shown, which is not their order in the
  // DOM once the grid has scrolled.
  const shownRows = () => qa('[data-testid=table-row]').sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
  const firstCells = (col) => shownRows().map((r) => r.querySelector('[data-col="' + col + '"]')?.textContent);
  const type = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const key = (el, k) => el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  const edit = (index, col, value) => {
    fire(cell(index, col), "dblclick");
    const input = q('[data-testid=cell-editor]');
    type(input, value);
    key(input, "Enter");
  };
`;

describe("table tabs", () => {
  let dataDir;
  let app;
  let s;
  const inPage = (body, ...args) => s.run(PAGE + body, args);

  const until = (body, what, ms = 15000, ...args) =>
    waitUntil(() => inPage(body, ...args), what, ms, 80, () => inPage("return (view()?.innerText ?? document.body.innerText).slice(0, 600)"));
  // Resolves once the page has drawn twice, so whatever a change set going
  // has shown.
  const drawn = () => inPage("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");

  // The rail button selects the data source; a press and release on the tab
  // in the strip selects the tab.
  async function openTab(t) {
    await inPage(
      `document.querySelector('[data-testid=activity-rail] button[title="' + args[0] + '"]').click();`,
      records("").find((r) => r.id === t.connectionId).name,
    );
    await until(
      `const el = document.querySelector('[data-tab-id="' + args[0] + '"]');
       if (el) { fire(el, "mousedown"); fire(document, "mouseup"); }
       return !!el;`,
      "the tab",
      10000,
      t.id,
    );
    await until(
      `return text('[data-testid=table-toolbar]')?.startsWith(args[0]) && !q('[data-testid=refresh]').disabled`,
      `the view of ${t.table}`,
      15000,
      `${t.database}.${t.table}`,
    );
  }

  before(async () => {
    dataDir = tempDir("dovra-e2e-table-");
    const wide = Array.from({ length: 29 }, (_, i) => `c${i + 1}`);
    psql(`DROP TABLE IF EXISTS e2e_tbl_big, e2e_tbl_inf, e2e_tbl_edit, e2e_tbl_tree, e2e_tbl_wide;
      CREATE TABLE e2e_tbl_wide (id int PRIMARY KEY, ${wide.map((c) => `${c} text`).join(", ")});
      INSERT INTO e2e_tbl_wide SELECT r, ${wide.map((c) => `'r' || r || '${c}'`).join(", ")} FROM generate_series(1, 2) r;
      CREATE TABLE e2e_tbl_tree (id int PRIMARY KEY, label text);
      INSERT INTO e2e_tbl_tree VALUES (1, 'one'), (2, 'two');
      CREATE TABLE e2e_tbl_big (id int PRIMARY KEY, name text, flag boolean);
      INSERT INTO e2e_tbl_big SELECT i, 'n' || lpad(i::text, 4, '0'), i % 2 = 0 FROM generate_series(1, 1234) i;
      CREATE TABLE e2e_tbl_inf (id int PRIMARY KEY, name text);
      INSERT INTO e2e_tbl_inf SELECT i, 'r' || i FROM generate_series(1, 230) i;
      CREATE TABLE e2e_tbl_edit (id serial PRIMARY KEY, name text, qty int, meta jsonb, big bigint);
      INSERT INTO e2e_tbl_edit (name, qty, meta, big) VALUES
        ('alpha', 1, '{"k": [1, "x"]}', 9007199254740993), ('say "hi", ok', 2, NULL, -5), ('gamma', 3, '[]', 0);`);
    mysql(`DROP TABLE IF EXISTS e2e_tbl_my; CREATE TABLE e2e_tbl_my (id bigint PRIMARY KEY, name varchar(50));
      INSERT INTO e2e_tbl_my VALUES (1, 'one'), (2, 'two'), (9007199254740993, 'big');`);
    mysql(`DROP TABLE IF EXISTS e2e_tbl_bin, e2e_tbl_bin_copy;
      CREATE TABLE e2e_tbl_bin (id int PRIMARY KEY, b blob, vb varbinary(8), j json, t varchar(20));
      INSERT INTO e2e_tbl_bin VALUES (1, X'00FF41', X'', '"str"', '0x00FF41'), (2, NULL, X'7F', '{"a":[1,"x\\\\\\\\y"]}', 'it''s'),
        (3, X'', NULL, '5', NULL), (4, X'5C27', X'00', 'true', 'a\\\\b');
      CREATE TABLE e2e_tbl_bin_copy LIKE e2e_tbl_bin;`);
    const sqliteFile = join(dataDir, "lite.db");
    execFileSync("sqlite3", [sqliteFile, "CREATE TABLE items (id integer PRIMARY KEY, name text); INSERT INTO items VALUES (1, 'apple'), (2, 'pear');"]);
    execFileSync("sqlite3", [
      sqliteFile,
      `CREATE TABLE bins (id integer PRIMARY KEY, b BLOB, j TEXT);
       INSERT INTO bins VALUES (1, X'00FF41', 'x'), (2, X'', NULL), (3, NULL, '0x00FF41'), (4, X'27', 'it''s');
       CREATE TABLE bins_copy (id integer PRIMARY KEY, b BLOB, j TEXT);`,
    ]);
    mongo(`db.people.drop()\ndb.people.insert_many([{"_id": 1, "name": "Ann", "zip": "02139", "age": 30}, {"_id": 2, "name": "Bob", "zip": "10001", "age": 40}])`);
    redis("DEL", "e2e_tbl:a", "e2e_tbl:b");
    redis("SET", "e2e_tbl:a", "hello");
    redis("SET", "e2e_tbl:b", "other");

    app = await startApp(dataDir);
    s = app.session;
    await until("return !!document.querySelector('[data-testid=shell]')", "the shell");
    await inPage(
      `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
       localStorage.setItem("dovra-session", JSON.stringify(args[1]));`,
      records(sqliteFile),
      { tabs, activeTabId: tabs[0].id, activeConnectionIds: records("").map((r) => r.id) },
    );
    await s.cmd("POST", "/refresh", {});
    await until("return document.querySelectorAll('[data-testid=table-view]').length === args[0]", "the restored table tabs", 20000, tabs.length);
  });

  after(async () => {
    await app?.stop();
    removeDir(dataDir);
    try {
      psql("DROP TABLE IF EXISTS e2e_tbl_big, e2e_tbl_inf, e2e_tbl_edit, e2e_tbl_tree, e2e_tbl_wide");
      mysql("DROP TABLE IF EXISTS e2e_tbl_my, e2e_tbl_bin, e2e_tbl_bin_copy");
      redis("DEL", "e2e_tbl:a", "e2e_tbl:b");
      mongo("db.people.drop()");
    } catch {
      // the servers are shared; a failed clean-up must not hide the result
    }
  });

  test("1,234 rows page by 100, sort twice from page 1, filter and hide columns", async () => {
    await openTab(tabs[0]);
    assert.equal(await until("return text('[data-testid=footer-text]') === 'Page 1 of 13 · 1,234 rows' && text('[data-testid=footer-text]')", "page 1"), "Page 1 of 13 · 1,234 rows");
    assert.equal(await inPage("return q('[data-testid=prev-page]').disabled"), true);
    await inPage("q('[data-testid=next-page]').click()");
    await until("return text('[data-testid=footer-text]') === 'Page 2 of 13 · 1,234 rows' && firstCells('id')[0] === '101'", "page 2");

    const sortBy = "fire(q('[data-testid=table-header-cell][data-col=name]'), 'click')";
    await inPage(sortBy);
    await until("return text('[data-testid=footer-text]').startsWith('Page 1 of') && firstCells('name')[0] === 'n0001'", "ascending");
    await inPage(sortBy);
    await until("return firstCells('name')[0] === 'n1234' && text('[data-testid=footer-text]').startsWith('Page 1 of')", "descending");

    await inPage("q('[data-testid=toggle-filter-row]').click()");
    await inPage("type(q('[data-testid=filter-input][data-col=name]'), 'N123')");
    assert.deepEqual(await until("const c = firstCells('name'); return c.length === 5 && c", "the filter"), ["n1234", "n1233", "n1232", "n1231", "n1230"]);
    await inPage("type(q('[data-testid=filter-input][data-col=name]'), 'zzz')");
    assert.equal(await until("return text('[data-testid=table-empty]')", "no match"), "No rows match the filter");
    await inPage("type(q('[data-testid=filter-input][data-col=name]'), '')");

    await inPage("q('[data-testid=choose-columns]').click()");
    for (const c of ["id", "name", "flag"]) await inPage(`q('[data-testid=column-line][data-col="${c}"] input').click()`);
    assert.equal(await inPage("return text('[data-testid=column-count]')"), "Columns 1/3");
    assert.deepEqual(await inPage("return qa('[data-testid=table-header-cell]').map((h) => h.dataset.col)"), ["flag"]);
    await inPage("[...q('[data-testid=column-chooser]').querySelectorAll('button')].find((b) => b.textContent === 'Show all').click()");
    assert.equal(await inPage("return qa('[data-testid=table-header-cell]').length"), 3);
  });

  test("infinite scroll over 230 rows loads two more pages and stops", async () => {
    await openTab(tabs[1]);
    await inPage("q('[data-testid=infinite-scroll]').click()");
    await until("return text('[data-testid=footer-text]') === '100 / 230 rows loaded'", "the switch");
    const scroll = "const el = q('[data-testid=table-scroll]'); el.scrollTop = el.scrollHeight; return text('[data-testid=footer-text]')";
    await until(`${scroll} === '230 / 230 rows loaded'`, "every row");
    await inPage(scroll);
    // A further page would start loading from the scroll's drawn range.
    await drawn();
    assert.equal(await inPage("return !q('[data-testid=loading-more]') && text('[data-testid=footer-text]')"), "230 / 230 rows loaded");
    assert.equal(await inPage("return firstCells('id').at(-1)"), "230");
  });

  test("a table wider than the view keeps every drawn cell under its own header, scrolled to either end", async () => {
    await openTab(tabs[7]);
    await until("return firstCells('c1')[0] === 'r1c1'", "the wide table");
    const at = (left) =>
      inPage(
        `q('[data-testid=table-scroll]').scrollLeft = args[0];
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         const head = (col) => q('[data-testid=table-header-cell][data-col="' + col + '"]').getBoundingClientRect();
         const cells = [...shownRows()[0].querySelectorAll('[data-testid=table-cell]')];
         const astray = cells.filter((c) => {
           const r = c.getBoundingClientRect();
           return r.left !== head(c.dataset.col).left || r.width !== head(c.dataset.col).width;
         });
         return { first: cells[0].dataset.col, last: cells.at(-1).textContent, astray: astray.map((c) => c.dataset.col) };`,
        left,
      );
    // At the right end the first drawn column lies far from the left edge.
    const right = await at(100000);
    assert.deepEqual(right.astray, []);
    assert.equal(right.last, "r1c29");
    assert.ok(Number(right.first.slice(1)) > 5, `first drawn column ${right.first}`);
    const left = await at(0);
    assert.deepEqual(left.astray, []);
    assert.equal(left.first, "id");
  });

  test("a new row is committed, a row deleted, and the four exports read back", async () => {
    const t = tabs[2];
    await openTab(t);
    await until("return qa('[data-testid=table-row]').length === 3", "three rows");
    // JSON cells and big integers are shown whole.
    assert.equal(await inPage("return cell(0, 'big').textContent"), "9007199254740993");

    await inPage("q('[data-testid=add-row]').click()");
    await until("return !!q('[data-testid=cell-editor]')", "the editor on the new row");
    await inPage("key(q('[data-testid=cell-editor]'), 'Escape')");
    await inPage("edit(3, 'name', 'added row'); edit(3, 'qty', '7')");
    assert.equal(await until("return text('[data-testid=change-count]')", "the change count"), "1 new row");
    await inPage("q('[data-testid=commit]').click()");
    await until("return !q('[data-testid=change-count]') && qa('[data-testid=table-row]').length === 4", "the reload");
    assert.equal(psql("SELECT name || ':' || qty FROM e2e_tbl_edit WHERE name = 'added row'"), "added row:7");

    // Delete the second row.
    await inPage("fire(q('[data-row-index=\"1\"] [data-testid=row-number]'), 'mousedown'); fire(window, 'mouseup')");
    await until("return !!q('[data-testid=delete-rows]')", "the delete button");
    await inPage("q('[data-testid=delete-rows]').click()");
    await until("return !!document.querySelector('[data-testid=confirm-delete]')", "the confirmation");
    await inPage("document.querySelector('[data-testid=confirm-delete]').click()");
    await until("return qa('[data-testid=table-row]').length === 3 && !document.querySelector('[data-testid=delete-dialog]')", "the deletion");
    assert.equal(psql(`SELECT count(*) FROM e2e_tbl_edit WHERE name = 'say "hi", ok'`), "0");

    // A cell range copied from the row menu: two rows, two columns, no header.
    await inPage(`fire(cell(0, 'id'), 'mousedown'); fire(cell(1, 'name'), 'mouseover'); fire(window, 'mouseup');
      q('[data-row-index="0"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 300 }));`);
    const menu = await until("return document.querySelector('[data-testid=table-row-menu]')?.textContent", "the row menu");
    assert.match(menu, /All 3 rows \(this page\)/);
    assert.match(menu, /Export all as SQL Insert/);
    // A real click: the page may write the clipboard only from a user's action.
    const copy = await s.cmd("POST", "/element", { using: "xpath", value: "//div[@data-testid='table-row-menu']//button[normalize-space(.)='Copy']" });
    await s.cmd("POST", `/element/${Object.values(copy)[0]}/click`, {});
    assert.equal(
      await until("const t = await window.__dovraIpc.readText(); return t.startsWith('1\\t') && t", "the copied range"),
      "1\talpha\n3\tgamma",
    );

    const file = (ext) => join(dataDir, `out.${ext}`);
    for (const [format, ext] of [["csv", "csv"], ["json", "json"], ["sql", "sql"], ["xlsx", "xlsx"]]) {
      await inPage("await window.__dovraIpc.invoke('plugin:automation|answer_dialog', { path: args[0] }); q('[data-testid=export-' + args[1] + ']').click();", file(ext), format);
      await waitForFile(file(ext), `the ${ext} file`);
    }
    const dialog = await inPage("return await window.__dovraIpc.invoke('plugin:automation|last_dialog')");
    assert.deepEqual(dialog.args.filters, [{ name: "Excel Workbook", extensions: ["xlsx"] }]);
    assert.match(dialog.args.defaultPath, new RegExp(`^e2e_tbl_edit_${new Date().toISOString().slice(0, 10)}\\.xlsx$`));

    const csv = readFileSync(file("csv"), "utf8").split("\n");
    assert.equal(csv[0], "id,name,qty,meta,big");
    assert.equal(csv[1], '1,alpha,1,"{""k"":[1,""x""]}",9007199254740993');
    assert.equal(csv.length, 4);
    const json = readFileSync(file("json"), "utf8");
    assert.match(json, /"big": 9007199254740993/);
    assert.equal(JSON.parse(json)[2].name, "added row");
    const sql = readFileSync(file("sql"), "utf8").split("\n");
    assert.equal(sql[0], `INSERT INTO "e2e_tbl_edit" ("id", "name", "qty", "meta", "big") VALUES (1, 'alpha', 1, '{"k":[1,"x"]}', 9007199254740993);`);
    const XLSX = require("xlsx");
    const wb = XLSX.read(readFileSync(file("xlsx")), { type: "buffer" });
    assert.deepEqual(wb.SheetNames, ["e2e_tbl_edit"]);
    const aoa = XLSX.utils.sheet_to_json(wb.Sheets.e2e_tbl_edit, { header: 1, defval: null });
    assert.deepEqual(aoa[0], ["id", "name", "qty", "meta", "big"]);
    // Beyond a double's exact range the integer is a text cell with every digit.
    assert.deepEqual(aoa[1], [1, "alpha", 1, '{"k":[1,"x"]}', "9007199254740993"]);
    assert.equal(aoa.length, 4);
  });

  test("an SQL export of binary and JSON columns loads back into a copy as the same values of the same types", async () => {
    const exportSql = async (t, rows) => {
      await openTab(t);
      await until("return qa('[data-testid=table-row]').length === args[0]", "the rows", 15000, rows);
      const path = join(dataDir, `${t.table}.sql`);
      await inPage("await window.__dovraIpc.invoke('plugin:automation|answer_dialog', { path: args[0] }); q('[data-testid=export-sql]').click();", path);
      await waitForFile(path, "the SQL file");
      return readFileSync(path, "utf8");
    };

    const my = await exportSql(tabs[8], 4);
    mysql(my.split(`\`${MY}\`.\`e2e_tbl_bin\``).join(`\`${MY}\`.\`e2e_tbl_bin_copy\``));
    const myRows = (table) => mysql(`SELECT id, HEX(b), HEX(vb), j, JSON_TYPE(j), t FROM ${table} ORDER BY id`);
    assert.equal(myRows("e2e_tbl_bin_copy"), myRows("e2e_tbl_bin"));
    assert.match(myRows("e2e_tbl_bin_copy"), /^1\t00FF41\t\t"str"\tSTRING\t0x00FF41$/m);

    const lite = await exportSql(tabs[9], 4);
    const file = join(dataDir, "lite.db");
    execFileSync("sqlite3", [file, lite.split(`INSERT INTO "bins" `).join(`INSERT INTO "bins_copy" `)]);
    const liteRows = (table) =>
      execFileSync("sqlite3", [file, `SELECT id, typeof(b), hex(b), typeof(j), j FROM ${table} ORDER BY id`], { encoding: "utf8" });
    assert.equal(liteRows("bins_copy"), liteRows("bins"));
    assert.match(liteRows("bins_copy"), /^1\|blob\|00FF41\|text\|x$/m);
  });

  test("MySQL: an edit previewed and committed from the preview; a row keyed by a big integer", async () => {
    await openTab(tabs[3]);
    await until("return qa('[data-testid=table-row]').length === 3", "three rows");
    await inPage("edit(1, 'name', 'TWO')");
    await inPage("q('[data-testid=preview]').click()");
    const preview = await until("const d = document.querySelector('[data-testid=preview-dialog]'); return d && { title: d.querySelector('[data-testid=preview-title]').textContent, text: d.querySelector('[data-testid=preview-text]').textContent }", "the preview");
    assert.equal(preview.title, "Preview SQL — 1 statement");
    assert.equal(preview.text, `UPDATE \`${MY}\`.\`e2e_tbl_my\`\nSET \`name\` = 'TWO'\nWHERE \`id\` = 2 LIMIT 1`);
    await inPage("document.querySelector('[data-testid=preview-commit]').click()");
    await until("return !q('[data-testid=change-count]') && cell(1, 'name')?.textContent === 'TWO'", "the reload");
    assert.equal(mysql("SELECT name FROM e2e_tbl_my WHERE id = 2"), "TWO");

    // The key keeps every digit, so the UPDATE reaches that row and no other.
    await inPage("edit(2, 'name', 'BIG')");
    await inPage("q('[data-testid=commit]').click()");
    await until("return !q('[data-testid=change-count]') && cell(2, 'name')?.textContent === 'BIG'", "the reload");
    assert.equal(await inPage("return text('[data-testid=table-warning]')"), null);
    assert.equal(mysql("SELECT id, name FROM e2e_tbl_my WHERE id > 2"), "9007199254740993\tBIG");
  });

  test("SQLite: an edit committed; a statement that matches no row is a warning", async () => {
    await openTab(tabs[4]);
    await until("return qa('[data-testid=table-row]').length === 2", "two rows");
    execFileSync("sqlite3", [join(dataDir, "lite.db"), "UPDATE items SET id = 20 WHERE id = 2"]);
    await inPage("edit(0, 'name', 'APPLE'); edit(1, 'name', 'gone')");
    assert.equal(await inPage("return text('[data-testid=change-count]')"), "2 changes");
    await inPage("q('[data-testid=commit]').click()");
    const warning = await until("return !q('[data-testid=change-count]') && text('[data-testid=table-warning]')", "the warning");
    assert.match(warning, /^No row matched, nothing changed: UPDATE "items" SET "name" = 'gone' WHERE "id" = 2/);
    assert.equal(execFileSync("sqlite3", [join(dataDir, "lite.db"), "SELECT name FROM items ORDER BY id"], { encoding: "utf8" }).trim(), "APPLE\npear");
  });

  test("MongoDB: a card edit in the JSON view keeps the types written", async () => {
    await openTab(tabs[5]);
    await inPage("q('[data-testid=view-json]').click()");
    await until("return qa('[data-testid=card-list] pre').length === 2", "two cards");
    // Each step waits for the page to settle before the next: open the
    // card's editor, replace its text, apply.
    const edited = '{"_id": 1, "name": "Anna", "zip": "02140", "age": 31}';
    const count = await until(
      `const card = q('[data-testid=card-list]').children[0];
       const counted = text('[data-testid=change-count]');
       if (counted) return counted;
       const apply = [...card.querySelectorAll('button')].find((b) => b.title === 'Apply changes');
       const content = card.querySelector('.cm-content');
       if (!apply) card.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
       else if (content) {
         const v = content.cmTile.root.view;
         if (v.state.doc.toString() !== args[0]) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: args[0] } });
         else apply.click();
       }
       return false;`,
      "the card edit",
      15000,
      edited,
    );
    assert.equal(count, "3 changes");
    await inPage("q('[data-testid=commit]').click()");
    await until("return !q('[data-testid=change-count]')", "the reload");
    assert.deepEqual(JSON.parse(mongo('print(json.dumps(db.people.find_one({"_id": 1})))')), { _id: 1, name: "Anna", zip: "02140", age: 31 });
  });

  test("Redis: TTL and value of a key edited in the grid", async () => {
    await openTab(tabs[6]);
    await until("return qa('[data-testid=table-row]').length === 2", "two keys");
    await inPage("edit(0, 'ttl', '300'); edit(0, 'value', 'world')");
    await inPage("q('[data-testid=preview]').click()");
    const text = await until("return document.querySelector('[data-testid=preview-text]')?.textContent", "the preview");
    assert.equal(text, "EXPIRE e2e_tbl:a 300\nSET e2e_tbl:a world");
    await inPage("document.querySelector('[data-testid=preview-commit]').click()");
    await until("return !q('[data-testid=change-count]') && cell(0, 'value')?.textContent === 'world'", "the reload");
    assert.equal(redis("GET", "e2e_tbl:a"), "world");
    const ttl = Number(redis("TTL", "e2e_tbl:a"));
    assert.ok(ttl > 290 && ttl <= 300, `ttl ${ttl}`);
  });

  test("a table opened from the structure tree shows its view, once", async () => {
    await openTab(tabs[0]);
    const node = '[data-testid=table-node][data-table="e2e_tbl_tree"]';
    await inPage(
      `const row = document.querySelector('[data-database="' + args[0] + '"] [data-testid=database-row]');
       if (!document.querySelector(args[1])) row.click();`,
      PG,
      node,
    );
    await until("return !!document.querySelector(args[0])", "the table in the tree", 15000, node);
    await inPage("fire(document.querySelector(args[0]), 'dblclick')", node);
    await until(
      "return text('[data-testid=table-toolbar]')?.startsWith(args[0]) && ['Page 1 of 1 · 2 rows', '2 / 2 rows loaded'].includes(text('[data-testid=footer-text]'))",
      "the opened view",
      15000,
      `${PG}.e2e_tbl_tree`,
    );
    assert.deepEqual(await inPage("return qa('[data-testid=table-cell][data-col=\"label\"]').map((c) => c.textContent)"), ["one", "two"]);
    // The button on the row opens the same tab again, not a second one.
    await inPage("document.querySelector(args[0] + ' [data-testid=table-open]').click()", node);
    await drawn();
    assert.equal(await inPage("return document.querySelectorAll('[data-testid=table-view]').length"), tabs.length + 1);
  });
});
