// End to end: the "Edit Table" designer on the real MariaDB and PostgreSQL
// servers, opened from the structure tree's table menu. The changes land
// where the mysql client and psql read them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { click, ELEMENT, find, removeDir, startApp, tempDir, waitUntil } from "./harness.mjs";

const env = (k) => {
  const v = process.env[k];
  if (!v) throw new Error(`${k} is not set: run under scripts/test-services env`);
  return v;
};

const my = {
  host: env("DOVRA_TEST_MYSQL_HOST"), port: env("DOVRA_TEST_MYSQL_PORT"), user: env("DOVRA_TEST_MYSQL_USER"),
  pass: env("DOVRA_TEST_MYSQL_PASSWORD"), db: env("DOVRA_TEST_MYSQL_DATABASE"),
};
const pg = {
  host: env("DOVRA_TEST_PG_HOST"), port: env("DOVRA_TEST_PG_PORT"), user: env("DOVRA_TEST_PG_USER"),
  pass: env("DOVRA_TEST_PG_PASSWORD"), db: env("DOVRA_TEST_PG_DATABASE"),
};

const mysql = (sql) =>
  execFileSync("mysql", ["-h", my.host, "-P", my.port, "-u", my.user, "-N", "-r", "-B", my.db, "-e", sql], {
    encoding: "utf8",
    env: { ...process.env, MYSQL_PWD: my.pass },
    timeout: 15000,
  });
const psqlIn = (database, sql, ...flags) =>
  execFileSync("psql", ["-h", pg.host, "-p", pg.port, "-U", pg.user, "-d", database, "-X", "-v", "ON_ERROR_STOP=1", ...flags, "-c", sql], {
    encoding: "utf8",
    env: { ...process.env, PGPASSWORD: pg.pass },
    timeout: 15000,
  });
const psql = (sql, ...flags) => psqlIn(pg.db, sql, ...flags);

async function setField(s, css, text) {
  const el = await find(s, css);
  await s.cmd("POST", `/element/${el}/clear`, {});
  if (text !== "") await s.cmd("POST", `/element/${el}/value`, { text });
}

const waitFor = (s, script, what, ms = 15000) => waitUntil(() => s.execute(script), what, ms, 50);

const designerText = (s, id) => s.execute(`const e = document.querySelector('[data-testid="${id}"]'); return e && e.textContent;`);
const button = (label) =>
  `[...document.querySelectorAll('[data-testid=table-designer] button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)})`;
const clickButton = (s, label) => s.execute(`${button(label)}.click()`);
const tab = (s, id) => click(s, `[data-designer-tab="${id}"]`);
const row = (name) => `[data-testid=table-designer] tr[data-column-row="${name}"]`;

// Selects the data source, expands its database and opens the table's
// context menu.
async function openTableMenu(s, recordName, database, table) {
  await click(s, `[data-testid=activity-rail] button[title="${recordName}"]`);
  const dbNode = `[data-testid=database-node][data-database="${database}"]`;
  await waitFor(s, `return !!document.querySelector('${dbNode}')`, `the database ${database}`);
  const tableNode = `${dbNode} [data-testid=table-node][data-table="${table}"]`;
  if (!(await s.execute(`return !!document.querySelector('${tableNode}')`))) await click(s, `${dbNode} [data-testid=database-row]`);
  await waitFor(s, `return !!document.querySelector('${tableNode}')`, `the table ${table}`);
  await s.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", origin: { [ELEMENT]: await find(s, tableNode) }, x: 0, y: 0, duration: 0 },
      { type: "pointerDown", button: 2 }, { type: "pointerUp", button: 2 },
    ] }],
  });
  await s.cmd("DELETE", "/actions");
  await waitFor(s, "return !!document.querySelector('[data-testid=tree-menu]')", "the table menu");
}

const pickMenuItem = (s, label) =>
  s.execute(`[...document.querySelectorAll('[data-testid=tree-menu] [role=menuitem]')].find((b) => b.textContent.includes(${JSON.stringify(label)})).click()`);

