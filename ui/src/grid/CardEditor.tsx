import CodeMirror from "@uiw/react-codemirror";
import { json } from "@codemirror/lang-json";
import { oneDark } from "@codemirror/theme-one-dark";
import { lightEditorTheme } from "../widgets/editorTheme";
import { EditorView } from "@codemirror/view";

const cardTheme = EditorView.theme({
  "&": { backgroundColor: "transparent", fontSize: "11px", maxHeight: "500px" },
  ".cm-scroller": {
    fontFamily: "'JetBrains Mono', 'Fira Code', 'Cascadia Code', monospace",
    lineHeight: "1.6",
    overflow: "auto",
  },
  ".cm-content": { fontFamily: "'JetBrains Mono', 'Fira Code', 'Cascadia Code', monospace" },
});

interface Props {
  value: string;
  onChange: (text: string) => void;
  isDark: boolean;
}

// The JSON editor of a document card, loaded only when a card starts editing.
export default function CardEditor({ value, onChange, isDark }: Props) {
  return (
    <CodeMirror
      value={value}
      onChange={onChange}
      theme={isDark ? oneDark : lightEditorTheme}
      extensions={[json(), cardTheme]}
      maxHeight="500px"
      autoFocus
      basicSetup={{
        lineNumbers: true,
        foldGutter: true,
        bracketMatching: true,
        closeBrackets: true,
        highlightActiveLine: false,
        highlightActiveLineGutter: false,
      }}
    />
  );
}
