// A large answer reaches the page in pieces (see ./bridge), and it is always
// a row set: the first piece is {"columns":[…],"rows":[ followed by whole
// rows, each later one a comma and whole rows, and the last the rest of the
// text. Each piece is read as it comes, so the page never holds the whole
// text and never spends more than one piece's reading at a time on it.
import { parseJson } from "../text/json";

type RowSet = { rows: unknown[] } & Record<string, unknown>;

function isRowSet(v: unknown): v is RowSet {
  return typeof v === "object" && v !== null && Array.isArray((v as RowSet).rows);
}

function rowSet(text: string): RowSet {
  const v = parseJson(text);
  if (!isRowSet(v)) throw new SyntaxError("A piece of the answer holds no rows");
  return v;
}

function continuing(piece: string): string {
  if (piece[0] !== ",") throw new SyntaxError("A piece of the answer does not start with a row");
  return piece.slice(1);
}

export class RowPieces {
  private answer: RowSet | undefined;

  add(piece: string, last: boolean): void {
    if (this.answer === undefined) {
      this.answer = rowSet(last ? piece : `${piece}]}`);
      return;
    }
    const rows = this.answer.rows;
    if (!last) {
      for (const row of rowSet(`{"rows":[${continuing(piece)}]}`).rows) rows.push(row);
      return;
    }
    // The rest: maybe rows, then the end of the list and the answer's other keys.
    const rest = rowSet(`{"rows":[${piece[0] === "]" ? piece : continuing(piece)}`);
    for (const row of rest.rows) rows.push(row);
    for (const [key, value] of Object.entries(rest)) if (key !== "rows") this.answer[key] = value;
  }

  result(): unknown {
    if (this.answer === undefined) throw new SyntaxError("The answer came without its text");
    return this.answer;
  }
}
