// The page's SQL lexer and the query tab's checks built on it, on texts made
// to be slow: 100 KB of dashes inside a literal after a ";", the same inside a
// literal left open, 100 KB of nested comment openers, and a long ordinary
// script; then the dashes doubled again and again to show the time grows in
// step with the text. Then the two costs a person feels on a large text:
// everything a run does to a 1 MB text before sending it (goal: under
// 100 ms), and one keystroke with completion in a 1 MB document (goal: under
// 16 ms). Each is also given as a ratio to a reference timed in the same
// minute: one plain pass over the same characters. Times are the process's
// CPU time (user and system), which a machine busy with other work changes
// far less than the wall clock; the wall clock is given beside them.
// Prints figures; never fails on them.
//   cd ui && npx vite-node ../bench/sql-lexer.ts
import { CompletionContext } from "@codemirror/autocomplete";
import { PostgreSQL, sql } from "@codemirror/lang-sql";
import { ensureSyntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { mentionedTables, sqlCompletionSources } from "../ui/src/query/completion";
import { applySafetyLimit, withAdditions } from "../ui/src/query/queryText";
import { singleTableOf } from "../ui/src/query/sqlFacts";
import { countQueryText } from "../ui/src/query/totalCount";
import { editableTableFor, rowIdTableOf } from "../ui/src/query/editableTable";
import { buildCaseMap, fixIdentifierCase } from "../ui/src/sql/identifierCase";
import { tokenize, withoutTrailingSemicolon } from "../ui/src/sql/lexer";

const KB100 = 100 * 1024;
const MB = 1024 * 1024;
const dashes = "-".repeat(KB100);
const texts: [string, string][] = [
  ["';' + 100 KB of dashes in a closed literal", `SELECT * FROM t WHERE a = ';${dashes}';`],
  ["';' + 100 KB of dashes in an open literal", `SELECT * FROM t WHERE a = ';${dashes}`],
  ["100 KB of '/*' (PostgreSQL nests)", `SELECT 1 ${"/*".repeat(KB100 / 2)}`],
  ["1 MB script of short statements", "SELECT a, 'b;--' FROM t WHERE c = $$x$$; -- note\n".repeat(20_000)],
];

const cpuMs = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

let lastWall = 0;
// Mean CPU ms of `rounds` calls after one to warm up; the wall-clock mean
// is left in lastWall.
function time(fn: () => unknown, rounds = 5): number {
  fn();
  const w0 = performance.now();
  const t0 = cpuMs();
  for (let i = 0; i < rounds; i++) fn();
  const ms = (cpuMs() - t0) / rounds;
  lastWall = (performance.now() - w0) / rounds;
  return ms;
}

// Each text read afresh: the page keeps the readings of recent texts, and a
// run of a new text cannot count on them.
let fresh = 0;
const unique = (text: string) => `${text} -- ${++fresh}`;

const map = buildCaseMap(["Orders", "CustomerId"]);
console.log("text | size | tokenize | safety limit | single table | case fixer (ms, mean of 5)");
for (const [name, text] of texts) {
  for (const engine of ["postgresql", "mysql"]) {
    const figures = [
      time(() => tokenize(unique(text), engine)),
      time(() => applySafetyLimit(unique(text), 1000, engine)),
      time(() => singleTableOf(unique(text), engine)),
      engine === "postgresql" ? time(() => fixIdentifierCase(unique(text), map)) : NaN,
    ];
    console.log(`${name} [${engine}] | ${(text.length / 1024).toFixed(0)} KB (CPU ms) | ${figures.map((f) => (Number.isNaN(f) ? "-" : f.toFixed(2))).join(" | ")}`);
  }
}
console.log(`withoutTrailingSemicolon, closed literal: ${time(() => withoutTrailingSemicolon(unique(texts[0][1]), "postgresql")).toFixed(2)} ms`);

// Linear: doubling the dashes doubles the time.
for (const kb of [100, 200, 400, 800]) {
  const text = `SELECT * FROM t WHERE a = ';${"-".repeat(kb * 1024)}';`;
  console.log(`safety limit, ${kb} KB of dashes in a literal [postgresql]: ${time(() => applySafetyLimit(unique(text), 1000, "postgresql")).toFixed(2)} ms`);
}

// The reference: one pass over the characters, nothing made of them.
function reference(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 59) n++;
  return n;
}

