import { lazy, Suspense, useEffect, useMemo, useState, type MouseEvent } from "react";
import { Check, Copy, Pencil, X } from "lucide-react";
import { copyText } from "../ipc/clipboard";
import { applyCardEdit, DEFAULT_READ_ONLY, docText, droppedFields } from "./documentCard";
import { highlightJsonText } from "../text/highlightJson";

const CardEditor = lazy(() => import("./CardEditor"));

export interface DocumentCardProps {
  doc: Record<string, unknown>;
  index: number;
  selected: boolean;
  edited: boolean;
  onToggleSelect: (e: MouseEvent) => void;
  editable: boolean;
  onFieldsChange?: (index: number, changes: Record<string, unknown>) => void;
  isDark: boolean;
  readOnlyFields?: readonly string[];
  // The order of the fields (the columns'); the object's own order else.
  fields?: readonly string[];
}

// One row shown as coloured JSON; edits report only the changed fields.
export default function DocumentCard({
  doc,
  index,
  selected,
  edited,
  onToggleSelect,
  editable,
  onFieldsChange,
  isDark,
  readOnlyFields,
  fields,
}: DocumentCardProps) {
  const readOnly = readOnlyFields && readOnlyFields.length > 0 ? readOnlyFields : DEFAULT_READ_ONLY;
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(() => docText(doc, fields));
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!editing) setText(docText(doc, fields));
  }, [doc, fields, editing]);

  // The text was escaped before the colour spans were added (see highlightJson).
  const html = useMemo(() => highlightJsonText(docText(doc, fields)), [doc, fields]);
  const dropped = useMemo(() => (editing ? droppedFields(doc, text, readOnly) : []), [editing, doc, text, readOnly]);

  const startEdit = () => {
    setText(docText(doc, fields));
    setError(null);
    setEditing(true);
  };
  const cancel = () => {
    setText(docText(doc, fields));
    setError(null);
    setEditing(false);
  };
  const apply = () => {
    const outcome = applyCardEdit(doc, text, readOnly);
    if (!outcome.ok) {
      setError(outcome.error);
      return;
    }
    if (Object.keys(outcome.changes).length > 0) onFieldsChange?.(index, outcome.changes);
    setError(null);
    setEditing(false);
  };

  const frame = selected
    ? "border-highlight bg-highlight/10"
    : edited
      ? "border-highlight/60"
      : "border-border hover:border-highlight/40";
  const cursor = editing ? "cursor-default" : editable ? "cursor-text" : "cursor-pointer";
  const button = "rounded p-1 text-text-muted hover:bg-accent hover:text-text-primary";

  return (
    <div
      data-testid="document-card"
      data-row-index={index}
      className={`group rounded-lg border px-3 py-2 ${frame} ${cursor}`}
      onMouseDown={(e) => {
        if (!editing) onToggleSelect(e);
      }}
      onDoubleClick={() => {
        if (!editing && editable) startEdit();
      }}
    >
      <div className="mb-1 flex items-center gap-1.5">
        <span className="text-[10px] text-text-muted">#{index + 1}</span>
        {edited && <span className="h-1.5 w-1.5 rounded-full bg-highlight" title="Has pending changes" />}
        <div className="ml-auto flex items-center gap-0.5" onClick={(e) => e.stopPropagation()}>
          {editing ? (
            <>
              <button type="button" title="Apply changes" className={button} onClick={apply}>
                <Check size={13} className="text-green-400" />
              </button>
              <button type="button" title="Cancel" className={button + " hover:text-red-400"} onClick={cancel}>
                <X size={13} />
              </button>
            </>
          ) : (
            <div className="flex items-center gap-0.5 opacity-0 group-hover:opacity-100">
              {editable && (
                <button type="button" title="Edit document" className={button} onClick={startEdit}>
                  <Pencil size={12} />
                </button>
              )}
              <button
                type="button"
                title="Copy document as JSON"
                className={button}
                onClick={() => copyText(docText(doc, fields)).catch(() => undefined)}
              >
                <Copy size={12} />
              </button>
            </div>
          )}
        </div>
      </div>
      {editing ? (
        <div onMouseDown={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
          <div className="rounded border border-highlight">
            <Suspense fallback={<pre className="p-2 font-mono text-[11px]">{text}</pre>}>
              <CardEditor value={text} onChange={setText} isDark={isDark} />
            </Suspense>
          </div>
          {error ? (
            <div className="mt-1 text-[10px] text-red-400">{error}</div>
          ) : dropped.length > 0 ? (
            <div className="mt-1 text-[10px] text-yellow-400">
              Removing fields isn't supported here — {dropped.join(", ")} will stay unchanged.
            </div>
          ) : null}
        </div>
      ) : (
        <pre
          className="whitespace-pre-wrap break-all font-mono text-[11px] text-text-primary"
          dangerouslySetInnerHTML={{ __html: html }}
        />
      )}
    </div>
  );
}
