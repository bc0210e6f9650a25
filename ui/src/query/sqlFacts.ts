import { callsOnlyFreeFunctions } from "../sql/freeFunctions";
import {
  closingSemicolon,
  type NamePart,
  readSql,
  type Reading,
  severalStatements,
  type Token,
  type TokenList,
} from "../sql/lexer";
import { otherModeReadings } from "./mysqlModes";
import { phrase, wordsAt } from "./phrases";
import { plainSelectList, readSingleTable, type SingleTable } from "./singleTable";

// What the query tab needs to know of a text to run and edit it: whether it
// gets the safety limit and a count, which table its rows are, what USE
// switches to. The text is read once, through the SQL lexer of the
// connection's engine, and every rule works from that one reading.

// A LIMIT would change what these texts do: a WITH that changes data, a
// SELECT that fills a table or variables, a locking read (MySQL refuses a
// LIMIT after FOR UPDATE), a MySQL PROCEDURE (a LIMIT before it would change
// the rows it reads, one after it is refused). Such texts are sent as written.
function changesDataOrLocks(t: TokenList): boolean {
  const isWith = t.isWord(0, "with");
  for (let i = 0; i < t.length; i++) {
    if (!t.isWordToken(i)) continue;
    if (isWith && t.isKeywordIn(i, CHANGES)) return true;
    if (t.isKeywordIn(i, INTO_PROCEDURE)) return true;
    for (const words of LOCKING_PHRASES) if (wordsAt(t, i, words)) return true;
  }
  return false;
}

const CHANGES = phrase("insert update delete merge");
const INTO_PROCEDURE = phrase("into procedure");
const LOCKING_READS = ["for update", "for no key update", "for share", "for key share", "lock in share mode"];
const LOCKING_PHRASES = LOCKING_READS.map(phrase);

// OFFSET stands alone as a clause only on PostgreSQL (and the engines that
// follow the standard); MySQL and SQLite take it after a LIMIT alone, and
// there offset may name a column.
const offsetIsClause = (engine: string) => engine !== "mysql" && engine !== "sqlite" && engine !== "csv";

// What the query tab needs to know of a text, read once.
export interface Facts {
  reading: Reading;
  // The ";" that ends the text, taken off before anything is added.
  semicolon: Token | null;
  // A block comment that the text ends inside: what the page adds goes
  // before it, or it would be part of the comment.
  openComment: Token | null;
  // The text ends inside something else left open (a literal, a quoted
  // name, MySQL's executable comment): nothing is added after it.
  openElse: boolean;
  // One SELECT or WITH that bounds itself in no way and changes nothing.
  qualifies: boolean;
  // Such a text that calls no function that may act when it runs: it can
  // be run again to count its rows.
  countable: boolean;
  single: SingleTable | null;
  plainItems: boolean;
  use: string | null;
}

// The database a text that is one USE statement switches to, or null.
function useOfCode(t: TokenList): string | null {
  const n = t.isPunct(t.length - 1, ";") ? t.length - 1 : t.length;
  if (n !== 2 || !t.isWord(0, "use")) return null;
  return t.nameOf(1)?.name || null;
}

function factsOf(reading: Reading, engine: string): Facts {
  const code = reading.code;
  const openComment = reading.open?.kind === "comment" ? reading.open : null;
  const openElse = !!reading.open && !openComment;
  let qualifies = code.isWordIn(0, ["select", "with"]) && !severalStatements(code) && !openElse;
  for (let i = 0; qualifies && i < code.length; i++) {
    if (!code.isWordToken(i)) continue;
    if (code.isKeywordAt(i, "limit")) qualifies = false;
    else if (code.isKeywordAt(i, "fetch") && code.isWordIn(i + 1, ["first", "next"])) qualifies = false;
    else if (offsetIsClause(engine) && code.isKeywordAt(i, "offset")) qualifies = false;
  }
  qualifies &&= !changesDataOrLocks(code);
  const countable = qualifies && callsOnlyFreeFunctions(code, engine);
  const single = openElse ? null : readSingleTable(code);
  const plainItems = !!single && plainSelectList(code, single.from, engine);
  return {
    reading,
    semicolon: code.token(closingSemicolon(code)) ?? null,
    openComment,
    openElse,
    qualifies,
    countable,
    single,
    plainItems,
    use: useOfCode(code),
  };
}

// What decides how a text is run and edited, in groups that stand or fall
// together when two readings are compared: where the limit goes and whether
// it applies; whether the text is run again to count; which table its rows
// are; what USE switches to.
const DECISIONS: readonly { of: (f: Facts) => unknown; unsure: Partial<Facts> }[] = [
  {
    of: (f) => [f.semicolon?.start, f.openComment?.start, f.openElse, f.qualifies],
    unsure: { qualifies: false, countable: false },
  },
  { of: (f) => f.countable, unsure: { countable: false } },
  { of: (f) => [f.single, f.plainItems], unsure: { single: null, plainItems: false } },
  { of: (f) => f.use, unsure: { use: null } },
];

const factsCache = new WeakMap<Reading, Facts>();

// The facts of a text on an engine. On MySQL a backslash inside quotes is an
// escape or a character depending on the server's sql_mode, which the page
// does not know: each decision that a mode which would run the text makes
// otherwise is not taken (no limit, no count, no table, no USE), and the
// decisions every mode makes alike stand.
export function sqlFacts(text: string, engine: string): Facts {
  const reading = readSql(text, engine);
  let facts = factsCache.get(reading);
  if (facts) return facts;
  facts = factsOf(reading, engine);
  const others = engine === "mysql" ? otherModeReadings(text, reading).map((other) => factsOf(other, engine)) : [];
  if (others.length > 0) {
    const mine = facts;
    for (const d of DECISIONS) {
      const key = JSON.stringify(d.of(mine));
      if (others.some((o) => JSON.stringify(d.of(o)) !== key)) facts = { ...facts, ...d.unsure };
    }
  }
  factsCache.set(reading, facts);
  return facts;
}

// Whether a text gets the safety limit, its pages and a total count: one
// SELECT or WITH that bounds itself in no way (LIMIT, FETCH FIRST, its own
// OFFSET) and changes nothing. A script of several statements does not
// qualify: SQLite runs them all, so a LIMIT would land on the last one and a
// page change would run them all again.
export function qualifiesForLimit(text: string, engine: string): boolean {
  return sqlFacts(text, engine).qualifies;
}

// The one table a plain SELECT reads, as written (database or schema parts
// first), or null.
export function singleTableOf(text: string, engine: string): NamePart[] | null {
  return sqlFacts(text, engine).single?.parts ?? null;
}

// The database a text that is one USE statement switches to, or null.
export function useDatabaseOf(text: string, engine: string): string | null {
  return sqlFacts(text, engine).use;
}
