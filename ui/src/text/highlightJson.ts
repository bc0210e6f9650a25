// JSON shown in colour: the text of a value, indented, with a span of a
// class per token.
import { toJson } from "./json";

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const TOKEN =
  /("(?:\\u[0-9a-fA-F]{4}|\\[^u]|[^\\"])*"(?:\s*:)?|\b(?:true|false|null)\b|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)/g;

// The text is escaped before any span is added, so nothing inside a value can
// ever become markup; the spans are the only tags in the result.
export function highlightJson(value: unknown): string {
  return highlightJsonText(value === undefined ? "" : toJson(value, 2));
}

// The same for JSON already written (an object whose keys keep an order of
// their own).
export function highlightJsonText(text: string): string {
  return escapeHtml(text).replace(TOKEN, (token) => {
    let cls: string;
    if (token.startsWith('"')) cls = /:$/.test(token) ? "text-sky-300" : "text-green-400";
    else if (token === "true" || token === "false") cls = "text-purple-400";
    else if (token === "null") cls = "text-text-muted italic";
    else cls = "text-amber-400";
    return `<span class="${cls}">${token}</span>`;
  });
}
