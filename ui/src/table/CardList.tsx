import { useCallback, useEffect, useMemo, useRef, type MouseEvent, type ReactNode } from "react";
import DocumentCard from "../grid/DocumentCard";
import { documentKey } from "../grid/documentCard";
import { rowRecord, ROW_HEIGHT, type DisplayedRow } from "./tableLogic";

interface Props {
  displayed: readonly DisplayedRow[];
  // Where the document's identity ("_id" or the Redis key) sits in a row.
  idPos: number;
  visible: readonly { pos: number; name: string }[];
  selected: ReadonlySet<number>;
  editedRows: ReadonlySet<number>;
  readOnly: readonly string[];
  isDark: boolean;
  onToggleSelect: (index: number, e: MouseEvent) => void;
  onFieldsChange: (index: number, changes: Record<string, unknown>) => void;
  onDrawn: (last: number | null) => void;
  bindScroll: (top: () => void) => void;
  empty: string | null;
  // Drawn after the last card.
  tail?: ReactNode;
}

// The rows of a MongoDB collection or Redis key group as document cards.
export default function CardList(p: Props) {
  const el = useRef<HTMLDivElement>(null);
  const { onDrawn, bindScroll } = p;
  // Further pages are reckoned as if every row were a grid row, so with the
  // taller cards they load well before the last card shows.
  const reckon = useCallback(() => {
    const s = el.current;
    if (!s || p.displayed.length === 0) return onDrawn(null);
    const last = Math.floor((s.scrollTop + s.clientHeight) / ROW_HEIGHT) + 20;
    onDrawn(Math.min(p.displayed.length - 1, last));
  }, [onDrawn, p.displayed.length]);
  useEffect(reckon, [reckon]);
  useEffect(() => bindScroll(() => el.current?.scrollTo({ top: 0, left: 0 })), [bindScroll]);
  // One object per row for as long as its values stay, so a card colours its
  // JSON again only when its row changed.
  const names = useMemo(() => p.visible.map((c) => c.name), [p.visible]);
  const docs = useMemo(() => {
    return p.displayed.map(({ index, row }) => ({
      index,
      key: documentKey(row, p.idPos),
      doc: rowRecord(
        names,
        p.visible.map((c) => row[c.pos]),
      ),
    }));
  }, [p.displayed, p.visible, names, p.idPos]);
  return (
    <div ref={el} onScroll={reckon} data-testid="card-list" className="flex min-h-0 flex-1 flex-col gap-2 overflow-auto p-3">
      {p.empty !== null && <div className="py-6 text-center text-xs text-text-muted">{p.empty}</div>}
      {docs.map(({ index, key, doc }) => (
        <DocumentCard
          key={key}
          doc={doc}
          index={index}
          selected={p.selected.has(index)}
          edited={p.editedRows.has(index)}
          editable
          readOnlyFields={p.readOnly}
          fields={names}
          isDark={p.isDark}
          onFieldsChange={p.onFieldsChange}
          onToggleSelect={(e) => p.onToggleSelect(index, e)}
        />
      ))}
      {p.tail}
    </div>
  );
}
