import { useState } from "react";
import { DatabaseChooser, RunCancelButton, toolbarClass, type EditorProps } from "./EditorControls";
import EditorContextMenu, { type EditorMenuAt } from "./EditorContextMenu";
import { redisCompletion } from "./completion";
import { useCodeMirror } from "./useCodeMirror";

export type RedisEditorProps = EditorProps;

const sources = [redisCompletion];
const noLanguage: never[] = [];

export default function RedisEditor(p: RedisEditorProps) {
  const [menu, setMenu] = useState<EditorMenuAt | null>(null);
  const { host } = useCodeMirror({
    value: p.value,
    onChange: p.onChange,
    onRun: (_t, v) => p.onRun(v.state.doc.toString()),
    isDark: p.isDark,
    language: noLanguage,
    sources,
    placeholder: "GET mykey\nHGETALL myhash",
    fold: false,
    indent: false,
    onContextMenu: (e, v) => setMenu({ x: e.clientX, y: e.clientY, view: v }),
  });
  return (
    <div className="flex h-full flex-col" data-testid="redis-editor">
      <div className={toolbarClass}>
        <span className="text-text-muted">Redis Commands — Cmd+Enter to run · one command per line</span>
        <div className="ml-auto flex items-center gap-2">
          <DatabaseChooser database={p.database} databases={p.databases} onChange={p.onDatabaseChange} label={(d) => `db${d}`} />
          <RunCancelButton running={p.running} onRun={() => p.onRun(p.value)} onCancel={p.onCancel} cancelTitle="Cancel the running command" />
        </div>
      </div>
      <div ref={host} className="min-h-0 flex-1 overflow-hidden" data-testid="editor-host" />
      {menu && <EditorContextMenu at={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
