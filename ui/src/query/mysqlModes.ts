import { type MySqlMode, readSql, type Reading } from "../sql/lexer";

// On MySQL a backslash inside quotes is an escape or a character depending on
// the server's sql_mode (NO_BACKSLASH_ESCAPES, ANSI_QUOTES), which the page
// does not know.

const MYSQL_MODES: MySqlMode[] = [{ noBackslashEscapes: true }, { ansiQuotes: true }];

// A server in that mode would refuse the text: it ends inside a literal or
// quoted name.
const refused = (r: Reading) => r.open?.kind === "string" || r.open?.kind === "quoted";

// Whether a literal or quoted name of the reading holds a backslash. The
// backslashes are found from one to the next, so the text is looked at once.
function quotesHoldBackslash(r: Reading): boolean {
  const t = r.code;
  let slash = -1;
  for (let i = 0; i < t.length; i++) {
    if (!t.isQuotedRun(i)) continue;
    if (slash < t.start(i)) slash = r.text.indexOf("\\", t.start(i));
    if (slash < 0) return false;
    if (slash < t.end(i)) return true;
  }
  return false;
}

// The text read under each other mode that would run it, when a mode could
// read it otherwise; none when every mode reads it alike.
export function otherModeReadings(text: string, reading: Reading): Reading[] {
  if (!quotesHoldBackslash(reading)) return [];
  return MYSQL_MODES.map((mode) => readSql(text, "mysql", mode)).filter((other) => !refused(other));
}
