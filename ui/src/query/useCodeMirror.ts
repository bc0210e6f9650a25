import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap, type CompletionSource } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { bracketMatching, foldGutter, indentOnInput } from "@codemirror/language";
import { Compartment, EditorState, Prec, type Extension } from "@codemirror/state";
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  placeholder as placeholderExt,
} from "@codemirror/view";
import { useEffect, useRef } from "react";
import { editorColorTheme } from "../widgets/editorTheme";

export interface CodeMirrorOptions {
  value: string;
  onChange: (text: string) => void;
  // Text to run: the main selection when it is not empty, else everything.
  onRun: (text: string, view: EditorView) => void;
  isDark: boolean;
  language: Extension;
  sources: readonly CompletionSource[];
  placeholder: string;
  fold: boolean;
  indent: boolean;
  onContextMenu: (e: MouseEvent, view: EditorView) => void;
}

// One editor for the life of the pane. The language, completion, colours and
// placeholder live in compartments and are swapped into the running editor,
// so text, selection and undo history survive a change of schema or theme.
export function useCodeMirror(opts: CodeMirrorOptions) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const latest = useRef(opts);
  latest.current = opts;
  const parts = useRef({ lang: new Compartment(), theme: new Compartment(), hint: new Compartment() });

  useEffect(() => {
    const { lang, theme, hint } = parts.current;
    const o = latest.current;
    const run = (v: EditorView) => {
      const sel = v.state.selection.main;
      latest.current.onRun(sel.empty ? v.state.doc.toString() : v.state.sliceDoc(sel.from, sel.to), v);
      return true;
    };
    const state = EditorState.create({
      doc: o.value,
      extensions: [
        Prec.highest(keymap.of([{ key: "Mod-Enter", run }])),
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightActiveLine(),
        o.fold ? foldGutter() : [],
        history(),
        drawSelection(),
        EditorState.allowMultipleSelections.of(true),
        o.indent ? indentOnInput() : [],
        bracketMatching(),
        closeBrackets(),
        keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap, ...completionKeymap]),
        lang.of(langExt(o)),
        theme.of(editorColorTheme(o.isDark)),
        hint.of(placeholderExt(o.placeholder)),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) latest.current.onChange(u.state.doc.toString());
        }),
        EditorView.domEventHandlers({
          contextmenu: (e, v) => {
            e.preventDefault();
            latest.current.onContextMenu(e, v);
            return true;
          },
        }),
      ],
    });
    const v = new EditorView({ state, parent: host.current! });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, []);

  useEffect(() => {
    view.current?.dispatch({ effects: parts.current.lang.reconfigure(langExt(opts)) });
    // Rebuilt only when the caller hands a new language or source list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opts.language, opts.sources]);

  useEffect(() => {
    view.current?.dispatch({ effects: parts.current.theme.reconfigure(editorColorTheme(opts.isDark)) });
  }, [opts.isDark]);

  useEffect(() => {
    view.current?.dispatch({ effects: parts.current.hint.reconfigure(placeholderExt(opts.placeholder)) });
  }, [opts.placeholder]);

  // Text set from outside (the collection chooser, a restored tab) replaces
  // the editor's; the editor's own edits come back equal and change nothing.
  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const current = v.state.doc.toString();
    if (current !== opts.value) v.dispatch({ changes: { from: 0, to: current.length, insert: opts.value } });
  }, [opts.value]);

  return { host, view };
}

function langExt(o: CodeMirrorOptions): Extension {
  return [o.language, autocompletion({ override: [...o.sources] })];
}