// Everything a PostgreSQL run does to its text before it is sent, and what
// the results grid then asks of it: row ids, the limit, the case fixer, the
// count and the editable table.
const schema = new Map<string, string[]>([["Orders", ["id", "CustomerId", "note"]]]);
const types = new Map([["Orders", "BASE TABLE"]]);
function beforeSend(text: string): number {
  const rowIds = rowIdTableOf(text, schema, types, "app") !== null;
  const sent = withAdditions(text, "postgresql", { rowIds, caseMap: map, tail: "LIMIT 1000" });
  const count = countQueryText(text, "postgresql", map);
  const result = { columns: ["id", "CustomerId", "note"], rows: [], row_count: 0, execution_time_ms: 0 };
  editableTableFor({ dbType: "postgresql", text, result, schema, tableTypes: types, database: "app", resultDatabase: "app" });
  return sent.length + count.length;
}
const ids = Array.from({ length: MB / 10 }, (_, i) => String(100_000 + i)).join(", ");
const runs: [string, string][] = [
  ["1 MB SELECT (an IN list)", `SELECT id, customerid, note FROM orders WHERE customerid IN (${ids}) AND note <> 'x;--'`],
  ["1 MB script of short statements", "SELECT customerid, 'b;--' FROM orders WHERE id = $$x$$; -- note\n".repeat(MB / 64)],
];
console.log("\nrun of a text | size | before send: CPU ms (wall ms) | reference pass: CPU ms | ratio | goal < 100 ms");
for (const [name, text] of runs) {
  const ms = time(() => beforeSend(unique(text)));
  const wall = lastWall;
  const ref = time(() => reference(unique(text)));
  console.log(`${name} | ${(text.length / 1024).toFixed(0)} KB | ${ms.toFixed(1)} (${wall.toFixed(1)}) | ${ref.toFixed(2)} | ${(ms / ref).toFixed(1)}x`);
}

// One keystroke in a 1 MB dump with completion open: the editor's state
// follows the change (its parser goes on piece by piece), then every
// completion source answers at the cursor.
const dump = "INSERT INTO orders (id, customerid, note) VALUES (1, 2, 'a;b -- c');\n".repeat(MB / 68);
const at = Math.floor(dump.length / 2);
const doc = `${dump.slice(0, at)}SELECT no FROM orders;\n${dump.slice(at)}`;
const cursor = at + "SELECT no".length;
const sources = sqlCompletionSources("postgresql", schema);
let state = EditorState.create({ doc, selection: { anchor: cursor }, extensions: [sql({ dialect: PostgreSQL })] });
ensureSyntaxTree(state, doc.length, 60_000);
let pos = cursor;
async function keystroke(): Promise<number> {
  state = state.update({ changes: { from: pos, insert: "t" }, selection: { anchor: pos + 1 } }).state;
  pos++;
  const ctx = new CompletionContext(state, pos, false);
  let n = 0;
  for (const source of sources) {
    const r = await source(ctx);
    n += r ? r.options.length : 0;
  }
  return n;
}
await keystroke();
const keys = 20;
const w0 = performance.now();
const k0 = cpuMs();
for (let i = 0; i < keys; i++) await keystroke();
const perKey = (cpuMs() - k0) / keys;
const wallKey = (performance.now() - w0) / keys;
const refKey = time(() => reference(state.doc.toString()));
console.log(
  `\ncompletion keystroke in a ${(doc.length / 1024).toFixed(0)} KB document: ${perKey.toFixed(2)} CPU ms (wall ${wallKey.toFixed(2)}), mean of ${keys}; ` +
    `reference pass ${refKey.toFixed(2)} ms; ratio ${(perKey / refKey).toFixed(1)}x; goal < 16 ms`,
);
// What the column completion read on each keystroke before: the whole document.
const whole = time(() => mentionedTables(unique(state.doc.toString()), "postgresql"), 3);
console.log(`for comparison, reading the whole document for mentioned tables: ${whole.toFixed(1)} CPU ms`);
