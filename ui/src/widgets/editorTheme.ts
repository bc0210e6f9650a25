import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { oneDark } from "@codemirror/theme-one-dark";
import { EditorView } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";

const lightChrome = EditorView.theme(
  {
    "&": { backgroundColor: "#f0f4f8", color: "#0c1c2e" },
    ".cm-content": { caretColor: "#0284c7" },
    ".cm-cursor, .cm-dropCursor": { borderLeftColor: "#0284c7" },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection":
      { backgroundColor: "rgba(2, 132, 199, 0.18)" },
    ".cm-selectionMatch": { backgroundColor: "rgba(2, 132, 199, 0.10)" },
    ".cm-activeLine": { backgroundColor: "rgba(2, 132, 199, 0.06)" },
    ".cm-activeLineGutter": { backgroundColor: "rgba(2, 132, 199, 0.06)" },
    ".cm-gutters": { backgroundColor: "#e2eaf2", color: "#90aac0", borderRight: "1px solid #b0c8e0" },
  },
  { dark: false },
);

const lightTokens = HighlightStyle.define([
  { tag: t.keyword, color: "#0369a1", fontWeight: "bold" },
  { tag: [t.string, t.special(t.string)], color: "#15803d" },
  { tag: t.number, color: "#b45309" },
  { tag: t.comment, color: "#6b8fa8", fontStyle: "italic" },
  { tag: t.operator, color: "#0c1c2e" },
  { tag: t.punctuation, color: "#374151" },
  { tag: [t.name, t.propertyName, t.variableName], color: "#1e3a5f" },
  { tag: t.typeName, color: "#7c3aed" },
  { tag: t.function(t.variableName), color: "#0369a1" },
]);

export const lightEditorTheme: Extension = [lightChrome, syntaxHighlighting(lightTokens)];

// Added after either colour theme: the pane shows through the editor.
export const editorFontTheme = EditorView.theme({
  "&": { backgroundColor: "transparent !important", height: "100%" },
  ".cm-scroller": {
    fontFamily: "'JetBrains Mono', 'Fira Code', 'Cascadia Code', monospace",
    fontSize: "13px",
    lineHeight: "1.6",
  },
});

export function editorColorTheme(isDark: boolean): Extension {
  return [isDark ? oneDark : lightEditorTheme, editorFontTheme];
}
