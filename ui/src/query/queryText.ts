import { caseEdits, type CaseMap } from "../sql/identifierCase";
import { applyEdits, type Edit } from "../sql/lexer";
import { ROW_ID_COLUMNS } from "./rowIds";
import { type Facts, qualifiesForLimit, sqlFacts } from "./sqlFacts";

// The text sent when Run is pressed: the user's text with what the page adds
// (the safety limit and its pages, the row-id columns, the case fixes).

export interface Additions {
  // The row-id columns after the select list (a plain read of one table).
  rowIds?: boolean;
  // Mentions of loaded names quoted as the schema writes them (PostgreSQL).
  caseMap?: CaseMap | null;
  // Put on a new line after the text: LIMIT and OFFSET.
  tail?: string;
  // Put around the text: the total-count query.
  around?: [string, string];
}

// The text with what the page adds. The user's text keeps its meaning: its
// closing ";" goes, what is added starts on a new line (a trailing line
// comment cannot swallow it) and goes before a block comment the text ends
// inside, and the case fixer touches the user's words only, never the
// page's own.
export function withAdditions(text: string, engine: string, add: Additions): string {
  const f = sqlFacts(text, engine);
  const rowIds = !!add.rowIds && !!f.single;
  if (!add.tail && !add.around) return applyEdits(text, userEdits(f, add.caseMap, rowIds, false));
  const body = bodyOf(f, add.caseMap, rowIds);
  const [before, after] = add.around ?? ["", ""];
  const added = `${before}${body}\n${add.tail ?? ""}${after}`;
  return f.openComment ? `${added} ${f.openComment.text}` : added;
}

// The changes to the user's own text: the case fixes, the row-id columns,
// and its closing ";" taken off when something is put after it.
function userEdits(
  f: Facts,
  caseMap: CaseMap | null | undefined,
  rowIds: boolean,
  dropSemicolon: boolean,
): readonly Edit[] {
  const fixes = caseMap ? caseEdits(f.reading, caseMap) : [];
  const semicolon = dropSemicolon ? f.semicolon : null;
  if (!rowIds && !semicolon) return fixes;
  const edits = [...fixes];
  if (rowIds && f.single) {
    const code = f.reading.code;
    const last = f.single.from - 1;
    const emptyList = code.isWordIn(last, ["select", "all"]) && f.single.from <= 2;
    insertEdit(edits, { start: code.end(last), end: code.end(last), text: `${emptyList ? " " : ", "}${ROW_ID_COLUMNS}` });
  }
  if (semicolon) insertEdit(edits, { start: semicolon.start, end: semicolon.end, text: "" });
  return edits;
}

// The user's text as it goes inside what the page adds: changed, trimmed,
// and cut before a block comment it ends inside.
function bodyOf(f: Facts, caseMap: CaseMap | null | undefined, rowIds: boolean): string {
  const text = f.reading.text;
  const edits = userEdits(f, caseMap, rowIds, true);
  const cut = f.openComment ? f.openComment.start : text.length;
  return applyEdits(text.slice(0, cut), cut < text.length ? edits.filter((e) => e.end <= cut) : edits).trim();
}

// Keeps the edits in the order of the text.
function insertEdit(edits: Edit[], e: Edit): void {
  let i = edits.length;
  while (i > 0 && edits[i - 1].start > e.start) i--;
  if (i === edits.length) edits.push(e);
  else edits.splice(i, 0, e);
}

// The row limit a run appends, with the rows skipped on later pages.
export const limitTail = (n: number, offset = 0): string => (offset > 0 ? `LIMIT ${n} OFFSET ${offset}` : `LIMIT ${n}`);

export function applySafetyLimit(text: string, n: number | null | undefined, engine: string, caseMap?: CaseMap | null): string {
  if (!n || !(n > 0)) return text;
  if (!qualifiesForLimit(text, engine)) return text;
  return withAdditions(text, engine, { tail: limitTail(n), caseMap });
}

export function pageQueryText(text: string, n: number, offset: number, engine: string): string {
  return withAdditions(text, engine, { tail: `LIMIT ${n} OFFSET ${offset}` });
}

// The row id (position and physical table) as the last columns of the
// select list, so ORDER BY 1 and the user's columns keep their positions.
export function addRowIdColumn(text: string, engine = "postgresql"): string {
  return sqlFacts(text, engine).single ? withAdditions(text, engine, { rowIds: true }) : text;
}
