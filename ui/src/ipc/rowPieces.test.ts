import { describe, expect, it } from "vitest";
import { parseJson } from "../text/json";
import { RowPieces } from "./rowPieces";

// An answer's text as the window writes it, cut after whole rows the way it
// streams: the start and rows, then a comma and rows, then the rest.
function answerText(rows: string[]): string {
  return `{"columns":["n","s"],"rows":[${rows.join(",")}],"row_count":${rows.length},"execution_time_ms":7}`;
}
function cut(rows: string[], sizes: number[]): string[] {
  const pieces: string[] = [];
  let at = 0;
  for (const [i, size] of sizes.entries()) {
    const taken = rows.slice(at, at + size).join(",");
    pieces.push(i === 0 ? `{"columns":["n","s"],"rows":[${taken}` : `,${taken}`);
    at += size;
  }
  const rest = rows.slice(at).join(",");
  pieces.push(`${rest === "" ? "" : `,${rest}`}],"row_count":${rows.length},"execution_time_ms":7}`);
  return pieces;
}

const rows = Array.from({ length: 9 }, (_, i) =>
  i === 4 ? `[9007199254740993,"big"]` : `[${i},"é✓ ],[ \\"${i}\\"]"]`,
);

describe("RowPieces", () => {
  it.each([
    ["one row a piece", [1, 1, 1, 1, 1, 1, 1, 1]],
    ["rows left for the last piece", [2, 3]],
    ["no rows in the last piece", [5, 4]],
    ["every row in the first piece", [9]],
  ])("reads an answer cut after whole rows as the whole text reads: %s", (_, sizes) => {
    const reader = new RowPieces();
    const pieces = cut(rows, sizes);
    expect(pieces.join("")).toBe(answerText(rows));
    pieces.forEach((p, i) => reader.add(p, i === pieces.length - 1));
    const whole = parseJson(answerText(rows));
    expect(reader.result()).toEqual(whole);
    expect(Object.keys(reader.result() as object)).toEqual(Object.keys(whole as object));
    expect((reader.result() as { rows: unknown[][] }).rows[4][0]).toBe(9007199254740993n);
  });

  // A PostgreSQL numeric of any size comes as its digits, a fraction a
  // double would round as its text, and what became of a transaction after
  // the counts: whole or in pieces, every digit and the key arrive.
  it("keeps numbers of any size and the keys after the rows, whole and in pieces", () => {
    const exact = ["[-123456789012345678901234567890,\"12345678901234567.5\"]", "[18446744073709551615,0.1]"];
    const tail = `],"row_count":2,"execution_time_ms":1,"transaction_ended":"rolled back"}`;
    const start = `{"columns":["k","v"],"rows":[`;
    const whole = parseJson(`${start}${exact.join(",")}${tail}`) as { rows: unknown[][]; transaction_ended: string };
    const reader = new RowPieces();
    reader.add(`${start}${exact[0]}`, false);
    reader.add(`,${exact[1]}${tail}`, true);
    for (const read of [whole, reader.result() as typeof whole]) {
      expect(read.rows).toEqual([
        [-123456789012345678901234567890n, "12345678901234567.5"],
        [18446744073709551615n, 0.1],
      ]);
      expect(read.transaction_ended).toBe("rolled back");
    }
  });

  it.each([
    ["a later piece that does not start a row", ['{"columns":["n"],"rows":[[1]', "[2]]}"]],
    ["a first piece cut inside a row", ['{"columns":["n"],"rows":[[1', ",2]]}"]],
    ["a text that is no row set", ["[1,2", ",3]"]],
  ])("refuses %s", (_, pieces) => {
    const reader = new RowPieces();
    expect(() => pieces.forEach((p, i) => reader.add(p, i === pieces.length - 1))).toThrow(SyntaxError);
  });
});
