#!/usr/bin/env node
// The query tab with a large PostgreSQL result, in the real window:
//   - Run pressed to the first rows painted, against the same execute_query
//     answer awaited alone in the page (goal: the page adds at most 50 %);
//   - scrolling the grid from top to bottom, 200 rows a frame, against the
//     bare WebKitGTK reference grid run in the same invocation (goal: p95 at
//     most 1.25x the reference's p95);
//   - sorting one column of every row (goal: under 300 ms to the repaint);
//   - the web process's memory after three runs of the result against the
//     answer's size (goal: growth at most 5x the answer; WebKit has no JS heap
//     figure, the resident size of the process that runs the page stands in).
// Prints figures; never fails on them.
//   xvfb-run -a node bench/query-page.mjs [rows] [rows per scroll frame]     (build/dovra, DOVRA_TEST_* exported)
import { removeDir, sleep, startApp, tempDir } from "../e2e/harness.mjs";
import { againstReference, frameReference, median, pct, pgRecord, referenceLine, runLong, until, webProcessRssKiB } from "./page-bench.mjs";

const ROWS = Number(process.argv[2] ?? 100000);
// Rows moved per frame while scrolling (a quick wheel flick moves about this much).
// At most 500 frames, so one script stays well inside the driver's time-outs.
const STEP_ROWS = Math.max(Number(process.argv[3] ?? 200), Math.ceil(ROWS / 500));
const env = process.env;
const QUERY = `SELECT g, 'name ' || g, g * 1.5, g % 7, now(), md5(g::text), g % 2 = 0, 'x', 'y', 'z' FROM generate_series(1, ${ROWS}) g`;

const record = pgRecord("query-page");

const fmt = (ms) => `${ms.toFixed(0)} ms`;

