// Counted nouns as the page writes them: "1 row", "2 rows", "1,234 messages".
export function plural(n: number, one: string, many = one + "s"): string {
  return `${n.toLocaleString()} ${n === 1 ? one : many}`;
}