// Opens "Edit Table" from the table's context menu.
async function openDesigner(s, recordName, database, table, firstColumn = "id") {
  await openTableMenu(s, recordName, database, table);
  await pickMenuItem(s, "Edit Table");
  await waitFor(s, `return !!document.querySelector('${row(firstColumn)}')`, "the designer's columns");
}

const closeDesigner = async (s) => {
  await clickButton(s, "Cancel");
  await waitFor(s, "return !document.querySelector('[data-testid=table-designer]')", "the designer to close");
};

async function applyAndWait(s) {
  await click(s, "[data-testid=designer-apply]");
  return waitFor(
    s,
    `const ok = document.querySelector('[data-testid=designer-success]'); const bad = document.querySelector('[data-testid=designer-error]');
     return (ok && { ok: ok.textContent }) || (bad && { error: bad.textContent });`,
    "the outcome of Apply Changes",
  );
}

describe("the table designer", () => {
  const tag = `${process.pid}x${Date.now() % 100000}`;
  const parent = `dz_parent_${tag}`;
  const orders = `dz_orders_${tag}`;
  const pgKeyed = `dz_pgkey_${tag}`;
  const defaults = `dz_defaults_${tag}`;
  const unkeyed = `dz_unkeyed_${tag}`;
  const jsonT = `dz_json_${tag}`;
  const keyT = `dz_key_${tag}`;
  const collT = `dz_coll_${tag}`;
  // A database of its own, with the user's own schema beside public.
  const spDb = `dz_sp_${tag}`;
  let dataDir;
  let app;
  let s;

  before(async () => {
    mysql(`CREATE TABLE ${parent} (id INT PRIMARY KEY, code VARCHAR(10)) ENGINE=InnoDB;
      CREATE TABLE ${orders} (
        id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
        qty INT UNSIGNED NOT NULL DEFAULT 0,
        state ENUM('draft','done') NOT NULL DEFAULT 'draft',
        parent_id INT,
        old_parent INT,
        CONSTRAINT fk_old_${tag} FOREIGN KEY (old_parent) REFERENCES ${parent}(id)
      ) ENGINE=InnoDB;
      CREATE TABLE ${defaults} (id INT PRIMARY KEY, token VARCHAR(36) DEFAULT uuid(), made DATE DEFAULT curdate(), label VARCHAR(10) DEFAULT 'it''s');
      CREATE TABLE ${unkeyed} (id INT NOT NULL, code INT NOT NULL UNIQUE) ENGINE=InnoDB;
      CREATE TABLE ${jsonT} (id INT PRIMARY KEY, doc JSON, qty INT CHECK (qty > 0));
      CREATE TABLE ${keyT} (a INT NOT NULL, b INT NOT NULL, c INT NOT NULL, PRIMARY KEY (b, a));`);
    psql(`CREATE TABLE ${orders} (id SERIAL PRIMARY KEY, amount NUMERIC(10,2), title VARCHAR(80) NOT NULL DEFAULT 'x');
      CREATE TABLE ${pgKeyed} (id SERIAL PRIMARY KEY, title VARCHAR(80));
      INSERT INTO ${pgKeyed} (title) VALUES ('a'), (NULL);
      CREATE TABLE ${collT} (id INT PRIMARY KEY, code VARCHAR(10) COLLATE "C");
      CREATE TABLE ${keyT} (a INT, b INT, c INT NOT NULL, PRIMARY KEY (b, a));`);
    psql(`CREATE DATABASE ${spDb}`);
    psqlIn(
      spDb,
      `CREATE SCHEMA "${pg.user}";
       CREATE TABLE public.zz (id INT PRIMARY KEY, v TEXT); INSERT INTO public.zz VALUES (1, 'listed');
       CREATE TABLE "${pg.user}".zz (id INT PRIMARY KEY, v TEXT); INSERT INTO "${pg.user}".zz VALUES (1, 'mine');`,
    );
    dataDir = tempDir("dovra-e2e-designer-");
    app = await startApp(dataDir);
    s = app.session;
    await waitFor(s, "return !!document.querySelector('[data-testid=shell]')", "the shell");
    const record = (id, name, db_type, c) => ({
      id, name, db_type, host: c.host, port: Number(c.port), username: c.user, password: c.pass, database: c.db, filename: null, ssh_tunnel: null,
    });
    const records = [record("e2e-designer-my", "Maria e2e", "mysql", my), record("e2e-designer-pg", "PG e2e", "postgresql", pg)];
    await s.run(
      `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
       localStorage.setItem("dovra-session", JSON.stringify(args[1]));`,
      [records, { tabs: [], activeTabId: null, activeConnectionIds: records.map((r) => r.id) }],
    );
    await s.cmd("POST", "/refresh", {});
    await waitFor(s, "return document.querySelectorAll('[data-testid=activity-rail] button').length >= 4", "the restored connections");
  });

  after(async () => {
    await app?.stop();
    removeDir(dataDir);
    try {
      mysql(`DROP TABLE IF EXISTS ${orders}; DROP TABLE IF EXISTS ${parent}; DROP TABLE IF EXISTS ${defaults}; DROP TABLE IF EXISTS ${unkeyed};
        DROP TABLE IF EXISTS ${jsonT}; DROP TABLE IF EXISTS ${keyT};`);
    } catch {
      // left for the next run's clean-up
    }
    try {
      psql(`DROP TABLE IF EXISTS ${orders}; DROP TABLE IF EXISTS ${pgKeyed}; DROP TABLE IF EXISTS ${collT}; DROP TABLE IF EXISTS ${keyT};`);
      psql(`DROP DATABASE IF EXISTS ${spDb} WITH (FORCE)`);
    } catch {
      // as above
    }
  });

  test("MariaDB: rename a column, add a column, an index and a foreign key, drop a foreign key", async () => {
    await openDesigner(s, "Maria e2e", my.db, orders);
    assert.equal(await s.execute(`return document.querySelector('${row("qty")} [aria-label="Type"]').value`), "INT");
    assert.equal(await designerText(s, "designer-pending"), "No changes");

    await setField(s, `${row("qty")} [aria-label="Column Name"]`, "quantity");
    // A nullable column without a default shows none and can be made NOT NULL.
    assert.equal(await s.execute(`return document.querySelector('${row("old_parent")} [aria-label="Default"]').value`), "");
    await s.execute(`document.querySelector('${row("old_parent")} [aria-label="Not Null"]').click()`);
    await clickButton(s, "Add Column");
    await setField(s, `${row("new_column")} [aria-label="Column Name"]`, "note");

    await tab(s, "indexes");
    await waitFor(s, "return !!document.querySelector('[data-index-row=PRIMARY]')", "the loaded indexes");
    assert.match(await s.execute("return document.querySelector('[data-index-row=PRIMARY]').textContent"), /protected/);
    await clickButton(s, "Add Index");
    await setField(s, "[data-testid=new-index] [aria-label='Index name']", `ixnote${tag}`);
    await click(s, "[data-testid=new-index] [data-chip=note]");

    await tab(s, "fk");
    await s.execute(`[...document.querySelectorAll('[data-fk-row="fk_old_${tag}"] button')][0].click()`);
    await clickButton(s, "Add Foreign Key");
    await setField(s, "[data-testid=new-fk] [aria-label='Constraint name']", `fkparent${tag}`);
    await click(s, `[data-testid=new-fk] [aria-label="Column"] option[value="parent_id"]`);
    await click(s, `[data-testid=new-fk] [aria-label="References table"] option[value="${parent}"]`);
    await waitFor(s, `return !!document.querySelector('[data-testid=new-fk] [aria-label="References column"] option[value="id"]')`, "the referenced columns");
    await click(s, `[data-testid=new-fk] [aria-label="References column"] option[value="id"]`);
    await click(s, `[data-testid=new-fk] [aria-label="On Delete"] option[value="CASCADE"]`);

    assert.equal(await designerText(s, "designer-pending"), "6 changes pending");
    await tab(s, "preview");
    const sql = await designerText(s, "designer-sql");
    assert.match(sql, /CHANGE COLUMN `qty` `quantity` int\(10\) unsigned NOT NULL DEFAULT 0/);

    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    assert.equal(await designerText(s, "designer-pending"), "No changes");
    const ddl = mysql(`SHOW CREATE TABLE ${orders}`);
    assert.match(ddl, /`quantity` int\(10\) unsigned NOT NULL DEFAULT 0/);
    assert.match(ddl, /`state` enum\('draft','done'\) NOT NULL DEFAULT 'draft'/);
    assert.match(ddl, /`note` varchar\(255\) DEFAULT NULL/);
    assert.match(ddl, /`old_parent` int\(11\) NOT NULL,/);
    assert.match(ddl, new RegExp(`KEY \`ixnote${tag}\` \\(\`note\`\\)`));
    assert.match(ddl, new RegExp(`CONSTRAINT \`fkparent${tag}\` FOREIGN KEY \\(\`parent_id\`\\) REFERENCES \`${parent}\` \\(\`id\`\\) ON DELETE CASCADE`));
    assert.doesNotMatch(ddl, new RegExp(`CONSTRAINT \`fk_old_${tag}\``));
    assert.doesNotMatch(ddl, /`qty`/);
  });

  test("MariaDB: a failing second statement shows its error, keeps the first applied and the form as it was", async () => {
    await tab(s, "columns");
    await clickButton(s, "Add Column");
    await setField(s, `${row("new_column")} [aria-label="Column Name"]`, "extra");
    await tab(s, "indexes");
    await clickButton(s, "Add Index");
    // The index made by the first apply is not listed until the designer
    // opens again; the engine refuses its name a second time.
    await setField(s, "[data-testid=new-index] [aria-label='Index name']", `ixnote${tag}`);
    await click(s, "[data-testid=new-index] [data-chip=quantity]");
    const outcome = await applyAndWait(s);
    assert.match(outcome.error ?? "", new RegExp(`Duplicate key name 'ixnote${tag}'`));
    assert.match(mysql(`SHOW CREATE TABLE ${orders}`), /`extra` varchar\(255\) DEFAULT NULL/);
    assert.equal(await designerText(s, "designer-pending"), "2 changes pending");
    await tab(s, "columns");
    assert.equal(await s.execute(`return document.querySelector('${row("extra")}').dataset.status`), "new");
    await tab(s, "preview");
    assert.equal((await designerText(s, "designer-sql")).split("\n\n").length, 2);
    await clickButton(s, "Cancel");
    await waitFor(s, "return !document.querySelector('[data-testid=table-designer]')", "the designer to close");
  });

  test("PostgreSQL: rename, nullability and default changes keep the type; a new column and index", async () => {
    await openDesigner(s, "PG e2e", pg.db, orders);
    assert.equal(await s.execute(`return document.querySelector('${row("id")} [aria-label="PK"]').checked`), true);
    assert.equal(await s.execute(`return document.querySelector('${row("amount")} [aria-label="Length"]').value`), "10,2");
    await s.execute(`document.querySelector('${row("amount")} [aria-label="Not Null"]').click()`);
    await setField(s, `${row("amount")} [aria-label="Default"]`, "0");
    await setField(s, `${row("title")} [aria-label="Column Name"]`, "headline");
    await clickButton(s, "Add Column");
    await setField(s, `${row("new_column")} [aria-label="Column Name"]`, "note");
    await tab(s, "indexes");
    assert.match(await s.execute("return document.querySelector('[data-testid=table-designer]').textContent"), /No indexes/);
    await clickButton(s, "Add Index");
    await setField(s, "[data-testid=new-index] [aria-label='Index name']", `ixpgnote${tag}`);
    await click(s, "[data-testid=new-index] [data-chip=note]");
    await s.execute("document.querySelector('[data-testid=new-index] input[type=checkbox]').click()");

    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    const d = psql(`\\d ${orders}`);
    assert.match(d, /amount\s*\|\s*numeric\(10,2\)\s*\|\s*\|\s*not null\s*\|\s*0/);
    assert.match(d, /headline\s*\|\s*character varying\(80\)\s*\|\s*\|\s*not null\s*\|\s*'x'::character varying/);
    assert.match(d, /note\s*\|\s*character varying\(255\)/);
    assert.match(d, new RegExp(`"ixpgnote${tag}" UNIQUE, btree \\(note\\)`));
    assert.match(d, /PRIMARY KEY, btree \(id\)/);

    // The key widened to a second column is dropped and added under its name.
    await tab(s, "columns");
    await s.execute(`document.querySelector('${row("headline")} [aria-label="PK"]').click()`);
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    assert.match(psql(`\\d ${orders}`), new RegExp(`"${orders}_pkey" PRIMARY KEY, btree \\(id, headline\\)`));

    // The green bar stays until a column changes; the header row stays in
    // view while many columns scroll under it.
    await tab(s, "columns");
    for (let i = 0; i < 25; i++) await clickButton(s, "Add Column");
    assert.equal(await designerText(s, "designer-success"), null);
    assert.equal(await designerText(s, "designer-pending"), "25 changes pending");
    await s.execute("const b = document.querySelector('[data-testid=designer-body]'); b.scrollTop = b.scrollHeight;");
    await waitFor(
      s,
      `const b = document.querySelector('[data-testid=designer-body]'); const th = b.querySelector('th');
       return b.scrollTop > 100 && Math.abs(th.getBoundingClientRect().top - b.getBoundingClientRect().top) < 2;`,
      "the header row to stay at the top",
    );
    await clickButton(s, "Cancel");
  });

  test("PostgreSQL: an apply that fails half way leaves the table and its key as they were", async () => {
    const constraints = () =>
      psql(`SELECT conname, contype, pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = '${pgKeyed}'::regclass ORDER BY conname`, "-tA");
    const columns = () =>
      psql(`SELECT column_name, is_nullable FROM information_schema.columns WHERE table_schema = 'public' AND table_name = '${pgKeyed}' ORDER BY ordinal_position`, "-tA");
    const keyBefore = constraints();
    const columnsBefore = columns();
    assert.match(keyBefore, /PRIMARY KEY \(id\)/);

    await openDesigner(s, "PG e2e", pg.db, pgKeyed);
    // Rename the column and move the key onto it: the key's drop and the
    // rename succeed, the new key fails on the row whose title is NULL.
    await setField(s, `${row("title")} [aria-label="Column Name"]`, "headline");
    await s.execute(`document.querySelector('${row("id")} [aria-label="PK"]').click()`);
    await s.execute(`document.querySelector('${row("headline")} [aria-label="PK"]').click()`);
    await tab(s, "preview");
    assert.equal((await designerText(s, "designer-sql")).split("\n\n").length, 3);
    const outcome = await applyAndWait(s);
    assert.match(outcome.error ?? "", /null values/);
    assert.equal(constraints(), keyBefore);
    assert.equal(columns(), columnsBefore);
    assert.equal(await designerText(s, "designer-pending"), "2 changes pending");

    // Corrected, the same apply goes through as a whole.
    psql(`UPDATE ${pgKeyed} SET title = 'b' WHERE title IS NULL`);
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    assert.match(constraints(), new RegExp(`^${pgKeyed}_pkey\\|p\\|PRIMARY KEY \\(headline\\)$`, "m"));
    assert.match(columns(), /^headline\|NO$/m);
    await clickButton(s, "Cancel");
    await waitFor(s, "return !document.querySelector('[data-testid=table-designer]')", "the designer to close");
  });

  test("MariaDB: expression defaults survive a rename; the key comes from the PRIMARY index", async () => {
    await openDesigner(s, "Maria e2e", my.db, defaults);
    assert.equal(await s.execute(`return document.querySelector('${row("token")} [aria-label="Default"]').value`), "uuid()");
    await setField(s, `${row("token")} [aria-label="Column Name"]`, "tok");
    await setField(s, `${row("made")} [aria-label="Column Name"]`, "madeon");
    await setField(s, `${row("label")} [aria-label="Column Name"]`, "tag");
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    const ddl = mysql(`SHOW CREATE TABLE ${defaults}`);
    assert.match(ddl, /`tok` varchar\(36\) DEFAULT uuid\(\)/);
    assert.match(ddl, /`madeon` date DEFAULT curdate\(\)/);
    assert.match(ddl, /`tag` varchar\(10\) DEFAULT 'it''s'/);
    await clickButton(s, "Cancel");
    await waitFor(s, "return !document.querySelector('[data-testid=table-designer]')", "the designer to close");

    // A NOT NULL unique column of a table without a key reads as PRI in
    // COLUMN_KEY; the table has no key to drop, and one can be added.
    await openDesigner(s, "Maria e2e", my.db, unkeyed);
    assert.equal(await s.execute(`return document.querySelector('${row("code")} [aria-label="PK"]').checked`), false);
    await s.execute(`document.querySelector('${row("id")} [aria-label="PK"]').click()`);
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    const keyed = mysql(`SHOW CREATE TABLE ${unkeyed}`);
    assert.match(keyed, /PRIMARY KEY \(`id`\)/);
    assert.match(keyed, /UNIQUE KEY `code` \(`code`\)/);
    await clickButton(s, "Cancel");
  });
  test("MariaDB: a renamed JSON column still refuses invalid JSON, a column's CHECK survives, a key (b, a) keeps its order", async () => {
    await openDesigner(s, "Maria e2e", my.db, jsonT);
    await setField(s, `${row("doc")} [aria-label="Column Name"]`, "body");
    await s.execute(`document.querySelector('${row("qty")} [aria-label="Not Null"]').click()`);
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    const ddl = mysql(`SHOW CREATE TABLE ${jsonT}`);
    assert.match(ddl, /`body` longtext .*CHECK \(json_valid\(`body`\)\)/);
    assert.match(ddl, /`qty` int\(11\) NOT NULL CHECK \(`qty` > 0\)/);
    assert.throws(() => mysql(`INSERT INTO ${jsonT} VALUES (1, 'not json', 1)`), /CONSTRAINT `[^`]*body` failed/);
    assert.throws(() => mysql(`INSERT INTO ${jsonT} VALUES (2, '{}', 0)`), /CONSTRAINT `[^`]*qty` failed/);
    mysql(`INSERT INTO ${jsonT} VALUES (3, '{"a": 1}', 1)`);

    // A column picked in a new index, then renamed: the index follows it.
    await clickButton(s, "Add Column");
    await tab(s, "indexes");
    await clickButton(s, "Add Index");
    await setField(s, "[data-testid=new-index] [aria-label='Index name']", `ixmail${tag}`);
    await click(s, "[data-testid=new-index] [data-chip=new_column]");
    await tab(s, "columns");
    await setField(s, `${row("new_column")} [aria-label="Column Name"]`, "email");
    await tab(s, "indexes");
    assert.equal(await s.execute("return document.querySelector('[data-testid=new-index] [data-chip=email]').className.includes('text-highlight')"), true);
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    assert.match(mysql(`SHOW CREATE TABLE ${jsonT}`), new RegExp(`KEY \`ixmail${tag}\` \\(\`email\`\\)`));
    await closeDesigner(s);

    await openDesigner(s, "Maria e2e", my.db, keyT, "a");
    await s.execute(`document.querySelector('${row("c")} [aria-label="PK"]').click()`);
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    assert.match(mysql(`SHOW CREATE TABLE ${keyT}`), /PRIMARY KEY \(`b`,`a`,`c`\)/);
    await closeDesigner(s);
  });

  test('PostgreSQL: a varchar COLLATE "C" lengthened keeps "C"; a key (b, a) extended keeps its order', async () => {
    await openDesigner(s, "PG e2e", pg.db, collT);
    await setField(s, `${row("code")} [aria-label="Length"]`, "40");
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    const attribute = psql(
      `SELECT format_type(a.atttypid, a.atttypmod), c.collname FROM pg_attribute a JOIN pg_collation c ON c.oid = a.attcollation
       WHERE a.attrelid = '${collT}'::regclass AND a.attname = 'code'`,
      "-tA",
    );
    assert.equal(attribute.trim(), "character varying(40)|C");
    await closeDesigner(s);

    await openDesigner(s, "PG e2e", pg.db, keyT, "a");
    await s.execute(`document.querySelector('${row("c")} [aria-label="PK"]').click()`);
    assert.deepEqual(await applyAndWait(s), { ok: "Changes applied successfully." });
    const key = psql(`SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = '${keyT}'::regclass AND contype = 'p'`, "-tA");
    assert.equal(key.trim(), "PRIMARY KEY (b, a, c)");
    await closeDesigner(s);
  });

  test("PostgreSQL: an edit committed in the table tab of public.zz is saved there, not in the user's own zz", async () => {
    await openTableMenu(s, "PG e2e", spDb, "zz");
    await pickMenuItem(s, "View Data");
    const VIEW = `const view = [...document.querySelectorAll('[data-testid=table-view]')].find((v) => v.offsetParent !== null);
      const cell = view && view.querySelector('[data-row-index="0"] [data-testid=table-cell][data-col="v"]');`;
    await waitFor(s, `${VIEW} return !!cell && cell.textContent === 'listed';`, "the listed table's row");
    await s.execute(`${VIEW} cell.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true }));`);
    await waitFor(s, `${VIEW} return !!view.querySelector('[data-testid=cell-editor]');`, "the cell editor");
    await s.execute(`${VIEW} const input = view.querySelector('[data-testid=cell-editor]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "edited");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`);
    await waitFor(s, `${VIEW} return !!view.querySelector('[data-testid=change-count]');`, "the pending edit");
    await s.execute(`${VIEW} view.querySelector('[data-testid=commit]').click();`);
    const rows = () => psqlIn(spDb, `SELECT schemaname || ':' || (SELECT v FROM public.zz) FROM pg_tables WHERE tablename = 'zz' AND schemaname = 'public'
      UNION ALL SELECT '${pg.user}:' || (SELECT v FROM "${pg.user}".zz)`, "-tA").trim();
    await waitUntil(() => rows() === `public:edited\n${pg.user}:mine`, "the edit in public.zz only", 15000, 100).catch((e) => {
      throw new Error(`${e.message}: ${rows()}`);
    });
  });

  test("PostgreSQL: Drop Table from the tree drops the listed public table, not the user's own of the same name", async () => {
    await openTableMenu(s, "PG e2e", spDb, "zz");
    await pickMenuItem(s, "Drop Table");
    const TAB = "const tab = [...document.querySelectorAll('[data-testid=query-tab]')].find((e) => e.offsetParent !== null);";
    const editor = await waitFor(
      s,
      `${TAB} const e = tab && tab.querySelector('.cm-content'); return e && e.textContent === 'DROP TABLE "public"."zz";' && e;`,
      "the Drop Table text in a query tab",
    );
    await s.cmd("POST", `/element/${editor[ELEMENT]}/value`, { text: "\uE009\uE007\uE000" });
    const left = () => psqlIn(spDb, "SELECT schemaname FROM pg_tables WHERE tablename = 'zz' ORDER BY 1", "-tA").trim();
    await waitUntil(() => left() === pg.user, "public.zz to be dropped", 15000, 100);
  });
});
