#!/usr/bin/env node
// The table view with a wide PostgreSQL table, in the real window:
//   - a 500-row page of a 20-column table: from the page-size click to the
//     rows painted, against the same get_table_data answer awaited alone in
//     the page;
//   - infinite scroll through 20,000 rows at page size 500: frame times of
//     mouse-wheel steps at 5,000 to 20,000 rows held, and of the frames while
//     more rows load, against the bare WebKitGTK reference grid run in the
//     same invocation (a frame is the time between two animation frames, paced
//     at 16.7 ms; goals: wheel steps p95 at most 1.25x the reference's p95,
//     frames while loading at most 2x), and the web process's resident size
//     as the rows held grow (goal: linear in the rows).
// The Excel export against the CSV export of 100,000 x 10 rows is measured
// by bench/table-export.ts.
// Prints figures; never fails on them.
//   xvfb-run -a node bench/table-page.mjs     (build/dovra, DOVRA_TEST_* exported)
import { psql, removeDir, sleep, startApp, tempDir } from "../e2e/harness.mjs";
import { againstReference, frameReference, median, pgRecord, referenceLine, runLong, until, webProcessRssKiB } from "./page-bench.mjs";

const ROWS = 20000;
const env = process.env;
const record = pgRecord("table-page", env);
const TABLE = "bench_table_wide";
const cols = Array.from({ length: 19 }, (_, i) => `c${i + 1}`);
psql(`DROP TABLE IF EXISTS ${TABLE};
  CREATE TABLE ${TABLE} (id int PRIMARY KEY, ${cols.map((c, i) => `${c} ${i % 3 === 0 ? "int" : "text"}`).join(", ")});
  INSERT INTO ${TABLE} SELECT g, ${cols.map((_, i) => (i % 3 === 0 ? `g * ${i + 1}` : `'value ' || g || ' of ${i + 1}'`)).join(", ")}
    FROM generate_series(1, ${ROWS}) g;`);

const tab = { id: `bench-pg:${record.database}:${TABLE}`, title: TABLE, type: "table", connectionId: record.id, database: record.database, table: TABLE };

// Resident size in MiB of the web processes that the app started.
const webRssMiB = (dataDir) => webProcessRssKiB(dataDir) / 1024;

const VIEW = `const view = () => [...document.querySelectorAll('[data-testid=table-view]')].find((v) => v.offsetParent !== null);
  const q = (css) => view()?.querySelector(css);
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));`;

const dataDir = tempDir("dovra-bench-table-");
const app = await startApp(dataDir);
const s = app.session;
try {
  await s.cmd("POST", "/timeouts", { script: 600000, pageLoad: 20000, implicit: 0 });
  await until(() => s.execute("return !!document.querySelector('[data-testid=shell]')"), "the shell", 20000);
  await s.run(
    `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
     localStorage.setItem("dovra-session", JSON.stringify(args[1]));`,
    [[record], { tabs: [tab], activeTabId: tab.id, activeConnectionIds: [record.id] }],
  );
  await s.cmd("POST", "/refresh", {});
  await until(() => s.execute(`${VIEW} return q('[data-testid=footer-text]')?.textContent.startsWith('Page 1 of 200')`), "the table", 30000);

  // The answer alone, on a connection of its own.
  const alone = await runLong(s,
    `const ipc = window.__dovraIpc;
     const id = await ipc.invoke("connect", { config: args[0] });
     const times = [];
     for (let i = 0; i < 5; i++) {
       const t0 = performance.now();
       await ipc.invoke("get_table_data", { connectionId: id, database: args[0].database, table: args[1], page: 0, pageSize: 500, sortCol: null, sortDir: "asc" });
       times.push(performance.now() - t0);
     }
     await ipc.invoke("disconnect", { connectionId: id });
     return times;`,
    [record, TABLE],
  );

  // Click to painted: switch between 100 and 500 rows, timing each switch to
  // 500 until the frame after the 500-row page shows.
  const painted = await runLong(s,
    `${VIEW}
     const times = [];
     for (let i = 0; i < 5; i++) {
       q('[data-testid=page-size-100]').click();
       while (!q('[data-testid=footer-text]')?.textContent.startsWith('Page 1 of 200') || q('[data-testid=refresh]').disabled) await frame();
       const t0 = performance.now();
       q('[data-testid=page-size-500]').click();
       while (!q('[data-testid=footer-text]')?.textContent.startsWith('Page 1 of 40') || !q('[data-testid=table-row]')) await frame();
       times.push((await frame()) - t0);
     }
     return times;`,
  );
  console.log(`500-row page of ${cols.length + 1} columns:`);
  console.log(`  get_table_data alone      median ${median(alone).toFixed(0)} ms`);
  console.log(`  page size click to paint  median ${median(painted).toFixed(0)} ms  (page adds ${(median(painted) - median(alone)).toFixed(0)} ms)`);

  // Infinite scroll at 500 rows a page: the view is pulled to its end until
  // the rows held reach each mark, then a mouse wheel's 120 px a frame is
  // timed over 120 frames there.
  await s.execute(`${VIEW} q('[data-testid=infinite-scroll]').click()`);
  await until(() => s.execute(`${VIEW} return q('[data-testid=footer-text]')?.textContent.startsWith('500 /')`), "infinite scroll");
  const rss = [[500, webRssMiB(dataDir)]];
  let frames = [];
  let pulls = [];
  for (const target of [5000, 10000, 15000, 20000]) {
    const r = await runLong(s,
      `${VIEW}
       const el = q('[data-testid=table-scroll]');
       const loaded = () => Number(q('[data-testid=footer-text]').textContent.split(' / ')[0].replace(/\\D/g, ''));
       const pulls = [];
       let last = await frame();
       while (loaded() < args[0]) {
         el.scrollTop = el.scrollHeight;
         const now = await frame();
         pulls.push(now - last);
         last = now;
       }
       el.scrollTop = Math.max(0, el.scrollHeight - 40000);
       await frame();
       const times = [];
       last = await frame();
       for (let i = 0; i < 120; i++) {
         el.scrollTop += 120;
         const now = await frame();
         times.push(now - last);
         last = now;
       }
       return { times, pulls, loaded: loaded() };`,
      [target],
    );
    frames = frames.concat(r.times);
    pulls = pulls.concat(r.pulls);
    await sleep(500);
    rss.push([r.loaded, webRssMiB(dataDir)]);
  }
  // The reference in the same minute: about one wheel step (4 rows) a frame.
  const ref = await frameReference(ROWS, 4);
  console.log(`infinite scroll through ${ROWS} rows at 500 a page:`);
  console.log(againstReference("wheel steps of 120 px at 5,000 to 20,000 rows held", frames, ref, 1.25));
  console.log(againstReference("frames while pulled to the end and loading", pulls, ref, 2));
  console.log(referenceLine(ref));
  console.log(`  web process resident size by rows held: ${rss.map(([n, m]) => `${n}: ${m.toFixed(0)} MiB`).join(", ")}`);
} finally {
  await app.stop();
  removeDir(dataDir);
  psql(`DROP TABLE IF EXISTS ${TABLE}`);
}
