import { sql } from "@codemirror/lang-sql";
import { Check, GitBranch, X } from "lucide-react";
import { useMemo, useState } from "react";
import { schemaKey, schemaObject, sqlCompletionSources, sqlDialectFor } from "./completion";
import { DatabaseChooser, RunCancelButton, toolbarClass, type EditorProps } from "./EditorControls";
import EditorContextMenu, { type EditorMenuAt } from "./EditorContextMenu";
import type { Schema } from "./editableTable";
import { useCodeMirror } from "./useCodeMirror";

export interface SqlEditorProps extends EditorProps {
  dbType: string;
  schema: Schema;
  inTransaction: boolean;
  onToggleTransaction: () => void;
  onCommitTransaction: () => void;
  onRollbackTransaction: () => void;
}

export default function SqlEditor(p: SqlEditorProps) {
  const [menu, setMenu] = useState<EditorMenuAt | null>(null);
  const key = schemaKey(p.schema);
  const { language, sources } = useMemo(() => {
    const dialect = sqlDialectFor(p.dbType);
    return {
      language: sql({ dialect, schema: schemaObject(p.schema), upperCaseKeywords: false }),
      sources: sqlCompletionSources(p.dbType, p.schema),
    };
    // The schema map is rebuilt on every store change; its key says when it really changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.dbType, key]);
  const { host, view } = useCodeMirror({
    value: p.value,
    onChange: p.onChange,
    onRun: (text) => p.onRun(text),
    isDark: p.isDark,
    language,
    sources,
    placeholder: "",
    fold: true,
    indent: true,
    onContextMenu: (e, v) => setMenu({ x: e.clientX, y: e.clientY, view: v }),
  });
  const runNow = () => {
    const v = view.current;
    if (!v) return p.onRun(p.value);
    const sel = v.state.selection.main;
    p.onRun(sel.empty ? v.state.doc.toString() : v.state.sliceDoc(sel.from, sel.to));
  };
  const btn = "flex items-center gap-1 rounded px-2 py-1 disabled:opacity-50";
  return (
    <div className="flex h-full flex-col" data-testid="sql-editor">
      <div className={toolbarClass}>
        <span className="text-text-muted">SQL Editor — Cmd+Enter to run</span>
        {p.inTransaction && (
          <span className="flex items-center gap-1 text-[rgb(245,158,11)]" data-testid="transaction-active">
            <span className="h-2 w-2 animate-pulse rounded-full bg-[rgb(245,158,11)]" /> Transaction active
          </span>
        )}
        <div className="ml-auto flex items-center gap-2">
          <DatabaseChooser database={p.database} databases={p.databases} onChange={p.onDatabaseChange} />
          {p.inTransaction ? (
            <>
              <button type="button" data-testid="txn-rollback" title="Rollback transaction" disabled={p.running} onClick={p.onRollbackTransaction} className={btn + " bg-[rgb(239_68_68/0.15)] text-[rgb(248,113,113)]"}>
                <X size={12} /> Rollback
              </button>
              <button type="button" data-testid="txn-commit" title="Commit transaction" disabled={p.running} onClick={p.onCommitTransaction} className={btn + " bg-[rgb(34_197_94/0.15)] text-[rgb(74,222,128)]"}>
                <Check size={12} /> Commit
              </button>
            </>
          ) : (
            <button type="button" data-testid="txn-begin" title="Begin transaction" disabled={p.running} onClick={p.onToggleTransaction} className={btn + " text-text-secondary hover:bg-accent"}>
              <GitBranch size={12} /> Txn
            </button>
          )}
          <RunCancelButton running={p.running} onRun={runNow} onCancel={p.onCancel} cancelTitle="Cancel the running query" />
        </div>
      </div>
      <div ref={host} className="min-h-0 flex-1 overflow-hidden" data-testid="editor-host" />
      {menu && <EditorContextMenu at={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}
