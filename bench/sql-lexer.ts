// The page's SQL lexer and the query tab's checks built on it, on texts made
// to be slow: 100 KB of dashes inside a literal after a ";", the same inside a
// literal left open, 100 KB of nested comment openers, and a long ordinary
// script; then the dashes doubled again and again to show the time grows in
// step with the text.
// Prints figures; never fails on them.
//   cd ui && npx vite-node ../bench/sql-lexer.ts
import { applySafetyLimit, singleTableOf } from "../ui/src/query/pipeline";
import { buildCaseMap, fixIdentifierCase } from "../ui/src/sql/identifierCase";
import { tokenize, withoutTrailingSemicolon } from "../ui/src/sql/lexer";

const KB100 = 100 * 1024;
const dashes = "-".repeat(KB100);
const texts: [string, string][] = [
  ["';' + 100 KB of dashes in a closed literal", `SELECT * FROM t WHERE a = ';${dashes}';`],
  ["';' + 100 KB of dashes in an open literal", `SELECT * FROM t WHERE a = ';${dashes}`],
  ["100 KB of '/*' (PostgreSQL nests)", `SELECT 1 ${"/*".repeat(KB100 / 2)}`],
  ["1 MB script of short statements", "SELECT a, 'b;--' FROM t WHERE c = $$x$$; -- note\n".repeat(20_000)],
];

function time(fn: () => unknown, rounds = 5): number {
  fn();
  const t0 = performance.now();
  for (let i = 0; i < rounds; i++) fn();
  return (performance.now() - t0) / rounds;
}

const map = buildCaseMap(["Orders", "CustomerId"]);
console.log("text | size | tokenize | safety limit | single table | case fixer (ms, mean of 5)");
for (const [name, text] of texts) {
  for (const engine of ["postgresql", "mysql"]) {
    const figures = [
      time(() => tokenize(text, engine)),
      time(() => applySafetyLimit(text, 1000, engine)),
      time(() => singleTableOf(text, engine)),
      engine === "postgresql" ? time(() => fixIdentifierCase(text, map)) : NaN,
    ];
    console.log(`${name} [${engine}] | ${(text.length / 1024).toFixed(0)} KB | ${figures.map((f) => (Number.isNaN(f) ? "-" : f.toFixed(2))).join(" | ")}`);
  }
}
console.log(`withoutTrailingSemicolon, closed literal: ${time(() => withoutTrailingSemicolon(texts[0][1], "postgresql")).toFixed(2)} ms`);

// Linear: doubling the dashes doubles the time.
for (const kb of [100, 200, 400, 800]) {
  const text = `SELECT * FROM t WHERE a = ';${"-".repeat(kb * 1024)}';`;
  console.log(`safety limit, ${kb} KB of dashes in a literal [postgresql]: ${time(() => applySafetyLimit(text, 1000, "postgresql")).toFixed(2)} ms`);
}
