import type { Completion, CompletionContext, CompletionResult, CompletionSource } from "@codemirror/autocomplete";
import { keywordCompletionSource, MySQL, PostgreSQL, schemaCompletionSource, SQLite, StandardSQL, type SQLDialect } from "@codemirror/lang-sql";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { EditorState } from "@codemirror/state";
import { parseJson, toJson as jsonText } from "../text/json";
import { codeTokens } from "../sql/lexer";
import type { Schema } from "./editableTable";

export function sqlDialectFor(dbType: string): SQLDialect {
  switch (dbType) {
    case "postgresql":
      return PostgreSQL;
    case "sqlite":
      return SQLite;
    case "mysql":
      return MySQL;
    default:
      return StandardSQL;
  }
}

// Changes when a table is added or removed or a table's columns load.
export function schemaKey(schema: Schema): string {
  return [...schema].map(([t, cols]) => `${t}:${cols.length}`).join(",");
}

export function schemaObject(schema: Schema): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [t, cols] of schema) out[t] = [...cols];
  return out;
}

const FROM_JOIN = ["from", "join"];

// Tables the text reads from (after FROM or JOIN, a list separated by
// commas, each with an optional alias), lower-cased, without quotes or
// qualifiers. Words in literals and comments are not read.
export function mentionedTables(text: string, engine?: string): Set<string> {
  const out = new Set<string>();
  const t = codeTokens(text, engine);
  for (let i = 0; i < t.length; i++) {
    if (!t.isKeywordIn(i, FROM_JOIN)) continue;
    let j = i + 1;
    for (;;) {
      let name = t.nameOf(j);
      if (!name) break;
      while (t.isPunct(j + 1, ".") && t.nameOf(j + 2)) {
        j += 2;
        name = t.nameOf(j);
      }
      out.add(name!.name.toLowerCase());
      j++;
      if (t.isWord(j, "as")) j++;
      if (j < t.length && !t.isPunct(j, ",") && t.isPunct(j + 1, ",") && t.nameOf(j)) j++;
      if (!t.isPunct(j, ",")) break;
      j++;
    }
  }
  return out;
}

// How far around the cursor completion reads when the statement it is in is
// not known yet, or is larger than that.
const NEAR = 16_384;

// The statement the cursor is in, as the editor's parser (which follows the
// document's changes piece by piece) splits the text; where it has not
// parsed that far, the text between the nearest ";" on each side within
// NEAR. Completion reads only this, never the whole document, so a
// keystroke in a large dump stays cheap.
export function statementAt(state: EditorState, pos: number): string {
  // The tree as far as the editor has parsed, taken a little further when it
  // stops short of the cursor's statement (a bounded bit of work).
  const tree = ensureSyntaxTree(state, Math.min(state.doc.length, pos + NEAR), 10) ?? syntaxTree(state);
  for (let n = tree.resolveInner(pos, -1); n; n = n.parent!) {
    if (n.name === "Statement" && n.to - n.from <= 2 * NEAR) return state.sliceDoc(n.from, Math.max(n.to, pos));
    if (!n.parent) break;
  }
  const before = state.sliceDoc(Math.max(0, pos - NEAR), pos);
  const after = state.sliceDoc(pos, Math.min(state.doc.length, pos + NEAR));
  const end = after.indexOf(";");
  return before.slice(before.lastIndexOf(";") + 1) + (end < 0 ? after : after.slice(0, end));
}

export function columnCompletion(schema: Schema, engine?: string): CompletionSource {
  return (ctx: CompletionContext): CompletionResult | null => {
    const word = ctx.matchBefore(/[A-Za-z0-9_]*/);
    if (!word || (word.from === word.to && !ctx.explicit)) return null;
    if (ctx.state.sliceDoc(word.from - 1, word.from) === ".") return null;
    const mentioned = mentionedTables(statementAt(ctx.state, ctx.pos), engine);
    const seen = new Set<string>();
    const options: Completion[] = [];
    for (const [table, cols] of schema) {
      if (mentioned.size > 0 && !mentioned.has(table.toLowerCase())) continue;
      for (const c of cols) {
        if (seen.has(c)) continue;
        seen.add(c);
        options.push({ label: c, type: "property", boost: 10 });
      }
    }
    if (options.length === 0) return null;
    for (const table of schema.keys()) options.push({ label: table, type: "class", boost: 5 });
    return { from: word.from, options, validFor: /^[A-Za-z0-9_]*$/ };
  };
}

