import CodeMirror from "@uiw/react-codemirror";
import { sql } from "@codemirror/lang-sql";
import { oneDark } from "@codemirror/theme-one-dark";
import { EditorView } from "@codemirror/view";

const viewerTheme = EditorView.theme({
  "&": { backgroundColor: "transparent", fontSize: "12px" },
  ".cm-gutters": { display: "none" },
  ".cm-scroller": { fontFamily: "'JetBrains Mono', 'Fira Code', monospace" },
  ".cm-activeLine": { backgroundColor: "transparent" },
});

// Read-only statement display of the save preview, dark whatever the theme.
export default function SqlViewer({ text }: { text: string }) {
  return (
    <CodeMirror
      value={text}
      theme={oneDark}
      editable={false}
      readOnly
      extensions={[sql(), EditorView.lineWrapping, viewerTheme]}
      basicSetup={{ lineNumbers: false, foldGutter: false, highlightActiveLine: false, highlightActiveLineGutter: false }}
    />
  );
}
