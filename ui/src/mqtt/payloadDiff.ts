import { highlightJson } from "../text/highlightJson";
import { plural } from "../text/plural";
import { parseJson, toJson } from "../text/json";

// How a topic's payloads are shown and compared. Every piece of markup made
// here comes from escaped text, so no payload can become markup.

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// The parsed payload when it is a JSON object or array, else undefined.
export function jsonPayload(payload: string): object | undefined {
  try {
    // Integers beyond 2^53 - 1 keep every digit when the payload is re-printed.
    const v: unknown = parseJson(payload);
    return typeof v === "object" && v !== null ? v : undefined;
  } catch {
    return undefined;
  }
}

export interface PayloadLine {
  text: string;
  html: string;
}

export function payloadLines(payload: string): PayloadLine[] {
  const json = jsonPayload(payload);
  if (json !== undefined) {
    const texts = toJson(json, 2).split("\n");
    const htmls = highlightJson(json).split("\n");
    return texts.map((text, i) => ({ text, html: htmls[i] ?? escapeHtml(text) }));
  }
  return payload.split("\n").map((text) => ({ text, html: escapeHtml(text) }));
}

export type DiffKind = "same" | "add" | "remove";
export interface DiffLine {
  kind: DiffKind;
  html: string;
}

// Beyond this many lines a side the comparison is not made: its table grows
// with the product of the two sides.
export const MAX_DIFF_LINES = 2000;

// Longest-common-subsequence comparison over whole lines; on a tie the
// removal comes first. Null when either side is over the cap.
export function diffLines(prev: readonly PayloadLine[], cur: readonly PayloadLine[]): DiffLine[] | null {
  const o = prev.length;
  const a = cur.length;
  if (o > MAX_DIFF_LINES || a > MAX_DIFF_LINES) return null;
  const w = a + 2;
  const T = new Uint32Array((o + 2) * w);
  for (let g = o; g >= 1; g--) {
    for (let v = a; v >= 1; v--) {
      T[g * w + v] =
        prev[g - 1].text === cur[v - 1].text ? T[(g + 1) * w + v + 1] + 1 : Math.max(T[(g + 1) * w + v], T[g * w + v + 1]);
    }
  }
  const out: DiffLine[] = [];
  let f = 1;
  let m = 1;
  while (f <= o && m <= a) {
    if (prev[f - 1].text === cur[m - 1].text) {
      out.push({ kind: "same", html: cur[m - 1].html });
      f++;
      m++;
    } else if (T[(f + 1) * w + m] >= T[f * w + m + 1]) {
      out.push({ kind: "remove", html: prev[f - 1].html });
      f++;
    } else {
      out.push({ kind: "add", html: cur[m - 1].html });
      m++;
    }
  }
  for (; f <= o; f++) out.push({ kind: "remove", html: prev[f - 1].html });
  for (; m <= a; m++) out.push({ kind: "add", html: cur[m - 1].html });
  return out;
}

export function messageCountText(count: number): string {
  return plural(count, "message");
}