// Column names first, then the mode's tables and qualified columns, then the
// dialect's keywords in lower case below every name.
export function sqlCompletionSources(dbType: string, schema: Schema): CompletionSource[] {
  const dialect = sqlDialectFor(dbType);
  return [
    columnCompletion(schema, dbType),
    schemaCompletionSource({ dialect, schema: schemaObject(schema) }),
    keywordCompletionSource(dialect, false, (label, type) => ({ label, type, boost: -1 })),
  ];
}

export const MONGO_OPERATORS = [
  "$eq", "$ne", "$gt", "$gte", "$lt", "$lte", "$in", "$nin", "$and", "$or", "$nor", "$not",
  "$exists", "$type", "$regex", "$mod", "$all", "$elemMatch", "$size", "$text", "$expr", "$oid", "$date",
] as const;

const SPEC_KEYS = ["collection", "filter", "sort", "limit"];

export function mongoCompletion(fields: readonly string[]): CompletionSource {
  return (ctx) => {
    const m = ctx.matchBefore(/"[A-Za-z0-9_$]*/);
    if (!m) return null;
    let depth = 0;
    for (const c of ctx.state.sliceDoc(0, m.from)) {
      if (c === "{" || c === "[") depth++;
      else if (c === "}" || c === "]") depth--;
    }
    const deep = depth > 1;
    const options: Completion[] = [];
    if (!deep) for (const k of SPEC_KEYS) options.push({ label: k, type: "keyword", boost: 12 });
    for (const f of fields) options.push({ label: f, type: "property", boost: deep ? 10 : 4 });
    for (const op of MONGO_OPERATORS) options.push({ label: op, type: "function", boost: deep ? 8 : 2 });
    return { from: m.from + 1, options, validFor: /^[A-Za-z0-9_$]*$/ };
  };
}

export function mongoTemplate(name: string): string {
  return jsonText({ collection: name, filter: {}, limit: 200 }, 2);
}

export function currentCollection(text: string): string {
  try {
    const v: unknown = parseJson(text);
    if (v && typeof v === "object" && !Array.isArray(v)) {
      const c = (v as Record<string, unknown>).collection;
      if (typeof c === "string") return c;
    }
  } catch {
    // not JSON yet
  }
  return "";
}

// The chooser rewrites only `collection`; a text that is not a JSON object
// becomes the template.
export function withCollection(text: string, name: string): string {
  let obj: unknown = {};
  if (text.trim() !== "") {
    try {
      obj = parseJson(text);
    } catch {
      return mongoTemplate(name);
    }
  }
  if (!obj || typeof obj !== "object" || Array.isArray(obj)) return mongoTemplate(name);
  return jsonText({ ...(obj as Record<string, unknown>), collection: name }, 2);
}

export const REDIS_COMMANDS = [
  "GET", "SET", "SETEX", "SETNX", "DEL", "EXISTS", "EXPIRE", "PERSIST", "TTL", "PTTL", "TYPE", "KEYS", "SCAN",
  "RENAME", "COPY", "DBSIZE", "FLUSHDB", "PING", "INFO", "CONFIG", "HGET", "HSET", "HGETALL", "HDEL", "HKEYS",
  "HVALS", "HLEN", "HEXISTS", "HINCRBY", "LPUSH", "RPUSH", "LRANGE", "LPOP", "RPOP", "LLEN", "LSET", "LINDEX",
  "LREM", "SADD", "SREM", "SMEMBERS", "SISMEMBER", "SCARD", "SUNION", "SINTER", "SDIFF", "ZADD", "ZRANGE", "ZREM",
  "ZSCORE", "ZCARD", "ZRANGEBYSCORE", "ZINCRBY", "ZRANK", "INCR", "DECR", "INCRBY", "DECRBY", "APPEND", "STRLEN",
  "GETSET", "MGET", "MSET",
] as const;

export const redisCompletion: CompletionSource = (ctx) => {
  const word = ctx.matchBefore(/[A-Za-z]*/);
  if (!word || (word.from === word.to && !ctx.explicit)) return null;
  if (word.from !== ctx.state.doc.lineAt(word.from).from) return null;
  return {
    from: word.from,
    options: REDIS_COMMANDS.map((c) => ({ label: c, type: "keyword" })),
    validFor: /^[A-Za-z]*$/,
  };
};