const dataDir = tempDir("dovra-bench-query-");
const app = await startApp(dataDir);
const s = app.session;
try {
  await s.cmd("POST", "/timeouts", { script: 600000, pageLoad: 20000, implicit: 0 });
  await until(() => s.execute("return !!document.querySelector('[data-testid=shell]')"), "the shell", 20000);
  const session = {
    tabs: [{ id: "bench-q", title: "Bench", type: "query", connectionId: record.id, database: record.database, query: QUERY }],
    activeTabId: "bench-q",
    activeConnectionIds: [record.id],
  };
  // The safety limit off: every row comes back, as with the answer alone.
  await s.run(
    `await window.__dovraIpc.invoke("save_connections", { connections: args[0] });
     localStorage.setItem("dovra-session", JSON.stringify(args[1]));
     localStorage.setItem("dovra-settings", JSON.stringify({ queryRowLimit: 0 }));`,
    [[record], session],
  );
  await s.cmd("POST", "/refresh", {});
  await until(() => s.execute("return !!document.querySelector('[data-testid=run-query]')"), "the query tab", 20000);

  // The answer alone, awaited in the page (a connection of its own).
  const alone = await runLong(s,
    `const ipc = window.__dovraIpc;
     const id = await ipc.invoke("connect", { config: args[0] });
     const times = [];
     let size = 0;
     for (let i = 0; i < 3; i++) {
       const t0 = performance.now();
       const r = await ipc.invoke("execute_query", { connectionId: id, database: args[0].database, query: args[1], queryId: "bench-" + i });
       times.push(performance.now() - t0);
       if (i === 0) size = JSON.stringify(r).length;
     }
     await ipc.invoke("disconnect", { connectionId: id });
     return { times, size };`,
    [record, QUERY],
  );

  const rssBefore = webProcessRssKiB(dataDir);
  // Run pressed to the first rows painted: the frame after the grid shows
  // its first row.
  const painted = [];
  for (let i = 0; i < 3; i++) {
    const ms = await runLong(s, 
      `const grid = () => document.querySelector('[data-testid=grid-row]');
       const t0 = performance.now();
       document.querySelector('[data-testid=run-query]').click();
       await new Promise((resolve) => {
         const seen = () => grid() && !document.querySelector('[data-testid=run-query]:disabled');
         const tick = () => (seen() ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(tick));
         requestAnimationFrame(tick);
       });
       return performance.now() - t0;`,
    );
    painted.push(ms);
  }
  await sleep(500);
  const rssAfter = webProcessRssKiB(dataDir);

  // Frames with nothing to do, to read the scroll figures against.
  const idle = await runLong(s, 
    `const deltas = [];
     let last = performance.now();
     await new Promise((resolve) => {
       const step = () => {
         const now = performance.now();
         deltas.push(now - last);
         last = now;
         if (deltas.length > 120) return resolve();
         requestAnimationFrame(step);
       };
       requestAnimationFrame(step);
     });
     return deltas.slice(1);`,
  );

  // Scroll from top to bottom, one step of STEP_ROWS rows per frame.
  const frames = await runLong(s, 
    `const STEP_ROWS = args[0];
     const el = document.querySelector('[data-testid=results-scroll]');
     el.scrollTop = 0;
     const deltas = [];
     let last = performance.now();
     await new Promise((resolve) => {
       const step = () => {
         const now = performance.now();
         deltas.push(now - last);
         last = now;
         if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return resolve();
         el.scrollTop += 33 * STEP_ROWS;
         requestAnimationFrame(step);
       };
       requestAnimationFrame(step);
     });
     return deltas.slice(1);`,
    [STEP_ROWS],
  );

  // The reference in the same minute, at the same rows and step.
  const ref = await frameReference(ROWS, STEP_ROWS);

  // Sort one column: header click to the repaint showing the new order.
  const sorts = [];
  for (const col of [1, 1, 1]) {
    const ms = await runLong(s, 
      `const cells = () => document.querySelectorAll('[data-testid=grid-cell]');
       document.querySelector('[data-testid=results-scroll]').scrollTop = 0;
       const before = cells()[0]?.textContent;
       const t0 = performance.now();
       document.querySelectorAll('[data-testid=grid-header-cell]')[args[0]].click();
       await new Promise((resolve) => {
         const tick = () => (cells()[0]?.textContent !== before ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(tick));
         requestAnimationFrame(tick);
       });
       return performance.now() - t0;`,
      [col],
    );
    sorts.push(ms);
  }

  const aloneMs = median(alone.times);
  const pageMs = median(painted);
  console.log(`query page, PostgreSQL ${ROWS.toLocaleString("en-US")} rows x 10 columns`);
  console.log(`  execute_query answer alone:   ${fmt(aloneMs)} (runs ${alone.times.map(fmt).join(", ")})`);
  console.log(`  Run to first rows painted:    ${fmt(pageMs)} (runs ${painted.map(fmt).join(", ")})`);
  console.log(`  page adds:                    ${(((pageMs - aloneMs) / aloneMs) * 100).toFixed(0)} % (goal at most 50 %)`);
  console.log(againstReference(`scroll top to bottom, ${STEP_ROWS} rows a frame`, frames, ref, 1.25));
  console.log(referenceLine(ref));
  console.log(`  idle frames (for reference):  95th percentile ${pct(idle, 95).toFixed(1)} ms, median ${median(idle).toFixed(1)} ms`);
  console.log(`  sort one column:              ${fmt(median(sorts))} (runs ${sorts.map(fmt).join(", ")}; goal under 300 ms)`);
  console.log(`  answer size (JSON):           ${(alone.size / 1048576).toFixed(1)} MiB`);
  console.log(`  web process resident growth:  ${((rssAfter - rssBefore) / 1024).toFixed(1)} MiB after three runs, ${rssBefore ? ((rssAfter - rssBefore) * 1024 / alone.size).toFixed(1) : "?"}x the answer (goal at most 5x)`);
  console.log(`  web process resident size:    ${(rssAfter / 1024).toFixed(1)} MiB`);
} finally {
  await app.stop();
  removeDir(dataDir);
}
