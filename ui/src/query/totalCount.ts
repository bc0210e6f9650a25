import type { CaseMap } from "../sql/identifierCase";
import type { QueryResult } from "../model/types";
import { withAdditions } from "./queryText";
import { sqlFacts } from "./sqlFacts";

// The total count of a full page: whether the text may be run again to count
// its rows, the counting text, and the total read from its answer.

export const TOTAL_ALIAS = "__dovra_total__";
export const COUNT_SUB_ALIAS = "__dovra_count_sub__";

// Whether a full page's total may be counted by running the text again
// inside a COUNT(*): only a read that calls nothing that may act (nextval,
// a lock, a sleep, a user's function) would do no more than count.
export function countableTotal(text: string, engine: string): boolean {
  return sqlFacts(text, engine).countable;
}

export function countQueryText(text: string, engine: string, caseMap?: CaseMap | null): string {
  return withAdditions(text, engine, {
    caseMap,
    around: [`SELECT COUNT(*) AS ${TOTAL_ALIAS} FROM (`, `) AS ${COUNT_SUB_ALIAS}`],
  });
}

export function totalFromCount(result: QueryResult): number | null {
  const v = result.rows[0]?.[0];
  const n = typeof v === "bigint" ? Number(v) : typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : null;
}
