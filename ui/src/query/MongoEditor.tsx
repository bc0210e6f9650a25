import { json } from "@codemirror/lang-json";
import { Layers } from "lucide-react";
import { useMemo, useState } from "react";
import { Chooser, DatabaseChooser, RunCancelButton, toolbarClass, type EditorProps } from "./EditorControls";
import EditorContextMenu, { type EditorMenuAt } from "./EditorContextMenu";
import { currentCollection, mongoCompletion, mongoTemplate, withCollection } from "./completion";
import type { Schema } from "./editableTable";
import { useCodeMirror } from "./useCodeMirror";

export interface MongoEditorProps extends EditorProps {
  schema: Schema;
}

const jsonLanguage = json();

export default function MongoEditor(p: MongoEditorProps) {
  const [menu, setMenu] = useState<EditorMenuAt | null>(null);
  const collections = [...p.schema.keys()];
  const current = currentCollection(p.value);
  const fields = p.schema.get(current);
  const fieldsKey = (fields ?? []).join("\u0000");
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const sources = useMemo(() => [mongoCompletion(fields ?? [])], [fieldsKey]);
  // A blank editor runs the template for the first collection, and keeps its text.
  const run = (text: string) => {
    const trimmed = text.trim();
    p.onRun(trimmed === "" ? mongoTemplate(collections[0] ?? "") : trimmed);
  };
  const { host } = useCodeMirror({
    value: p.value,
    onChange: p.onChange,
    onRun: (_t, v) => run(v.state.doc.toString()),
    isDark: p.isDark,
    language: jsonLanguage,
    sources,
    placeholder: mongoTemplate(collections[0] ?? "your_collection"),
    fold: true,
    indent: true,
    onContextMenu: (e, v) => setMenu({ x: e.clientX, y: e.clientY, view: v }),
  });
  return (
    <div className="flex h-full flex-col" data-testid="mongo-editor">
      <div className={toolbarClass}>
        <span className="text-text-muted">
          Mongo Query — Cmd+Enter to run · <code className="text-text-secondary">{"{ collection, filter, sort?, limit? }"}</code>
        </span>
        <div className="ml-auto flex items-center gap-2">
          <DatabaseChooser database={p.database} databases={p.databases} onChange={p.onDatabaseChange} />
          <Chooser
            testId="collection-chooser"
            value={current}
            options={(current && !collections.includes(current) ? [...collections, current] : collections).map((c) => ({ value: c, label: c }))}
            onChange={(name) => p.onChange(withCollection(p.value, name))}
            title="Select collection"
            icon={<Layers size={12} />}
            emptyLabel="Select collection…"
            alwaysEmpty
          />
          <RunCancelButton running={p.running} onRun={() => run(p.value)} onCancel={p.onCancel} cancelTitle="Cancel the running query" />
        </div>
      </div>
      <div ref={host} className="min-h-0 flex-1 overflow-hidden" data-testid="editor-host" />
      {menu && <EditorContextMenu at={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
