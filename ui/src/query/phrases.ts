import type { TokenList } from "../sql/lexer";

// Keyword phrases the query tab's reading looks for ("for update", "group by").

// Whether the words stand in a row at i, the first one as a keyword.
export function wordsAt(t: TokenList, i: number, words: readonly string[]): boolean {
  if (!t.isKeywordAt(i, words[0])) return false;
  for (let k = 1; k < words.length; k++) if (!t.isWord(i + k, words[k])) return false;
  return true;
}

export const phrase = (words: string) => words.split(" ");
